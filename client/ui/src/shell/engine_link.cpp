#include "quorvanta/ui/engine_link.hpp"

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <exception>
#include <filesystem>
#include <future>
#include <utility>

#include "quorvanta/async/runtime.hpp"
#include "quorvanta/async/time.hpp"
#include "quorvanta/engine/discovery.hpp"
#include "quorvanta/engine/shared_client.hpp"
#include "quorvanta/logging/log.hpp"
#include "quorvanta/stores/client_config.hpp"
#include "quorvanta/net/tcp_connection.hpp"

namespace quorvanta::ui {
namespace {

namespace cs = types::client_server;
using engine::Client;
using engine::ClientHandle;
using engine::UserLoginResult;

constexpr std::string_view kTarget = "quorvanta_ui::engine_link";

// The logout record of the session at hand: the seconds it used, and "just
// logout" unless a member's session is ending.
cs::LogoutData logout_data(const Client& client) {
  cs::LogoutData data;
  data.used_seconds = client.get_used_seconds();
  data.just_logout = client.user_type != cs::UserType::Member && client.user_type != cs::UserType::Ticket &&
                     client.payment_type != cs::PaymentType::Member && !client.member;
  return data;
}

asio::awaitable<UserLoginResult> login_exchange(ClientHandle handle, cs::Command command, bool& sent) {
  auto client = co_await handle->lock();
  if (!client->connected || !client->connection) {
    sent = false;
    co_return UserLoginResult{};
  }
  sent = true;
  // The lock stays held until the login and the session start have finished.
  auto result = co_await client->perform_login(std::move(command));
  co_return result;
}

}  // namespace

Expected<void, std::string> AppEvents::emit(std::string_view event, std::string payload_json) {
  const webview::AppPtr app = app_.lock();
  if (!app) return unexpected(std::string("application closed"));
  return app->emit(event, std::move(payload_json));
}

EngineLink::EngineLink(ClientHandle client, std::chrono::milliseconds busy_wait)
    : client_(std::move(client)), busy_wait_(busy_wait) {}

asio::awaitable<std::optional<ClientDisplayMode>> EngineLink::display_mode() {
  auto client = co_await client_->lock();
  co_return client->desktop_mode ? ClientDisplayMode::Desktop : ClientDisplayMode::Game;
}

asio::awaitable<ServerAdmin> EngineLink::server_admin() {
  auto client = co_await client_->lock();
  co_return ServerAdmin{client->server_admin_name, client->server_admin_password_digest};
}

asio::awaitable<ServerAdminLogin> EngineLink::login_server_admin(const std::string& username,
                                                                 const std::string& password) {
  auto client = co_await client_->lock();
  if (!client->has_server_admin() || username != client->server_admin_name) {
    co_return ServerAdminLogin::NotServerAdmin;
  }
  if (!client->matches_server_admin(username, password)) co_return ServerAdminLogin::WrongPassword;
  co_await client->login_admin();
  co_return ServerAdminLogin::LoggedIn;
}

bool EngineLink::admin_session_active() {
  // Asked by synchronous commands on the main loop: the engine is read at once
  // when its lock is free, and the loop never waits long for a busy engine
  // (a server exchange may hold the lock for 10 s); unconfirmed counts as no
  // administrator session, so the command is refused rather than the window frozen.
  const auto admin = [](const Client& client) { return client.status == Client::Status::Admin && !client.locked; };
  if (auto guard = client_->try_lock()) return admin(**guard);
  auto answer = asio::co_spawn(
      client_->env().executor,
      [](ClientHandle handle, decltype(admin) read) -> asio::awaitable<bool> {
        auto client = co_await handle->lock();
        co_return read(*client);
      }(client_, admin),
      asio::use_future);
  try {
    if (answer.wait_for(busy_wait_) == std::future_status::ready) return answer.get();
  } catch (const std::exception& error) {
    QV_LOG_ERROR(kTarget, "engine call failed: {}", error.what());
    return false;
  }
  QV_LOG_WARN(kTarget, "[admin] engine busy: administrator session not confirmed");
  return false;
}

asio::awaitable<void> EngineLink::apply_config(const stores::ClientConfig& config) {
  stores::ClientConfig values = config;
  Client::Connection link;
  {
    auto client = co_await client_->lock();
    client->set_server_address(std::move(values.server_host), values.server_tcp_port);
    client->set_protocol_password(std::move(values.protocol_password));
    client->auto_discover = values.auto_discover;
    client->set_locked_cafe_id(std::move(values.discovered_cafe_id));
    link = client->connection;
  }
  // Outside the lock: the loop sees the link end and connects with the new settings.
  if (link) link->close();
}

asio::awaitable<void> EngineLink::request_client_menu() {
  auto client = co_await client_->lock();
  co_await client->request_client_menu();
}

asio::awaitable<void> EngineLink::login_admin() {
  auto client = co_await client_->lock();
  co_await client->login_admin();
}

asio::awaitable<bool> EngineLink::user_login(const std::string& username, const std::string& password,
                                             UserLoginResult& result) {
  bool sent = false;
  cs::Command command = cs::commands::UserLogin{cs::UserLoginData{username, password}};
  asio::awaitable<UserLoginResult> exchange = login_exchange(client_, std::move(command), sent);
  result = co_await std::move(exchange);
  co_return sent;
}

asio::awaitable<bool> EngineLink::card_login(const std::string& uid, UserLoginResult& result) {
  bool sent = false;
  cs::Command command = cs::commands::CardLogin{cs::CardLoginData{uid}};
  asio::awaitable<UserLoginResult> exchange = login_exchange(client_, std::move(command), sent);
  result = co_await std::move(exchange);
  co_return sent;
}

asio::awaitable<void> EngineLink::user_logout() {
  auto client = co_await client_->lock();
  const cs::LogoutData data = logout_data(*client);
  if (client->connected && client->connection) {
    cs::Command command = cs::commands::Logout{data};
    // The reply's status and payload do not matter: the logout goes on.
    auto reply = co_await client->send_data(std::move(command));
    if (!reply) QV_LOG_ERROR(kTarget, "client logout send error: {}", reply.error());
  }
  client->stop_remote_stream();
  co_await client->handle_server_logout_inner(data, true);
  client->callback(cs::ClientUICommand(cs::ui_commands::UserLogout{}));
}

asio::awaitable<std::optional<FoundServer>> EngineLink::discover_server(std::chrono::seconds limit) {
  const auto seconds = static_cast<std::uint32_t>(limit.count() > 0 ? limit.count() : 1);
  auto found = co_await engine::discover_server_address(seconds);
  // The cafe id the service announces is not wanted here.
  if (!found) co_return std::nullopt;
  co_return FoundServer{std::move(found->host), found->port};
}

std::shared_ptr<EngineLink> new_program_engine(const webview::AppPtr& app, async::Runtime& runtime) {
  engine::ClientEnvironment env =
      engine::ClientEnvironment::linux_defaults(runtime.executor(), runtime.blocking_executor());
  auto folder = app->paths().app_config_dir();
  std::optional<std::filesystem::path> config_dir;
  if (folder) config_dir = *folder;
  env.app_config_dir = [config_dir] { return config_dir; };
  return std::make_shared<EngineLink>(Client::new_shared(std::move(env)));
}

}  // namespace quorvanta::ui
