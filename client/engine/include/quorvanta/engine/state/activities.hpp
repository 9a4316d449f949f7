// Handles on the engine's background activities: the access-log tracker, the
// remote stream with its clipboard task, and the rate limit of the
// "feature blocked" reports.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>

#include "quorvanta/engine/connection_tracker.hpp"
#include "quorvanta/engine/remote_stream.hpp"

namespace quorvanta::engine {

struct ActivitiesState {
  std::map<std::string, std::chrono::steady_clock::time_point> feature_blocked_reports;
  std::shared_ptr<ConnectionTracker> connection_tracker;
  std::shared_ptr<RemoteStreamHandle> remote_stream;
  TaskAbort clipboard_sync_task;
};

}  // namespace quorvanta::engine
