// The running applications: the snapshot the apps watcher fills (behind its
// own plain mutex), the engine's cache of it with the per-application usage
// states, and the times of the last refreshes and usage batch.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "quorvanta/types/client_server/apps.hpp"
#include "quorvanta/types/client_server/usage_health.hpp"

namespace quorvanta::engine {

// The running-application snapshot the apps watcher fills, behind its own
// plain mutex (held only to copy, replace or clear).
struct SharedAppsSnapshot {
  std::mutex mutex;
  types::client_server::AppsSnapshot value;
};

struct AppsState {
  std::shared_ptr<SharedAppsSnapshot> apps_snapshot;
  std::vector<types::client_server::RunningAppState> running_apps;
  std::map<types::client_server::AppSignature, types::client_server::RunningAppState> running_app_states;
  std::set<types::client_server::AppSignature> pre_login_sigs;
  std::optional<types::client_server::AppInfo> foreground_app;
  std::uint64_t last_apps_refresh_at = 0;
  std::uint64_t last_apps_slow_refresh_at = 0;
  std::uint64_t last_usage_batch_at = 0;
};

}  // namespace quorvanta::engine
