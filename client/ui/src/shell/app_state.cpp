// The answers of an engine that knows nothing: fakes override what they need.
#include "quorvanta/ui/app_state.hpp"

#include "quorvanta/engine/login_result.hpp"
#include "quorvanta/engine/client.hpp"
#include "quorvanta/stores/client_config.hpp"
#include "quorvanta/types/client_server/command.hpp"

namespace quorvanta::ui {

// Each default completes at once without suspending; server_admin yields a default-constructed
// ServerAdmin.
asio::awaitable<ServerAdmin> EngineHandle::server_admin() { co_return ServerAdmin{}; }

// Configuration, menu, admin login and logout requests are accepted and do nothing.
asio::awaitable<void> EngineHandle::apply_config(const stores::ClientConfig&) { co_return; }

asio::awaitable<void> EngineHandle::request_client_menu() { co_return; }

asio::awaitable<void> EngineHandle::login_admin() { co_return; }

// Both login defaults report failure with false and leave the result argument untouched.
asio::awaitable<bool> EngineHandle::user_login(const std::string&, const std::string&, engine::UserLoginResult&) {
  co_return false;
}

asio::awaitable<bool> EngineHandle::card_login(const std::string&, engine::UserLoginResult&) { co_return false; }

asio::awaitable<void> EngineHandle::user_logout() { co_return; }

// The timeout is ignored and no server is reported at once.
asio::awaitable<std::optional<FoundServer>> EngineHandle::discover_server(std::chrono::seconds) {
  co_return std::nullopt;
}

asio::awaitable<FilePortAddress> EngineHandle::file_port_address() { co_return FilePortAddress{}; }
// The command is dropped and the call fails with the engine::kNoConnection text, so callers take
// their error path instead of parsing an empty reply.
asio::awaitable<Expected<std::vector<std::uint8_t>, std::string>> EngineHandle::exchange(
    types::client_server::Command) {
  co_return unexpected(std::string(engine::kNoConnection));
}

// Polling fails the same way, whatever token is passed.
asio::awaitable<Expected<std::string, std::string>> EngineHandle::member_qr_poll(const std::string&) {
  co_return unexpected(std::string(engine::kNoConnection));
}

// Without an engine nothing may be launched.
asio::awaitable<LaunchGate> EngineHandle::launch_gate() { co_return LaunchGate{}; }

}  // namespace quorvanta::ui
