/*
 * Defines the window option presets and the geometry helpers that turn a monitor's physical pixels
 * and scale factor into window rectangles and positions. Enforced rectangles keep their extents at
 * least 1, and computed coordinates are saturated to the 32-bit range.
 */
#include "quorvanta/ui/windows/window_opts.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quorvanta::ui::windows {

using webview::LogicalPosition;
using webview::LogicalSize;
using webview::Monitor;
using webview::PhysicalPosition;

namespace {

std::int32_t saturate_i32(std::int64_t value) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

// A logical extent in whole physical pixels (toward zero; NaN and negatives give 0).
std::int64_t physical_extent(double logical, double scale) {
  double physical = logical * scale;
  if (!(physical > 0)) return 0;
  // The cap stays below the int64 limit so the cast cannot overflow; 800 logical at scale 1.25
  // gives 1000.
  if (physical >= 9.0e15) return static_cast<std::int64_t>(9.0e15);
  return static_cast<std::int64_t>(std::trunc(physical));
}

// Zero, negative and NaN scales become 1.0, since NaN > 0 is false.
double safe_scale(double scale) { return scale > 0 ? scale : 1.0; }

}  // namespace

WindowOpts WindowOpts::idle() {
  WindowOpts o;
  o.label = "idle";
  o.route = "/idle";
  o.show = o.focus = o.transparent = true;
  o.always_on_top = true;
  o.cover_primary = true;
  o.placement = WindowPlacement::Free;
  return o;
}

WindowOpts WindowOpts::online_game() {
  WindowOpts o;
  o.label = "online";
  o.title = "Quorvanta Online";
  o.route = "/online";
  o.show = o.focus = o.transparent = true;
  o.placement = WindowPlacement::FullMonitor;
  return o;
}

WindowOpts WindowOpts::online_desktop() {
  // Keeps the game window's label, title and route; only the size and placement differ.
  WindowOpts o = online_game();
  o.size = LogicalSize{720, 1280};
  o.placement = WindowPlacement::WorkAreaRightThird;
  return o;
}

Rect full_monitor_rect(const Monitor& monitor) {
  return Rect{monitor.position.x, monitor.position.y, std::max(monitor.size.width, 1U),
              std::max(monitor.size.height, 1U)};
}

Rect work_area_right_third(const Monitor& monitor) {
  const std::uint32_t width = std::max(monitor.work_area_size.width / 3U, 1U);
  const std::uint32_t height = std::max(monitor.work_area_size.height, 1U);
  // The strip stays flush with the work area's right edge: a width of 1920 at x 0 gives a 640-wide
  // strip at x 1280.
  const std::int64_t x = std::int64_t{monitor.work_area_position.x} + std::int64_t{monitor.work_area_size.width} -
                         std::int64_t{width};
  return Rect{saturate_i32(x), monitor.work_area_position.y, width, height};
}

Rect cover_rect(const Monitor& monitor) {
  return Rect{monitor.position.x, monitor.position.y, monitor.size.width, monitor.size.height};
}

LogicalPosition desktop_bottom_right(const Monitor& monitor, LogicalSize size) {
  const double scale = safe_scale(monitor.scale_factor);
  // Margins are 12 right and 24 bottom in logical units, clamped at 0: a 2560x1440 monitor at
  // scale 2 is 1280x720 logical, so a 400x300 window lands at (868, 396).
  const double x = static_cast<double>(monitor.size.width) / scale - size.width - 12.0;
  const double y = static_cast<double>(monitor.size.height) / scale - size.height - 24.0;
  return LogicalPosition{std::max(x, 0.0), std::max(y, 0.0)};
}

LogicalPosition free_bottom_right(const Monitor& monitor, LogicalSize size) {
  const double scale = safe_scale(monitor.scale_factor);
  // The bottom margin is 60 rather than 24, and nothing is clamped, so a window larger than the
  // monitor gets negative coordinates.
  return LogicalPosition{static_cast<double>(monitor.size.width) / scale - size.width - 12.0,
                         static_cast<double>(monitor.size.height) / scale - size.height - 60.0};
}

PhysicalPosition centered_position(const Monitor& monitor, const std::optional<LogicalSize>& size) {
  std::int64_t dx = 0;
  std::int64_t dy = 0;
  if (size) {
    const double scale = safe_scale(monitor.scale_factor);
    // Integer division rounds toward zero, as the offsets must.
    dx = std::max<std::int64_t>((std::int64_t{monitor.size.width} - physical_extent(size->width, scale)) / 2, 0);
    dy = std::max<std::int64_t>((std::int64_t{monitor.size.height} - physical_extent(size->height, scale)) / 2, 0);
  }
  // For a 1920x1080 monitor at (1920,0) and an 800x600 size at scale 1.5, the window is 1200x900,
  // dx is 360 and dy is 90, giving (2280, 90); without a size, the position is the monitor's
  // origin.
  return PhysicalPosition{saturate_i32(std::int64_t{monitor.position.x} + dx),
                          saturate_i32(std::int64_t{monitor.position.y} + dy)};
}

}  // namespace quorvanta::ui::windows
