#include "quorvanta/machine/apps_watcher.hpp"

#include <condition_variable>
#include <exception>
#include <limits>
#include <set>

#include "quorvanta/logging/log.hpp"
#include "quorvanta/machine/windowed_apps.hpp"

namespace quorvanta::machine {

namespace cs = types::client_server;

namespace {

constexpr const char* kTarget = "quorvanta_client::utils::apps_watcher";

void add_saturating(std::uint64_t& counter, std::uint64_t delta) {
  counter = delta > std::numeric_limits<std::uint64_t>::max() - counter ? std::numeric_limits<std::uint64_t>::max()
                                                                        : counter + delta;
}

std::uint64_t system_unix_now() {
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
}

}  // namespace

void apps_watcher_tick(cs::AppsSnapshot& snapshot, const std::vector<cs::WindowedAppsInfo>& windows,
                       const std::optional<cs::AppInfo>& foreground, std::uint64_t now, std::uint64_t last) {
  const std::uint64_t delta = watcher_tick_delta(now, last);
  std::vector<cs::AppSignature> signatures;
  signatures.reserve(windows.size());
  for (const auto& window : windows) signatures.push_back(cs::app_signature(window.name, window.path));
  std::set<cs::AppSignature> current(signatures.begin(), signatures.end());

  // The sets as they were before this tick: entries created now are judged
  // against them, not against each other.
  const std::set<cs::AppSignature> baseline = snapshot.baseline_signatures;
  const std::set<cs::AppSignature> previous = std::move(snapshot.window_signatures);
  const auto start_time =
      static_cast<std::int64_t>(std::min<std::uint64_t>(now, std::numeric_limits<std::int64_t>::max()));

  for (std::size_t i = 0; i < windows.size(); ++i) {
    const cs::WindowedAppsInfo& window = windows[i];
    const cs::AppSignature& signature = signatures[i];
    const bool front = foreground && foreground->pid == window.pid;
    auto found = snapshot.running_apps.find(signature);
    if (found == snapshot.running_apps.end()) {
      cs::RunningAppState state;
      state.app_name = window.name;
      state.app_exec = window.path;
      state.app_title = window.title;
      state.pid = window.pid;
      state.start_time = start_time;
      state.live = true;
      if (!baseline.empty()) {
        state.user_owned = !baseline.contains(signature);
      } else if (!previous.empty()) {
        state.user_owned = !previous.contains(signature);
      } else {
        state.user_owned = true;
      }
      found = snapshot.running_apps.emplace(signature, std::move(state)).first;
    }
    cs::RunningAppState& state = found->second;
    // Open at login, it becomes the user's once brought to the front.
    if (!state.user_owned && front && baseline.contains(signature)) state.user_owned = true;
    state.live = true;
    state.app_title = window.title;
    state.pid = window.pid;
    state.is_windowed = true;
    state.is_active = front;
    if (delta != 0) {
      add_saturating(state.run_time, delta);
      add_saturating(state.session_run_time, delta);
      if (front) {
        add_saturating(state.used_time, delta);
        add_saturating(state.session_used_time, delta);
      }
    }
  }

  for (auto& [signature, state] : snapshot.running_apps) {
    if (current.contains(signature)) continue;
    state.is_windowed = false;
    state.live = false;
    state.is_active = false;
  }

  snapshot.foreground_app = foreground;
  snapshot.window_signatures = std::move(current);
}

void run_apps_watcher(std::mutex& mutex, cs::AppsSnapshot& snapshot, platform::DesktopWindows& windows,
                      const ForegroundQuery& foreground, std::stop_token stop, AppsWatcherOptions options) {
  if (!options.unix_now) options.unix_now = system_unix_now;
  std::mutex sleep_mutex;
  std::condition_variable_any wake;
  std::uint64_t last = 0;
  while (!stop.stop_requested()) {
    try {
      const std::uint64_t now = options.unix_now();
      const auto listed = get_windowed_apps(windows, false);
      const auto front = foreground ? foreground() : std::nullopt;
      {
        std::lock_guard lock(mutex);
        apps_watcher_tick(snapshot, listed, front, now, last);
      }
      last = now;
    } catch (const std::exception& error) {
      QV_LOG_ERROR(kTarget, "apps watcher tick failed: {}", error.what());
    }
    std::unique_lock lock(sleep_mutex);
    wake.wait_for(lock, stop, options.period, [] { return false; });
  }
}

}  // namespace quorvanta::machine
