// The state the webview layer manages for the commands: the shared engine
// handle and the application handle.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "quorvanta/ui/webview/app_handle.hpp"

namespace quorvanta::ui {

enum class ClientDisplayMode : std::uint8_t { Game, Desktop };

// The engine (`Client`) as the shell's commands reach it. Each call takes the
// engine lock for its own read or change and releases it before returning.
class EngineHandle {
 public:
  virtual ~EngineHandle() = default;
  // The display mode the server reported, or none until it reported one.
  virtual std::optional<ClientDisplayMode> display_mode() = 0;
};

struct AppState {
  std::shared_ptr<EngineHandle> client;
  webview::AppPtr app;
};

}  // namespace quorvanta::ui
