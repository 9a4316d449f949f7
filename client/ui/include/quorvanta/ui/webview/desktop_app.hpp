// The desktop application of our webview layer over GTK 3 and WebKitGTK:
// the event loop on the main thread, windows with one webview each, the "app"
// and "asset" schemes, the command channel, run events, quit requests, the
// kiosk presentation and the single-instance watch.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "quorvanta/ui/kiosk/presentation.hpp"
#include "quorvanta/ui/kiosk/quit_blocker.hpp"
#include "quorvanta/ui/webview/app_handle.hpp"
#include "quorvanta/ui/webview/context.hpp"
#include "quorvanta/ui/webview/invoke.hpp"
#include "quorvanta/ui/webview/single_instance.hpp"

namespace quorvanta::ui::webview {

enum class RunEventKind : std::uint8_t {
  ExitRequested,  // the loop is about to end (the last window closed); may be refused
  Exit,           // the loop is ending
};

class RunEvent {
 public:
  explicit RunEvent(RunEventKind kind) : kind_(kind) {}
  RunEventKind kind() const { return kind_; }
  void prevent_exit() { prevented_ = true; }
  bool exit_prevented() const { return prevented_; }

 private:
  RunEventKind kind_;
  bool prevented_ = false;
};

// Handles one invocation from a page; false when the command is unknown (the
// invocation is then rejected with "Command {} not found").
using InvokeHandler = std::function<bool(const std::string& command, const nlohmann::json& args, Responder responder)>;

struct DesktopOptions {
  AppContext context;
  // The folders the "asset" scheme may serve files from.
  std::vector<std::filesystem::path> asset_roots;
};

class DesktopApp : public AppHandle {
 public:
  virtual void set_invoke_handler(InvokeHandler handler) = 0;
  virtual void on_run_event(std::function<void(RunEvent&)> handler) = 0;
  virtual std::shared_ptr<kiosk::PresentationBackend> presentation() = 0;
  virtual quit_blocker::QuitRequestSource& quit_requests() = 0;
  // Calls `on_launch` on the main thread for every later launch of the program.
  virtual void watch_single_instance(std::unique_ptr<SingleInstance> instance,
                                     std::function<void(const InstanceMessage&)> on_launch) = 0;

  // Creates the context's windows, runs `setup` once the loop is ready, then
  // runs the loop until `exit`; answers the exit status.
  virtual int run(std::function<void()> setup) = 0;
  // Main thread: runs the Exit event and ends the loop with this status.
  virtual void exit(int status) = 0;
};

// Initialises GTK (X11 backend) and WebKit; fails when no display can be opened.
Expected<std::shared_ptr<DesktopApp>, std::string> create_desktop_app(DesktopOptions options);

}  // namespace quorvanta::ui::webview
