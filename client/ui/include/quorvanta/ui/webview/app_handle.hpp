// The application handle of our webview layer: windows by label, hand-over of
// work to the main thread, named events, managed state and the path resolver.
// The GTK backend implements it for the program; tests use a fake.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvanta/engine/event_sink.hpp"
#include "quorvanta/ui/webview/events.hpp"
#include "quorvanta/ui/webview/paths.hpp"
#include "quorvanta/ui/webview/state.hpp"
#include "quorvanta/ui/webview/window.hpp"

namespace quorvanta::ui::webview {

// The text of a hand-over that cannot reach the main loop any more.
inline constexpr std::string_view kMainThreadGone = "failed to run on the main thread: the event loop has ended";

class AppHandle : public engine::EventSink {
 public:
  // The window with this label, or null.
  virtual WindowPtr get_window(std::string_view label) = 0;
  // Every window, in the order they were built (the order the shell's
  // "first visible window" and demotion rules walk).
  virtual std::vector<WindowPtr> windows() = 0;
  // Builds a window; main thread only.
  virtual Result<WindowPtr> build_window(const WindowConfig& config) = 0;
  virtual Result<std::optional<Monitor>> primary_monitor() = 0;

  // Queues `task` for the main loop and returns without waiting. Tasks run in
  // the order they were handed over. Fails only when the loop has ended.
  virtual Status run_on_main_thread(std::function<void()> task) = 0;
  virtual bool is_main_thread() const = 0;

  // Native listeners first (on this thread), then every page on the main loop.
  Status emit(std::string_view event, std::string payload_json) final;
  EventId listen(std::string event, EventHandler handler) { return events_.listen(std::move(event), std::move(handler)); }
  void unlisten(EventId id) { events_.unlisten(id); }

  StateRegistry& state() { return state_; }
  virtual const PathResolver& paths() const = 0;

 protected:
  // Hands the event to the pages; called after the native listeners.
  virtual Status deliver_to_pages(std::string_view event, const std::string& payload_json) = 0;

 private:
  EventHub events_;
  StateRegistry state_;
};

using AppPtr = std::shared_ptr<AppHandle>;

}  // namespace quorvanta::ui::webview
