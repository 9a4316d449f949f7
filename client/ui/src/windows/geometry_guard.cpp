/*
 * Keeps a guarded window at the rectangle its options call for. spawn_geometry_guard starts a
 * detached thread that hands geometry_guard_tick to the main thread at each interval. The tick
 * reads the shared GUARD_TARGET, computes the expected rectangle from the window's placement and
 * its monitor, and resizes and moves the window when it drifts past the tolerance, unless
 * ACTIVE_GENERATION shows newer options.
 */
#include "quorvanta/ui/windows/geometry_guard.hpp"

#include <cstdlib>
#include <system_error>
#include <thread>

#include "quorvanta/logging/log.hpp"
#include "quorvanta/ui/panic.hpp"

namespace quorvanta::ui::windows {

using webview::AppHandle;
using webview::PhysicalPosition;
using webview::PhysicalSize;

namespace {

constexpr std::string_view kGuardTarget = "geometry_guard";

std::atomic<std::int64_t> g_interval_ms{kGeometryGuardInterval.count()};

bool within(std::int64_t actual, std::int64_t expected, std::uint32_t tolerance) {
  // The bound is inclusive: with tolerance 5, 1925 against an expected 1920 is within, and 1926 is
  // not.
  return std::llabs(actual - expected) <= std::int64_t{tolerance};
}

}  // namespace

void set_geometry_guard_interval(std::chrono::milliseconds interval) {
  g_interval_ms.store(interval.count(), std::memory_order_relaxed);
}

void spawn_geometry_guard(webview::AppPtr app) {
  // The interval is read once here, so calling set_geometry_guard_interval after spawning does not
  // change a running thread.
  const std::chrono::milliseconds interval{g_interval_ms.load(std::memory_order_relaxed)};
  try {
    // The loop has no exit, and the thread holds app for as long as it runs.
    std::thread([app = std::move(app), interval] {
      for (;;) {
        std::this_thread::sleep_for(interval);
        // A failed hand-over is ignored; the next one is tried after the next sleep.
        (void)app->run_on_main_thread([app] { geometry_guard_tick(*app, kGeometryGuardTolerance); });
      }
    }).detach();
  } catch (const std::system_error&) {
    panic("failed to spawn thread");
  }
}

std::optional<Rect> guard_expected_rect(AppHandle& app, webview::Window& window, const GuardTarget& target) {
  const WindowOpts& opts = target.opts;
  // Fullscreen, centered or maximized windows have no fixed rectangle to enforce here.
  if (opts.fullscreen || opts.center || opts.maximized) return std::nullopt;
  switch (opts.placement) {
    case WindowPlacement::Free: {
      // Free windows are guarded only when they are the idle window that covers the primary
      // monitor.
      if (opts.label != "idle" || !opts.cover_primary) return std::nullopt;
      auto primary = app.primary_monitor();
      // The lookup can fail or find no primary monitor; either case leaves the window unguarded
      // this tick.
      if (!primary || !*primary) return std::nullopt;
      return cover_rect(**primary);
    }
    case WindowPlacement::FullMonitor: {
      auto monitor = resolve_monitor(app, window);
      if (!monitor) return std::nullopt;
      return full_monitor_rect(*monitor);
    }
    case WindowPlacement::WorkAreaRightThird: {
      auto monitor = resolve_monitor(app, window);
      if (!monitor) return std::nullopt;
      return work_area_right_third(*monitor);
    }
  }
  return std::nullopt;
}

void geometry_guard_tick(AppHandle& app, std::uint32_t tolerance) {
  const std::optional<GuardTarget> target = GUARD_TARGET.load();
  if (!target) return;
  webview::WindowPtr window = app.get_window(target->window_label);
  if (!window) return;

  const std::optional<Rect> expected = guard_expected_rect(app, *window, *target);
  if (!expected) return;

  auto position = window->outer_position();
  auto size = window->inner_size();
  if (!position || !size) return;

  if (within(position->x, expected->x, tolerance) && within(position->y, expected->y, tolerance) &&
      within(size->width, expected->width, tolerance) && within(size->height, expected->height, tolerance)) {
    return;
  }
  // Newer options are on their way; they will place the window themselves.
  if (ACTIVE_GENERATION.load(std::memory_order_acquire) != target->generation) return;

  // Both calls are made even if the first fails, and each failure is logged on its own; when both
  // succeed, one line logs the old and new geometry.
  auto size_status = window->set_size(PhysicalSize{expected->width, expected->height});
  auto position_status = window->set_position(PhysicalPosition{expected->x, expected->y});
  if (!size_status) {
    QV_LOG_WARN_F(kGuardTarget, logging::fields("label", window->label(), "error", size_status.error()),
                  "set_size failed");
  }
  if (!position_status) {
    QV_LOG_WARN_F(kGuardTarget, logging::fields("label", window->label(), "error", position_status.error()),
                  "set_position failed");
  }
  if (size_status && position_status) {
    QV_LOG_INFO(kGuardTarget, "label={} correction requested: {}x{} at ({},{}) → {}x{} at ({},{})",
                window->label(), size->width, size->height, position->x, position->y, expected->width,
                expected->height, expected->x, expected->y);
  }
}

}  // namespace quorvanta::ui::windows
