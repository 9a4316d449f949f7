// The shell's side of the real engine: an `EngineHandle` over the shared
// `Client` handle, the application handle the engine emits through, and the
// program's engine with the runtime it runs on.
//
// Every call of `EngineLink` runs one coroutine on the engine's runtime and
// waits for it on the calling thread, so it must not be called from a thread
// of that runtime: the commands call it from their own task threads.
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

  std::optional<ClientDisplayMode> display_mode() override;
  ServerAdmin server_admin() override;
  ServerAdminLogin login_server_admin(const std::string& username, const std::string& password) override;
  bool admin_session_active() override;
  void apply_config(const stores::ClientConfig& config) override;
  void request_client_menu() override;
  void login_admin() override;
  bool user_login(const std::string& username, const std::string& password, engine::UserLoginResult& result) override;
  bool card_login(const std::string& uid, engine::UserLoginResult& result) override;
  void user_logout() override;
  std::optional<FoundServer> discover_server(std::chrono::seconds limit) override;

 private:
  std::shared_ptr<engine::SharedClient> client_;
  std::chrono::milliseconds busy_wait_;
};

// The program's engine: `Client::new_shared` on the process's runtime (started
// on first use and kept for the life of the process), with the Linux readers
// and the application's configuration folder for the offline administrator
// store, so that the engine and the administrator commands share one store.
std::shared_ptr<EngineLink> new_program_engine(const webview::AppPtr& app);

}  // namespace quorvanta::ui
