// One window of the webview layer: a toplevel with one webview, known by its
// label. Every operation runs on the main thread (the GTK backend refuses calls
// from other threads with an error); failures are returned as texts.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "quorvanta/base/expected.hpp"
#include "quorvanta/ui/webview/geometry.hpp"

namespace quorvanta::ui::webview {

using Status = Expected<void, std::string>;
template <class T>
using Result = Expected<T, std::string>;

enum class WindowEventKind : std::uint8_t { CloseRequested, Focused, Unfocused, Moved, Resized, Destroyed };

// Passed to window-event hooks; a hook may refuse a close request.
class WindowEvent {
 public:
  explicit WindowEvent(WindowEventKind kind) : kind_(kind) {}
  WindowEventKind kind() const { return kind_; }
  void prevent_close() { close_prevented_ = true; }
  bool close_prevented() const { return close_prevented_; }

 private:
  WindowEventKind kind_;
  bool close_prevented_ = false;
};

class Window;
using WindowEventHook = std::function<void(Window& window, WindowEvent& event)>;

// How a window is built. `url` is a path of the embedded web interface
// ("/idle"); size in logical pixels.
struct WindowConfig {
  std::string label;
  std::string url;
  std::string title;
  std::optional<LogicalSize> inner_size;
  bool visible = true;
  bool resizable = true;
  bool decorations = true;
  bool fullscreen = false;
  bool maximized = false;
  bool transparent = false;
  bool always_on_top = false;
  bool center = false;
  bool focus = true;
  bool skip_taskbar = false;
};

class Window {
 public:
  virtual ~Window() = default;

  virtual const std::string& label() const = 0;

  virtual Status set_title(std::string_view title) = 0;
  virtual Status set_always_on_top(bool on) = 0;
  virtual Status set_decorations(bool on) = 0;
  virtual Status set_resizable(bool on) = 0;
  virtual Status set_fullscreen(bool on) = 0;
  virtual Status maximize() = 0;
  virtual Status unmaximize() = 0;
  virtual Status set_size(Size size) = 0;
  virtual Status set_position(Position position) = 0;
  virtual Status show() = 0;
  virtual Status hide() = 0;
  virtual Status set_focus() = 0;
  virtual Result<bool> is_visible() const = 0;

  virtual Result<std::optional<Monitor>> current_monitor() const = 0;
  virtual Result<std::optional<Monitor>> primary_monitor() const = 0;
  virtual Result<PhysicalPosition> outer_position() const = 0;
  virtual Result<PhysicalSize> inner_size() const = 0;

  // Asks to close: the close-requested hooks run and may refuse; otherwise the
  // window is destroyed.
  virtual Status close() = 0;
  // Destroys the window without asking.
  virtual Status destroy() = 0;

  // Hooks run on the main thread, in the order they were added.
  virtual void on_window_event(WindowEventHook hook) = 0;
};

using WindowPtr = std::shared_ptr<Window>;

}  // namespace quorvanta::ui::webview
