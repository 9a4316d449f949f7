// Keeps the window on the rectangle its last options demand: a plain thread
// hands one check to the main thread every 5 s; the check puts the window back
// when x, y, width or height is off by more than the tolerance.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "quorvanta/ui/webview/app_handle.hpp"
#include "quorvanta/ui/windows/windows.hpp"

namespace quorvanta::ui::windows {

inline constexpr std::chrono::milliseconds kGeometryGuardInterval{5000};
inline constexpr std::uint32_t kGeometryGuardTolerance = 2;

// Starts the guard thread (never joined) with its own copy of the handle.
// Called once, by `apply_window_opts`, behind `GUARD_STARTED`.
void spawn_geometry_guard(webview::AppPtr app);

// Replaces the interval of guard threads started afterwards (tests).
void set_geometry_guard_interval(std::chrono::milliseconds interval);

// One check; main thread only.
void geometry_guard_tick(webview::AppHandle& app, std::uint32_t tolerance);

// The rectangle `target` demands of `window`, or none when the guard leaves it
// alone (full screen, centred, maximised, a free window other than the lock
// cover, or no monitor).
std::optional<Rect> guard_expected_rect(webview::AppHandle& app, webview::Window& window,
                                        const GuardTarget& target);

}  // namespace quorvanta::ui::windows
