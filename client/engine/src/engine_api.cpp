// The shell's operations on the engine.
#include "quorvanta/engine/engine_api.hpp"

#include "quorvanta/engine/discovery.hpp"
#include "quorvanta/engine/shared_client.hpp"
#include "quorvanta/logging/log.hpp"
#include "quorvanta/stores/client_config.hpp"

namespace quorvanta::engine::api {
namespace {

namespace cs = types::client_server;

constexpr std::string_view kEngineApiTarget = "quorvanta_client::models::client::engine_api";

bool is_admin_session(const Client& client) {
  return client.session.status == Client::Status::Admin && !client.session.locked;
}

// The logout record of the session at hand: the seconds it used, and "just
// logout" unless a member's session is ending.
cs::LogoutData logout_data(const Client& client) {
  cs::LogoutData data;
  data.used_seconds = client.get_used_seconds();
  const SessionState& session = client.session;
  data.just_logout = session.user_type != cs::UserType::Member && session.user_type != cs::UserType::Ticket &&
                     session.payment_type != cs::PaymentType::Member && !session.member;
  return data;
}

asio::awaitable<LoginAttempt> login_exchange(ClientHandle handle, cs::Command command) {
  auto client = co_await handle->lock();
  LoginAttempt attempt;
  if (!client->link.connected || !client->link.connection) co_return attempt;
  attempt.sent = true;
  attempt.result = co_await client->perform_login(std::move(command));
  co_return attempt;
}

}  // namespace

asio::awaitable<void> configure(ClientHandle handle, StartSettings settings) {
  auto engine = co_await handle->lock();
  engine->set_app_handle(std::move(settings.app));
  engine->set_server_address(std::move(settings.server_host), settings.server_port);
  engine->set_protocol_password(std::move(settings.protocol_password));
  engine->server_push.security_config = std::move(settings.security);
  engine->identity.auto_discover = settings.auto_discover;
  engine->set_locked_cafe_id(std::move(settings.locked_cafe_id));
  engine->set_on_address_discovered(std::move(settings.on_address_discovered));
}

asio::awaitable<void> start(ClientHandle handle) {
  co_await Client::start(std::move(handle));
}

void keep_running(const ClientHandle& handle, std::string name, std::function<asio::awaitable<void>()> body) {
  (void)handle->keep_running(std::move(name), std::move(body));
}

asio::awaitable<FilePortAddress> file_port_address(ClientHandle handle) {
  auto client = co_await handle->lock();
  co_return FilePortAddress{client->identity.server_host, client->link.file_port, client->identity.protocol_password};
}

asio::awaitable<bool> desktop_mode(ClientHandle handle) {
  auto client = co_await handle->lock();
  co_return client->server_push.desktop_mode;
}

asio::awaitable<ServerAdminAccount> server_admin(ClientHandle handle) {
  auto client = co_await handle->lock();
  co_return ServerAdminAccount{client->server_push.server_admin_name, client->server_push.server_admin_password_digest};
}

asio::awaitable<AdminLoginOutcome> login_server_admin(ClientHandle handle, std::string user_name,
                                                      std::string password) {
  auto client = co_await handle->lock();
  if (!client->has_server_admin() || user_name != client->server_push.server_admin_name) {
    co_return AdminLoginOutcome::NotServerAdmin;
  }
  if (!client->matches_server_admin(user_name, password)) co_return AdminLoginOutcome::WrongPassword;
  co_await client->login_admin();
  co_return AdminLoginOutcome::LoggedIn;
}

asio::awaitable<bool> admin_session_active(ClientHandle handle) {
  auto client = co_await handle->lock();
  co_return is_admin_session(*client);
}

std::optional<bool> try_admin_session_active(const ClientHandle& handle) {
  auto guard = handle->try_lock();
  if (!guard) return std::nullopt;
  return is_admin_session(**guard);
}

asio::awaitable<std::shared_ptr<types::network::TcpConnection>> apply_config(ClientHandle handle,
                                                                             stores::ClientConfig config) {
  auto client = co_await handle->lock();
  client->set_server_address(std::move(config.server_host), config.server_tcp_port);
  client->set_protocol_password(std::move(config.protocol_password));
  client->identity.auto_discover = config.auto_discover;
  client->set_locked_cafe_id(std::move(config.discovered_cafe_id));
  co_return client->link.connection;
}

asio::awaitable<void> request_client_menu(ClientHandle handle) {
  auto client = co_await handle->lock();
  co_await client->request_client_menu();
}

asio::awaitable<void> login_admin(ClientHandle handle) {
  auto client = co_await handle->lock();
  co_await client->login_admin();
}

asio::awaitable<LoginAttempt> user_login(ClientHandle handle, std::string user_name, std::string password) {
  cs::Command command = cs::commands::UserLogin{cs::UserLoginData{std::move(user_name), std::move(password)}};
  co_return co_await login_exchange(std::move(handle), std::move(command));
}

asio::awaitable<LoginAttempt> card_login(ClientHandle handle, std::string uid) {
  cs::Command command = cs::commands::CardLogin{cs::CardLoginData{std::move(uid)}};
  co_return co_await login_exchange(std::move(handle), std::move(command));
}

asio::awaitable<void> user_logout(ClientHandle handle) {
  auto client = co_await handle->lock();
  const cs::LogoutData data = logout_data(*client);
  if (client->link.connected && client->link.connection) {
    cs::Command command = cs::commands::Logout{data};
    // The reply's status and payload do not matter: the logout goes on.
    auto reply = co_await client->send_data(std::move(command));
    if (!reply) QV_LOG_ERROR(kEngineApiTarget, "client logout send error: {}", reply.error());
  }
  client->stop_remote_stream();
  co_await client->handle_server_logout_inner(data, true);
  client->callback(cs::ClientUICommand(cs::ui_commands::UserLogout{}));
}

asio::awaitable<std::optional<FoundAddress>> discover_server(std::uint32_t limit_secs) {
  auto found = co_await discover_server_address(limit_secs > 0 ? limit_secs : 1);
  // The cafe id the service announces is not wanted here.
  if (!found) co_return std::nullopt;
  co_return FoundAddress{std::move(found->host), found->port};
}

}  // namespace quorvanta::engine::api
