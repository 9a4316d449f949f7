// A fake of the webview layer for tests without a display: windows keep their
// state in plain fields, main-thread tasks wait in a queue until `drain`.
#pragma once

#include <atomic>
#include <deque>
#include <mutex>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quorvanta/logging/log.hpp"
#include "quorvanta/ui/webview/app_handle.hpp"

namespace quorvanta::ui::testing {

using namespace quorvanta::ui::webview;

// FakeWindow keeps a pointer back to the app, and its destroy and primary_monitor bodies below
// need FakeApp's full definition.
class FakeApp;

// Each setter appends its name to `calls` and then changes a plain public field, so a test can
// check both the order of calls and the resulting state.
class FakeWindow final : public Window {
 public:
  // The public flags start out as the config asks, so a window built hidden reads visible == false
  // until show() is called.
  FakeWindow(FakeApp& app, WindowConfig config) : config_(std::move(config)), app_(&app) {
    label_ = config_.label;
    visible = config_.visible;
    always_on_top = config_.always_on_top;
    decorations = config_.decorations;
    resizable = config_.resizable;
    fullscreen = config_.fullscreen;
  }

  const std::string& label() const override { return label_; }
  Status set_title(std::string_view t) override { return record("title", [&] { title = t; }); }
  Status set_always_on_top(bool on) override {
    // A refused call returns the error before record(), so it leaves no entry in `calls` and no
    // change in the flag.
    if (fail_always_on_top) return unexpected(std::string("always-on-top refused"));
    return record("always_on_top", [&] { always_on_top = on; });
  }
  Status set_decorations(bool on) override { return record("decorations", [&] { decorations = on; }); }
  Status set_resizable(bool on) override { return record("resizable", [&] { resizable = on; }); }
  Status set_fullscreen(bool on) override { return record("fullscreen", [&] { fullscreen = on; }); }
  Status maximize() override { return record("maximize", [&] { maximized = true; }); }
  Status unmaximize() override { return record("unmaximize", [&] { maximized = false; }); }
  // A physical size is stored as given. A logical one is kept in logical_sizes and scaled by the
  // window's monitor, or by 1.0 without one; the cast drops the fraction, so 801 at scale 1.25
  // gives 1001.
  Status set_size(Size s) override {
    if (fail_set_size) return unexpected(std::string("size refused"));
    return record("size", [&] {
      if (auto* p = std::get_if<PhysicalSize>(&s)) {
        size = *p;
      } else {
        auto l = std::get<LogicalSize>(s);
        logical_sizes.push_back(l);
        const double scale = monitor ? monitor->scale_factor : 1.0;
        size = PhysicalSize{static_cast<std::uint32_t>(l.width * scale), static_cast<std::uint32_t>(l.height * scale)};
      }
    });
  }
  // Same conversion as set_size: logical 100,50 on a monitor of scale 2.0 is stored as physical
  // 200,100.
  Status set_position(Position p) override {
    if (fail_set_position) return unexpected(std::string("position refused"));
    return record("position", [&] {
      if (auto* physical = std::get_if<PhysicalPosition>(&p)) {
        position = *physical;
      } else {
        auto l = std::get<LogicalPosition>(p);
        logical_positions.push_back(l);
        const double scale = monitor ? monitor->scale_factor : 1.0;
        position = PhysicalPosition{static_cast<std::int32_t>(l.x * scale), static_cast<std::int32_t>(l.y * scale)};
      }
    });
  }
  Status show() override { return record("show", [&] { visible = true; }); }
  Status hide() override { return record("hide", [&] { visible = false; }); }
  Status set_focus() override { return record("focus", [&] { ++focus_count; }); }
  Result<bool> is_visible() const override { return visible; }
  Result<std::optional<Monitor>> current_monitor() const override { return monitor; }
  Result<std::optional<Monitor>> primary_monitor() const override;
  Result<PhysicalPosition> outer_position() const override { return position; }
  Result<PhysicalSize> inner_size() const override { return size; }
  // Hooks see CloseRequested first; if any of them prevents the close, the window stays in the app
  // and close still reports success.
  Status close() override {
    WindowEvent event(WindowEventKind::CloseRequested);
    fire(event);
    if (event.close_prevented()) return {};
    return destroy();
  }
  Status destroy() override;
  void on_window_event(WindowEventHook hook) override { hooks.push_back(std::move(hook)); }

  // Iterates over a copy, so a hook that registers another hook does not disturb this loop; the
  // new hook only sees later events.
  void fire(WindowEvent& event) {
    auto copy = hooks;
    for (auto& hook : copy) hook(*this, event);
  }
  void fire(WindowEventKind kind) {
    WindowEvent event(kind);
    fire(event);
  }

  // State, read by the tests.
  WindowConfig config_;
  std::string title = "untouched";
  bool visible = false, always_on_top = false, decorations = true, resizable = true, fullscreen = false,
       maximized = false;
  int focus_count = 0;
  PhysicalSize size{};
  PhysicalPosition position{};
  std::vector<LogicalSize> logical_sizes;
  std::vector<LogicalPosition> logical_positions;
  std::optional<Monitor> monitor;  // the window's current monitor
  std::vector<WindowEventHook> hooks;
  // Names of the changes made, in order, "destroy" included.
  std::vector<std::string> calls;
  bool fail_always_on_top = false, fail_set_size = false, fail_set_position = false;

