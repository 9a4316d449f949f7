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

std::optional<ClientDisplayMode> EngineLink::display_mode() {
  return run_on_engine(client_, [](ClientHandle handle) -> asio::awaitable<std::optional<ClientDisplayMode>> {
    auto client = co_await handle->lock();
    co_return client->desktop_mode ? ClientDisplayMode::Desktop : ClientDisplayMode::Game;
  }(client_));
}

ServerAdmin EngineLink::server_admin() {
  return run_on_engine(client_, [](ClientHandle handle) -> asio::awaitable<ServerAdmin> {
    auto client = co_await handle->lock();
    co_return ServerAdmin{client->server_admin_name, client->server_admin_password_digest};
  }(client_));
}

ServerAdminLogin EngineLink::login_server_admin(const std::string& username, const std::string& password) {
  return run_on_engine(
      client_, [](ClientHandle handle, std::string user, std::string secret) -> asio::awaitable<ServerAdminLogin> {
        auto client = co_await handle->lock();
        if (!client->has_server_admin() || user != client->server_admin_name) {
          co_return ServerAdminLogin::NotServerAdmin;
        }
        if (!client->matches_server_admin(user, secret)) co_return ServerAdminLogin::WrongPassword;
        co_await client->login_admin();
        co_return ServerAdminLogin::LoggedIn;
      }(client_, username, password));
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

void EngineLink::apply_config(const stores::ClientConfig& config) {
  Client::Connection link = run_on_engine(
      client_, [](ClientHandle handle, stores::ClientConfig values) -> asio::awaitable<Client::Connection> {
        auto client = co_await handle->lock();
        client->set_server_address(std::move(values.server_host), values.server_tcp_port);
        client->set_protocol_password(std::move(values.protocol_password));
        client->auto_discover = values.auto_discover;
        client->set_locked_cafe_id(std::move(values.discovered_cafe_id));
        co_return client->connection;
      }(client_, config));
  // Outside the lock: the loop sees the link end and connects with the new settings.
  if (link) link->close();
}

void EngineLink::request_client_menu() {
  run_on_engine(client_, [](ClientHandle handle) -> asio::awaitable<void> {
    auto client = co_await handle->lock();
    co_await client->request_client_menu();
  }(client_));
}

void EngineLink::login_admin() {
  run_on_engine(client_, [](ClientHandle handle) -> asio::awaitable<void> {
    auto client = co_await handle->lock();
    co_await client->login_admin();
  }(client_));
}

bool EngineLink::user_login(const std::string& username, const std::string& password, UserLoginResult& result) {
  bool sent = false;
  cs::Command command = cs::commands::UserLogin{cs::UserLoginData{username, password}};
  result = run_on_engine(client_, login_exchange(client_, std::move(command), sent));
  return sent;
}

bool EngineLink::card_login(const std::string& uid, UserLoginResult& result) {
  bool sent = false;
  cs::Command command = cs::commands::CardLogin{cs::CardLoginData{uid}};
  result = run_on_engine(client_, login_exchange(client_, std::move(command), sent));
  return sent;
}

void EngineLink::user_logout() {
  run_on_engine(client_, [](ClientHandle handle) -> asio::awaitable<void> {
    auto client = co_await handle->lock();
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
  }(client_));
}

std::optional<FoundServer> EngineLink::discover_server(std::chrono::seconds limit) {
  const auto seconds = static_cast<std::uint32_t>(limit.count() > 0 ? limit.count() : 1);
  auto found = run_on_engine(client_, engine::discover_server_address(seconds));
  // The cafe id the service announces is not wanted here.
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
  return std::make_shared<EngineLink>(Client::new_shared(std::move(env)));
}

}  // namespace quorvanta::ui
