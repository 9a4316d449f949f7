/*
 * Adapts the shared engine client to the interface's engine handle. Each coroutine awaits one
 * engine API call and copies its result into the interface's own types. AppEvents forwards events
 * to the application only while it still exists, because it holds the application through a weak
 * reference. admin_session_active and link_up are synchronous paths for the main loop; when the
 * engine's lock is busy, admin_session_active runs the awaiting call on the client's executor and
 * waits at most busy_wait_. new_program_engine builds the client environment from the runtime's
 * executors and the application's config folder, then wraps it in a shared EngineLink.
 */
#include "quorvanta/ui/engine_link.hpp"

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <exception>
#include <filesystem>
#include <future>
#include <utility>

#include "quorvanta/async/runtime.hpp"
#include "quorvanta/async/time.hpp"
#include "quorvanta/engine/engine_api.hpp"
#include "quorvanta/engine/shared_client.hpp"
#include "quorvanta/logging/log.hpp"
#include "quorvanta/stores/client_config.hpp"
#include "quorvanta/net/tcp_connection.hpp"
#include "quorvanta/types/client_server/command.hpp"
#include "quorvanta/types/json/write.hpp"
#include "quorvanta/types/oauth/member_sign_in.hpp"

namespace quorvanta::ui {
namespace {

using engine::ClientHandle;
using engine::UserLoginResult;

constexpr std::string_view kEngineLinkTarget = "quorvanta_client_ui::engine_link";

}  // namespace

Expected<void, std::string> AppEvents::emit(std::string_view event, std::string payload_json) {
  const webview::AppPtr app = app_.lock();
  // Once the application is gone, the event is dropped and reported as an error; this sender never
  // keeps the application alive.
  if (!app) return unexpected(std::string("application closed"));
  return app->emit(event, std::move(payload_json));
}

EngineLink::EngineLink(ClientHandle client, std::chrono::milliseconds busy_wait)
    : client_(std::move(client)), busy_wait_(busy_wait) {}

asio::awaitable<std::optional<ClientDisplayMode>> EngineLink::display_mode() {
  // The engine only answers desktop or not, so this coroutine never yields nullopt, even though
  // the handle's signature allows it.
  const bool desktop = co_await engine::api::desktop_mode(client_);
  co_return desktop ? ClientDisplayMode::Desktop : ClientDisplayMode::Game;
}

asio::awaitable<FilePortAddress> EngineLink::file_port_address() {
  auto address = co_await engine::api::file_port_address(client_);
  co_return FilePortAddress{std::move(address.host), address.port, std::move(address.protocol_password)};
}

asio::awaitable<ServerAdmin> EngineLink::server_admin() {
  auto account = co_await engine::api::server_admin(client_);
  co_return ServerAdmin{std::move(account.name), std::move(account.password_digest)};
}

asio::awaitable<ServerAdminLogin> EngineLink::login_server_admin(const std::string& username,
                                                                 const std::string& password) {
  const engine::api::AdminLoginOutcome outcome = co_await engine::api::login_server_admin(client_, username, password);
  // NotServerAdmin breaks out to the shared return below, and so would any outcome value not
  // listed here.
  switch (outcome) {
    case engine::api::AdminLoginOutcome::LoggedIn:
      co_return ServerAdminLogin::LoggedIn;
    case engine::api::AdminLoginOutcome::WrongPassword:
      co_return ServerAdminLogin::WrongPassword;
    case engine::api::AdminLoginOutcome::NotServerAdmin:
      break;
  }
  co_return ServerAdminLogin::NotServerAdmin;
}

bool EngineLink::admin_session_active() {
  // Asked by synchronous commands on the main loop: the engine is read at once
  // when its lock is free, and the loop never waits long for a busy engine
  // (a server exchange may hold the lock for 10 s); unconfirmed counts as no
  // administrator session, so the command is refused rather than the window frozen.
  if (auto now = engine::api::try_admin_session_active(client_)) return *now;
  // The lock was busy, so the full awaiting call is spawned on the engine's executor with its
  // result delivered through a future. That lets this thread wait with a bound instead of
  // suspending.
  auto answer = asio::co_spawn(client_->env().executor, engine::api::admin_session_active(client_), asio::use_future);
  try {
    // Example: with busy_wait_ at 200 ms and the engine held for 10 s, wait_for times out and
    // false is returned; the spawned call still runs to its end and its answer is dropped with the
    // future.
    if (answer.wait_for(busy_wait_) == std::future_status::ready) return answer.get();
  } catch (const std::exception& error) {
    QV_LOG_ERROR(kEngineLinkTarget, "engine call failed: {}", error.what());
    return false;
  }
  QV_LOG_WARN(kEngineLinkTarget, "[admin] engine busy: administrator session not confirmed");
  return false;
}

asio::awaitable<void> EngineLink::apply_config(const stores::ClientConfig& config) {
  auto link = co_await engine::api::apply_config(client_, config);
  // Outside the lock: the loop sees the link end and connects with the new settings.
  if (link) link->close();
}

asio::awaitable<void> EngineLink::request_client_menu() { co_await engine::api::request_client_menu(client_); }

asio::awaitable<void> EngineLink::login_admin() { co_await engine::api::login_admin(client_); }

asio::awaitable<bool> EngineLink::user_login(const std::string& username, const std::string& password,
                                             UserLoginResult& result) {
  // The answer is written to result even when sent is false; the return value alone tells whether
  // the request reached the server.
  auto attempt = co_await engine::api::user_login(client_, username, password);
  result = std::move(attempt.result);
  co_return attempt.sent;
}

asio::awaitable<bool> EngineLink::card_login(const std::string& uid, UserLoginResult& result) {
  auto attempt = co_await engine::api::card_login(client_, uid);
  result = std::move(attempt.result);
  co_return attempt.sent;
}

asio::awaitable<void> EngineLink::user_logout() {
  co_await engine::api::user_logout(client_);
}

asio::awaitable<std::optional<FoundServer>> EngineLink::discover_server(std::chrono::seconds limit) {
  // Zero and negative limits are raised to 1 before the cast to unsigned, so a negative count
  // never wraps: -3 s gives 1, 5 s gives 5.
  const auto seconds = static_cast<std::uint32_t>(limit.count() > 0 ? limit.count() : 1);
  auto found = co_await engine::api::discover_server(seconds);
  // The cafe id the service announces is not wanted here.
  if (!found) co_return std::nullopt;
  co_return FoundServer{std::move(found->host), found->port};
}

asio::awaitable<Expected<std::vector<std::uint8_t>, std::string>> EngineLink::exchange(
    types::client_server::Command command) {
  auto reply = co_await engine::api::exchange(client_, std::move(command));
  co_return reply;
}

asio::awaitable<Expected<std::string, std::string>> EngineLink::member_qr_poll(const std::string& poll_token) {
  auto status = co_await engine::api::member_qr_poll(client_, poll_token);
  // An engine error passes through as its text; a status is serialised to JSON text for the page.
  if (!status) co_return unexpected(std::move(status).error());
  co_return types::to_json_text(*status);
}

asio::awaitable<LaunchGate> EngineLink::launch_gate() {
  const engine::api::LaunchGate gate = co_await engine::api::launch_gate(client_);
  co_return LaunchGate{gate.locked, gate.session, gate.staff};
}

// Uses the non-blocking engine query, so the main loop never waits here.
std::optional<bool> EngineLink::link_up() { return engine::api::try_link_up(client_); }

std::shared_ptr<EngineLink> new_program_engine(const webview::AppPtr& app, async::Runtime& runtime) {
  engine::ClientEnvironment env =
      engine::ClientEnvironment::linux_defaults(runtime.executor(), runtime.blocking_executor());
  auto folder = app->paths().app_config_dir();
  // A missing config folder is not an error: the environment's getter then returns nullopt.
  std::optional<std::filesystem::path> config_dir;
  if (folder) config_dir = *folder;
  // The lambda holds its own copy of the path, so the engine can ask for it later without touching
  // the application.
  env.app_config_dir = [config_dir] { return config_dir; };
  // busy_wait is not passed, so the constructor's default from the header applies.
  return std::make_shared<EngineLink>(engine::Client::new_shared(std::move(env)));
}

}  // namespace quorvanta::ui