 private:
  template <class F>
  Status record(const char* name, F&& change) {
    calls.emplace_back(name);
    change();
    return {};
  }
  // Not owned: destroy and primary_monitor reach the app that created this window through it.
  FakeApp* app_;
  std::string label_;
};

class FakeApp final : public AppHandle {
 public:
  // Linear search; with duplicate labels the first window added wins, and an unknown label gives
  // null.
  WindowPtr get_window(std::string_view label) override {
    for (auto& w : windows_) {
      if (w->label() == label) return w;
    }
    return nullptr;
  }
  std::vector<WindowPtr> windows() override { return {windows_.begin(), windows_.end()}; }
  // With fail_build set, nothing is recorded in `built` and no window is added.
  Result<WindowPtr> build_window(const WindowConfig& config) override {
    if (fail_build) return unexpected(std::string("boom"));
    built.push_back(config);
    auto window = std::make_shared<FakeWindow>(*this, config);
    window->monitor = primary;
    windows_.push_back(window);
    return WindowPtr(window);
  }
  Result<std::optional<Monitor>> primary_monitor() override { return primary; }
  Status run_on_main_thread(std::function<void()> task) override {
    // Once loop_gone is set, every task is refused; otherwise it only waits in the queue until
    // drain runs it.
    if (loop_gone) return unexpected(std::string(kMainThreadGone));
    std::lock_guard lock(queue_mutex_);
    queue.push_back(std::move(task));
    return {};
  }
  bool is_main_thread() const override { return true; }
  const PathResolver& paths() const override { return paths_; }
  void set_paths(PathResolver paths) { paths_ = std::move(paths); }

  // Runs the queued main-thread tasks, including those they queue.
  void drain() {
    for (;;) {
      std::function<void()> task;
      {
        std::lock_guard lock(queue_mutex_);
        if (queue.empty()) return;
        task = std::move(queue.front());
        queue.pop_front();
      }
      task();
    }
  }
  std::size_t queued() const {
    std::lock_guard lock(queue_mutex_);
    return queue.size();
  }
  // Skips build_window: the window is not recorded in `built` and fail_build does not apply.
  std::shared_ptr<FakeWindow> add_window(const std::string& label, bool visible = true) {
    WindowConfig config;
    config.label = label;
    config.visible = visible;
    auto window = std::make_shared<FakeWindow>(*this, config);
    window->monitor = primary;
    windows_.push_back(window);
    return window;
  }
  std::shared_ptr<FakeWindow> window(std::string_view label) {
    // Every entry of windows_ is a FakeWindow, so the static cast matches; an unknown label gives
    // a null pointer.
    return std::static_pointer_cast<FakeWindow>(get_window(label));
  }
  void remove(const std::string& label) {
    // Drops every window with that label, not only the first.
    std::erase_if(windows_, [&](const auto& w) { return w->label() == label; });
  }

  std::optional<Monitor> primary;
  bool fail_build = false;
  std::atomic<bool> loop_gone{false};
  std::vector<WindowConfig> built;
  // Guarded by queue_mutex_ in run_on_main_thread, drain and queued; a test touching it directly
  // bypasses that lock.
  std::deque<std::function<void()>> queue;
  std::vector<std::pair<std::string, std::string>> page_events;

 protected:
  // Emitted events are only recorded here, name and payload in order of delivery.
  Status deliver_to_pages(std::string_view event, const std::string& payload) override {
    page_events.emplace_back(std::string(event), payload);
    return {};
  }

 private:
  std::vector<std::shared_ptr<FakeWindow>> windows_;
  mutable std::mutex queue_mutex_;
  // By default no path resolves to anything.
  PathResolver paths_{[](const char*) -> std::optional<std::string> { return std::nullopt; }};
};

inline Result<std::optional<Monitor>> FakeWindow::primary_monitor() const { return app_->primary; }

// Records the call before removing the window from the app by its label.
inline Status FakeWindow::destroy() {
  calls.emplace_back("destroy");
  app_->remove(label_);
  return {};
}

// A monitor at the origin unless said otherwise.
inline Monitor make_monitor(std::uint32_t width, std::uint32_t height, PhysicalPosition origin = {},
                            PhysicalPosition work_origin = {}, PhysicalSize work = {}, double scale = 1.0) {
  Monitor m;
  m.name = "test";
  m.position = origin;
  m.size = PhysicalSize{width, height};
  // A zero work width means the work area is the whole monitor: make_monitor(1920, 1080) has a
  // 1920x1080 work area at the origin.
  m.work_area_position = work.width == 0 ? origin : work_origin;
  m.work_area_size = work.width == 0 ? m.size : work;
  m.scale_factor = scale;
  return m;
}

// Records every log line at every level.
class RecordingSink final : public logging::LogSink {
 public:
  bool enabled(logging::Level, std::string_view) const override { return true; }
  void write(const logging::LogRecord& record) override {
    std::lock_guard lock(mutex_);
    records_.push_back(Line{record.level, std::string(record.target), record.message, {}});
    // Fields become a map keyed by name, so a repeated key keeps its last value.
    for (const auto& f : record.fields) records_.back().fields[std::string(f.key)] = f.value;
  }
  struct Line {
    logging::Level level;
    std::string target;
    std::string message;
    std::map<std::string, std::string> fields;
  };
  std::vector<Line> lines() const {
    std::lock_guard lock(mutex_);
    // Returns a copy taken under the lock, so callers such as messages() read it without holding
    // the lock.
    return records_;
  }
  std::vector<std::string> messages(logging::Level level) const {
    std::vector<std::string> out;
    for (const auto& line : lines()) {
      if (line.level == level) out.push_back(line.message);
    }
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Line> records_;
};

// Installs a recording sink for the life of a test.
struct LogCapture {
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  // Replaces every installed sink with this one; the destructor installs an empty list, leaving no
  // sink at all.
  LogCapture() { logging::install_sinks({sink}); }
  ~LogCapture() { logging::install_sinks({}); }
};

}  // namespace quorvanta::ui::testing
