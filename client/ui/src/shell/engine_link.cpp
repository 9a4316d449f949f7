#include "quorvanta/ui/engine_link.hpp"

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <exception>
#include <filesystem>
#include <future>
#include <type_traits>
#include <utility>

#include "quorvanta/async/runtime.hpp"
#include "quorvanta/async/time.hpp"
#include "quorvanta/engine/engine_api.hpp"
#include "quorvanta/engine/shared_client.hpp"
#include "quorvanta/logging/log.hpp"
#include "quorvanta/stores/client_config.hpp"
#include "quorvanta/types/network/tcp_connection.hpp"

namespace quorvanta::ui {
namespace {

using engine::ClientHandle;
using engine::UserLoginResult;

constexpr std::string_view kTarget = "quorvanta_ui::engine_link";

// Runs body on the engine's executor and waits for it. A failure inside
// (a bug) is logged and gives the default value, so that no exception
// crosses into the command that called.
template <class T>
T run_on_engine(const ClientHandle& client, asio::awaitable<T> body) {
  try {
    if constexpr (std::is_void_v<T>) {
      asio::co_spawn(client->env().executor, std::move(body), asio::use_future).get();
    } else {
      auto result =
          asio::co_spawn(client->env().executor, async::detail::into_optional(std::move(body)), asio::use_future).get();
      return std::move(*result);
    }
  } catch (const std::exception& error) {
    QV_LOG_ERROR(kTarget, "engine call failed: {}", error.what());
  } catch (...) {
    QV_LOG_ERROR(kTarget, "engine call failed");
  }
  if constexpr (!std::is_void_v<T>) return T{};
}

// None when the engine call fails.
asio::awaitable<std::optional<ClientDisplayMode>> read_display_mode(ClientHandle handle) {
  const bool desktop = co_await engine::api::desktop_mode(std::move(handle));
  co_return desktop ? ClientDisplayMode::Desktop : ClientDisplayMode::Game;
}

}  // namespace

Expected<void, std::string> AppEvents::emit(std::string_view event, std::string payload_json) {
  const webview::AppPtr app = app_.lock();
  if (!app) return unexpected(std::string("application closed"));
  return app->emit(event, std::move(payload_json));
}

EngineLink::EngineLink(ClientHandle client, std::chrono::milliseconds busy_wait)
    : client_(std::move(client)), busy_wait_(busy_wait) {}

std::optional<ClientDisplayMode> EngineLink::display_mode() {
  return run_on_engine(client_, read_display_mode(client_));
}

ServerAdmin EngineLink::server_admin() {
  auto account = run_on_engine(client_, engine::api::server_admin(client_));
  return ServerAdmin{std::move(account.name), std::move(account.password_digest)};
}

ServerAdminLogin EngineLink::login_server_admin(const std::string& username, const std::string& password) {
  switch (run_on_engine(client_, engine::api::login_server_admin(client_, username, password))) {
    case engine::api::AdminLoginOutcome::LoggedIn: return ServerAdminLogin::LoggedIn;
    case engine::api::AdminLoginOutcome::WrongPassword: return ServerAdminLogin::WrongPassword;
    case engine::api::AdminLoginOutcome::NotServerAdmin: break;
  }
  return ServerAdminLogin::NotServerAdmin;
}

bool EngineLink::admin_session_active() {
  // Asked by synchronous commands on the main loop: the engine is read at once
  // when its lock is free, and the loop never waits long for a busy engine
  // (a server exchange may hold the lock for 10 s); unconfirmed counts as no
  // administrator session, so the command is refused rather than the window frozen.
  if (auto now = engine::api::try_admin_session_active(client_)) return *now;
  auto answer = asio::co_spawn(client_->env().executor, engine::api::admin_session_active(client_), asio::use_future);
  try {
    if (answer.wait_for(busy_wait_) == std::future_status::ready) return answer.get();
  } catch (const std::exception& error) {
    QV_LOG_ERROR(kTarget, "engine call failed: {}", error.what());
    return false;
  }
  QV_LOG_WARN(kTarget, "[admin] engine busy: administrator session not confirmed");
  return false;
}

void EngineLink::apply_config(const stores::ClientConfig& config) {
  auto link = run_on_engine(client_, engine::api::apply_config(client_, config));
  // Outside the lock: the loop sees the link end and connects with the new settings.
  if (link) link->close();
}

void EngineLink::request_client_menu() {
  run_on_engine(client_, engine::api::request_client_menu(client_));
}

void EngineLink::login_admin() {
  run_on_engine(client_, engine::api::login_admin(client_));
}

bool EngineLink::user_login(const std::string& username, const std::string& password, UserLoginResult& result) {
  auto attempt = run_on_engine(client_, engine::api::user_login(client_, username, password));
  result = std::move(attempt.result);
  return attempt.sent;
}

bool EngineLink::card_login(const std::string& uid, UserLoginResult& result) {
  auto attempt = run_on_engine(client_, engine::api::card_login(client_, uid));
  result = std::move(attempt.result);
  return attempt.sent;
}

void EngineLink::user_logout() {
  run_on_engine(client_, engine::api::user_logout(client_));
}

std::optional<FoundServer> EngineLink::discover_server(std::chrono::seconds limit) {
  const auto seconds = static_cast<std::uint32_t>(limit.count() > 0 ? limit.count() : 1);
  auto found = run_on_engine(client_, engine::api::discover_server(seconds));
  if (!found) return std::nullopt;
  return FoundServer{std::move(found->host), found->port};
}

std::shared_ptr<EngineLink> new_program_engine(const webview::AppPtr& app) {
  // The engine lives until the process ends, and so does its runtime: it is
  // never destroyed, so no task of it outlives the threads it runs on.
  static async::Runtime* const runtime = new async::Runtime();
  engine::ClientEnvironment env =
      engine::ClientEnvironment::linux_defaults(runtime->executor(), runtime->blocking_executor());
  auto folder = app->paths().app_config_dir();
  std::optional<std::filesystem::path> config_dir;
  if (folder) config_dir = *folder;
  env.app_config_dir = [config_dir] { return config_dir; };
  return std::make_shared<EngineLink>(engine::Client::new_shared(std::move(env)));
}

}  // namespace quorvanta::ui
