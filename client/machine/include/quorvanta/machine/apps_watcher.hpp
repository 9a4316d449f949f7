// The apps watcher: twice a second it samples the titled windows and the
// front application into the shared snapshot, counting for every
// application how long it had windows and how long it was in front, in
// total and within the session.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <vector>

#include "quorvanta/platform/desktop_windows.hpp"
#include "quorvanta/types/client_server/apps.hpp"

namespace quorvanta::machine {

// Seconds to count at a tick at `now` after one at `last`: none at the first
// tick (last 0) and none when the clock stepped backwards.
constexpr std::uint64_t watcher_tick_delta(std::uint64_t now, std::uint64_t last) {
  return last != 0 && now >= last ? now - last : 0;
}

// One tick over the sampled `windows` (titled windows, in the window
// manager's order) and `foreground` (none when the query failed): creates
// the entries of applications seen for the first time (owned by the user
// unless they had windows when the session began, or, outside a session, at
// the previous tick), advances the counters once per window by
// watcher_tick_delta(now, last), marks the applications without windows as
// gone, and stores the foreground and this tick's signatures. The caller
// holds the snapshot's mutex.
void apps_watcher_tick(types::client_server::AppsSnapshot& snapshot,
                       const std::vector<types::client_server::WindowedAppsInfo>& windows,
                       const std::optional<types::client_server::AppInfo>& foreground, std::uint64_t now,
                       std::uint64_t last);

using ForegroundQuery = std::function<std::optional<types::client_server::AppInfo>()>;

struct AppsWatcherOptions {
  // The pause after each tick.
  std::chrono::milliseconds period{500};
  // Whole Unix seconds, 0 before 1970; the system clock when unset.
  std::function<std::uint64_t()> unix_now;
};

// The watcher thread's body: ticks at once, then after every period, until
// `stop` is requested. Lists the windows and asks `foreground` without the
// mutex; holds `mutex` only while applying a tick to `snapshot`. A tick that
// throws is logged and skipped.
void run_apps_watcher(std::mutex& mutex, types::client_server::AppsSnapshot& snapshot,
                      platform::DesktopWindows& windows, const ForegroundQuery& foreground, std::stop_token stop,
                      AppsWatcherOptions options = {});

}  // namespace quorvanta::machine
