// The access-log state the heartbeat and the command processing share: the
// configuration the server sent, the connection entries waiting to be sent
// (at most 5000, oldest first), the de-duplication map (at most 4096 keys)
// and the domain attributions (at most 8192). While collection is on, a
// snapshot task reads the machine's public destinations once per interval
// and records those not recorded within the de-duplication window.
//
// One plain mutex guards it all and is held only for in-memory work, never
// across a sleep, a blocking read or a send; the tracker never takes the
// engine lock (callers may hold it: engine lock first).
#pragma once

#include <asio/any_io_executor.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "quorvanta/machine/access_log.hpp"
#include "quorvanta/types/access_log/access_log.hpp"

namespace quorvanta::engine {

inline constexpr std::size_t kMaxPendingConnections = 5000;
inline constexpr std::size_t kMaxDedupKeys = 4096;
inline constexpr std::size_t kMaxDomainAttributions = 8192;
inline constexpr std::int64_t kDomainAttributionLife = 21'600;

// Which domain an address was last seen resolved for.
class DnsCache {
 public:
  // Pairs of (domain, address): each non-empty domain becomes its address's
  // attribution at `now`; then attributions older than 6 h go, and beyond
  // 8192 the oldest.
  void apply(const std::vector<std::pair<std::string, std::string>>& pairs, std::int64_t now);
  std::optional<std::string> lookup(const std::string& address, std::int64_t now) const;
  void clear() { entries_.clear(); }
  std::size_t size() const { return entries_.size(); }

 private:
  struct Attribution {
    std::string domain;
    std::int64_t seen_at = 0;
  };
  std::map<std::string, Attribution> entries_;  // by the address's standard text
};

class ConnectionTracker : public std::enable_shared_from_this<ConnectionTracker> {
 public:
  using Entry = types::access_log::AccessConnectionEntryV3;
  using Config = types::access_log::AccessLogClientConfigV3;
  using DedupKey = std::tuple<std::string, std::string, std::uint16_t>;  // protocol, remote ip, remote port

  // What the snapshot task runs on. Without a snapshot reader no task starts.
  struct Runner {
    asio::any_io_executor executor;
    asio::any_io_executor blocking_executor;
    std::function<machine::ConnectionSnapshot(bool resolve_processes)> snapshot;
    std::function<std::int64_t()> now_unix;
    std::chrono::milliseconds second{1000};  // one second of the snapshot interval
  };

  // Initial state: collection off, snapshots every 30 s, de-duplication 300 s.
  ConnectionTracker();
  explicit ConnectionTracker(Runner runner);

  // Queues newly found entries; the oldest are dropped beyond the bound.
  void push(std::vector<Entry> entries);
  // Every pending entry, oldest first; none remain.
  std::vector<Entry> take_pending();
  // Puts entries that could not be delivered back in front of the pending
  // ones, in their order, within the bound (the newest pending ones give way).
  void requeue(std::vector<Entry> entries);
  // Empties the de-duplication map, the pending entries and the domain cache.
  void reset_session();

  // Collection off stops the task and empties the state above; on starts the
  // task when none runs (a running one reads the new values at its next pass).
  void apply_config(const Config& config);
  Config config() const;
  std::size_t pending_count() const;
  bool snapshot_task_running() const;

  // One snapshot's bookkeeping at `now`: the domain pairs when domains are
  // resolved, then each candidate outside its window becomes an entry.
  // False when collection was switched off meanwhile (nothing recorded).
  bool record(const machine::ConnectionSnapshot& snapshot,
              const std::vector<std::pair<std::string, std::string>>& domain_pairs, std::int64_t now);

  // Keeps the `limit` most recently recorded keys (oldest first out; equal
  // times in key order).
  static void evict_oldest_dedup(std::map<DedupKey, std::int64_t>& map, std::size_t limit);

 private:
  struct PassSettings {
    bool collect = false;
    std::uint32_t interval = 1;
    bool resolve_domains = false;
    bool resolve_processes = false;
  };
  PassSettings pass_settings(std::uint64_t generation) const;
  friend struct SnapshotLoop;

  Runner runner_;
  mutable std::mutex mutex_;
  Config config_;
  std::deque<Entry> pending_;
  std::map<DedupKey, std::int64_t> dedup_;
  DnsCache dns_;
  // The running task's generation; a task whose generation is no longer
  // current ends at its next step.
  std::uint64_t task_generation_ = 0;
  bool task_running_ = false;
};

}  // namespace quorvanta::engine
