// The shell's side of the real engine: an `EngineHandle` over the shared
// `Client` handle, the application handle the engine emits through, and the
// program's engine with the runtime it runs on.
//
// Every call of `EngineLink` but `admin_session_active` is a coroutine that
// co_awaits the engine's own: the commands await them on the engine's runtime
// and no thread waits for them.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "quorvanta/ui/app_state.hpp"
#include "quorvanta/engine/event_sink.hpp"
#include "quorvanta/ui/webview/app_handle.hpp"

namespace quorvanta::engine {
class SharedClient;
}

namespace quorvanta::async {
class Runtime;
}

namespace quorvanta::ui {

// What the engine holds as its application handle: events go to the webview
// application's `emit` while it lives. It holds the application weakly, as
// the application (through `AppState`) holds the engine.
class AppEvents final : public engine::EventSink {
 public:
  explicit AppEvents(std::weak_ptr<webview::AppHandle> app) : app_(std::move(app)) {}
  Expected<void, std::string> emit(std::string_view event, std::string payload_json) override;

 private:
  std::weak_ptr<webview::AppHandle> app_;
};

// How long `admin_session_active` (asked by synchronous commands on the main
// loop) waits for a busy engine before it answers no.
inline constexpr std::chrono::milliseconds kEngineBusyWait{2000};

class EngineLink final : public EngineHandle {
 public:
  explicit EngineLink(std::shared_ptr<engine::SharedClient> client,
                      std::chrono::milliseconds busy_wait = kEngineBusyWait);

  const std::shared_ptr<engine::SharedClient>& client() const { return client_; }

  asio::awaitable<std::optional<ClientDisplayMode>> display_mode() override;
  asio::awaitable<ServerAdmin> server_admin() override;
  asio::awaitable<ServerAdminLogin> login_server_admin(const std::string& username,
                                                       const std::string& password) override;
  bool admin_session_active() override;
  asio::awaitable<void> apply_config(const stores::ClientConfig& config) override;
  asio::awaitable<void> request_client_menu() override;
  asio::awaitable<void> login_admin() override;
  asio::awaitable<bool> user_login(const std::string& username, const std::string& password,
                                   engine::UserLoginResult& result) override;
  asio::awaitable<bool> card_login(const std::string& uid, engine::UserLoginResult& result) override;
  asio::awaitable<void> user_logout() override;
  asio::awaitable<std::optional<FoundServer>> discover_server(std::chrono::seconds limit) override;
  asio::awaitable<FilePortAddress> file_port_address() override;
  asio::awaitable<Expected<std::vector<std::uint8_t>, std::string>> exchange(
      types::client_server::Command command) override;
  asio::awaitable<Expected<std::string, std::string>> member_qr_poll(const std::string& poll_token) override;
  asio::awaitable<LaunchGate> launch_gate() override;
  std::optional<bool> link_up() override;

 private:
  std::shared_ptr<engine::SharedClient> client_;
  std::chrono::milliseconds busy_wait_;
};

// The program's engine: `Client::new_shared` on the program's runtime (which
// the program owns and stops at exit, after the engine's last use), with the
// Linux readers and the application's configuration folder for the offline
// administrator store, so that the engine and the administrator commands
// share one store.
std::shared_ptr<EngineLink> new_program_engine(const webview::AppPtr& app, async::Runtime& runtime);

}  // namespace quorvanta::ui
