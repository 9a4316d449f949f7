// The access-log state the heartbeat and the command processing share: the
// configuration the server sent and the connection entries waiting to be
// sent, at most 5000, oldest first. The snapshot task that finds the
// connections belongs to the machine monitoring and feeds push(); it shares
// this object's own mutex, never the engine lock.
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <vector>

#include "quorvanta/types/access_log/access_log.hpp"

namespace quorvanta::engine {

inline constexpr std::size_t kMaxPendingConnections = 5000;

class ConnectionTracker {
 public:
  using Entry = types::access_log::AccessConnectionEntryV3;
  using Config = types::access_log::AccessLogClientConfigV3;

  // Initial state: collection off, snapshots every 30 s, de-duplication 300 s.
  ConnectionTracker();

  // Queues newly found entries; the oldest are dropped beyond the bound.
  void push(std::vector<Entry> entries);
  // Every pending entry, oldest first; none remain.
  std::vector<Entry> take_pending();
  // Puts entries that could not be delivered back in front of the pending
  // ones, in their order, within the bound (the newest pending ones give way).
  void requeue(std::vector<Entry> entries);
  // Clears the per-session state.
  void reset_session();

  void apply_config(const Config& config);
  Config config() const;
  std::size_t pending_count() const;

 private:
  mutable std::mutex mutex_;
  Config config_;
  std::deque<Entry> pending_;
};

}  // namespace quorvanta::engine
