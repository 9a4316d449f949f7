// How the one window must look and where it must sit: `WindowOpts`, its three
// presets (lock screen, game session, desktop session) and the placement
// arithmetic shared by window application and the geometry guard.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "quorvanta/ui/webview/geometry.hpp"

namespace quorvanta::ui::windows {

enum class WindowPlacement : std::uint8_t {
  FullMonitor = 0,         // the whole area of the window's monitor
  WorkAreaRightThird = 1,  // the right third of the monitor's work area
  Free = 2,                // size from `size`, position by the free rules
};

struct WindowOpts {
  std::optional<webview::LogicalSize> size;  // logical pixels
  std::string label;
  std::string title;
  std::string route;  // used only when the window is built
  bool show = false;
  bool focus = false;
  bool transparent = false;  // used only when the window is built
  bool center = false;
  bool resizable = false;
  bool decorations = false;
  bool fullscreen = false;
  bool always_on_top = false;
  bool cover_primary = false;  // with the label "idle": cover the primary monitor exactly
  bool maximized = false;
  WindowPlacement placement = WindowPlacement::Free;

  static WindowOpts idle();
  static WindowOpts online_game();
  static WindowOpts online_desktop();

  bool operator==(const WindowOpts&) const = default;
};

// A rectangle in physical pixels.
struct Rect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const Rect&) const = default;
};

// The monitor's origin, and its width and height each at least 1.
Rect full_monitor_rect(const webview::Monitor& monitor);

// Width = max(work-area width / 3, 1), height = max(work-area height, 1),
// x = work-area x + work-area width - width, y = work-area y.
Rect work_area_right_third(const webview::Monitor& monitor);

// The primary monitor's origin and full size (the lock window's cover).
Rect cover_rect(const webview::Monitor& monitor);

// Free placement of the window labelled "desktop": bottom right, 12 and 24
// logical pixels from the edges, each raised to 0 when negative. The monitor's
// origin is not added.
webview::LogicalPosition desktop_bottom_right(const webview::Monitor& monitor, webview::LogicalSize size);

// Free placement of any other window: bottom right, 12 and 60 logical pixels
// from the edges, negative values kept. The monitor's origin is not added.
webview::LogicalPosition free_bottom_right(const webview::Monitor& monitor, webview::LogicalSize size);

// Centred on the monitor: origin plus half of (monitor extent - window extent)
// on each axis, rounded toward zero and raised to 0 when negative. The window's
// logical size is taken in physical pixels at the monitor's scale and cut to
// whole pixels; without a size the offsets are 0.
webview::PhysicalPosition centered_position(const webview::Monitor& monitor,
                                            const std::optional<webview::LogicalSize>& size);

}  // namespace quorvanta::ui::windows
