// Handles on the engine's background activities: the access-log tracker, the
// remote stream with its clipboard task, the rate limit of the "feature
// blocked" reports and the retry timing of refused batches.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "quorvanta/engine/connection_tracker.hpp"
#include "quorvanta/engine/delivery_backoff.hpp"
#include "quorvanta/engine/remote_stream.hpp"

namespace quorvanta::engine {

struct ActivitiesState {
  std::map<std::string, std::chrono::steady_clock::time_point> feature_blocked_reports;
  std::shared_ptr<ConnectionTracker> connection_tracker;
  std::shared_ptr<RemoteStreamHandle> remote_stream;
  TaskAbort clipboard_sync_task;
  // The nonces of the remote-management offers taken, with their expiry: an
  // offer is used once, even while it is still valid.
  std::map<std::array<std::uint8_t, 16>, std::uint64_t> used_offer_nonces;
  // When the usage and access batches the server refused are tried again.
  DeliveryBackoff usage_delivery;
  DeliveryBackoff access_delivery;
};

}  // namespace quorvanta::engine
