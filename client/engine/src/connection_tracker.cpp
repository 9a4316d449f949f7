#include "quorvanta/engine/connection_tracker.hpp"

#include <algorithm>
#include <atomic>

#include "quorvanta/async/runtime.hpp"
#include "quorvanta/async/task.hpp"
#include "quorvanta/async/time.hpp"
#include "quorvanta/logging/log.hpp"

namespace quorvanta::engine {
namespace {

constexpr const char* kConnectionTrackerTarget = "quorvanta_client::models::client::access_log";

// This platform keeps no resolver cache a program can read: domains stay
// empty, and the first attempt says so once per process.
std::vector<std::pair<std::string, std::string>> read_resolver_names() {
  static std::atomic<bool> warned{false};
  if (!warned.exchange(true)) {
    QV_LOG_WARN(kConnectionTrackerTarget,
                "access log: domain capture is on, but this platform exposes no readable DNS resolver cache. "
                "Destinations will be recorded without domains.");
  }
  return {};
}

std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_sub_overflow(a, b, &out)) return b < 0 ? INT64_MAX : INT64_MIN;
  return out;
}

}  // namespace

void DnsCache::apply(const std::vector<std::pair<std::string, std::string>>& pairs, std::int64_t now) {
  for (const auto& [domain, address] : pairs) {
    if (domain.empty()) continue;
    const auto key = machine::canonical_ip(address);
    if (key) entries_.insert_or_assign(*key, Attribution{domain, now});
  }
  std::erase_if(entries_, [now](const auto& e) { return saturating_sub(now, e.second.seen_at) > kDomainAttributionLife; });
  if (entries_.size() <= kMaxDomainAttributions) return;
  std::vector<std::pair<std::int64_t, std::string>> order;
  for (const auto& [address, attribution] : entries_) order.emplace_back(attribution.seen_at, address);
  std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (std::size_t i = 0; i < order.size() - kMaxDomainAttributions; ++i) entries_.erase(order[i].second);
}

std::optional<std::string> DnsCache::lookup(const std::string& address, std::int64_t now) const {
  const auto key = machine::canonical_ip(address);
  if (!key) return std::nullopt;
  const auto it = entries_.find(*key);
  if (it == entries_.end() || saturating_sub(now, it->second.seen_at) > kDomainAttributionLife) return std::nullopt;
  return it->second.domain;
}

// The snapshot task: one pass per interval while its generation is current.
struct SnapshotLoop {
  static void start(const std::shared_ptr<ConnectionTracker>& tracker, std::uint64_t generation) {
    std::weak_ptr<ConnectionTracker> weak = tracker;
    async::spawn(tracker->runner_.executor, run(tracker, generation), [weak, generation](std::exception_ptr error) {
      if (error) QV_LOG_ERROR(kConnectionTrackerTarget, "access log snapshot task failed");
      const auto owner = weak.lock();
      if (!owner) return;
      std::lock_guard lock(owner->mutex_);
      if (owner->task_generation_ == generation) owner->task_running_ = false;
    });
  }

  static asio::awaitable<void> run(std::shared_ptr<ConnectionTracker> tracker, std::uint64_t generation) {
    const ConnectionTracker::Runner& runner = tracker->runner_;
    for (;;) {
      const ConnectionTracker::PassSettings settings = tracker->pass_settings(generation);
      if (!settings.collect) co_return;
      const bool slept = co_await async::sleep_for(runner.second * settings.interval);
      if (!slept) co_return;
      std::vector<std::pair<std::string, std::string>> pairs;
      if (settings.resolve_domains) pairs = read_resolver_names();
      std::function<std::optional<machine::ConnectionSnapshot>()> read = [snap = runner.snapshot,
                                                                           resolve = settings.resolve_processes] {
        try {
          return std::optional<machine::ConnectionSnapshot>(snap(resolve));
        } catch (...) {
          return std::optional<machine::ConnectionSnapshot>();  // the pass is dropped
        }
      };
      const std::optional<machine::ConnectionSnapshot> snapshot =
          co_await async::run_blocking_on(runner.blocking_executor, read);
      if (!snapshot) continue;
      if (tracker->pass_settings(generation).collect) {
        if (!tracker->record(*snapshot, pairs, runner.now_unix())) co_return;
      } else {
        co_return;
      }
    }
  }
};

ConnectionTracker::ConnectionTracker() : config_{false, 30, 300, false, false} {}

ConnectionTracker::ConnectionTracker(Runner runner) : ConnectionTracker() { runner_ = std::move(runner); }

void ConnectionTracker::push(std::vector<Entry> entries) {
  std::lock_guard lock(mutex_);
  for (auto& entry : entries) pending_.push_back(std::move(entry));
  while (pending_.size() > kMaxPendingConnections) pending_.pop_front();
}

std::vector<ConnectionTracker::Entry> ConnectionTracker::take_pending() {
  std::lock_guard lock(mutex_);
  std::vector<Entry> out(std::make_move_iterator(pending_.begin()), std::make_move_iterator(pending_.end()));
  pending_.clear();
  return out;
}

void ConnectionTracker::requeue(std::vector<Entry> entries) {
  std::lock_guard lock(mutex_);
  if (entries.size() > kMaxPendingConnections) entries.resize(kMaxPendingConnections);
  while (pending_.size() + entries.size() > kMaxPendingConnections) pending_.pop_back();
  pending_.insert(pending_.begin(), std::make_move_iterator(entries.begin()), std::make_move_iterator(entries.end()));
}

void ConnectionTracker::reset_session() {
  std::lock_guard lock(mutex_);
  pending_.clear();
  dedup_.clear();
  dns_.clear();
}

void ConnectionTracker::apply_config(const Config& config) {
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(mutex_);
    config_ = config;
    if (!config.collect_connections) {
      ++task_generation_;  // a running task ends at its next step
      task_running_ = false;
      dedup_.clear();
      pending_.clear();
      dns_.clear();
      return;
    }
    if (!config.resolve_domains) dns_.clear();
    if (task_running_ || !runner_.snapshot || !runner_.executor) return;
    task_running_ = true;
    generation = ++task_generation_;
  }
  // Started without the mutex: the task may begin at once on this thread.
  SnapshotLoop::start(shared_from_this(), generation);
}

ConnectionTracker::PassSettings ConnectionTracker::pass_settings(std::uint64_t generation) const {
  std::lock_guard lock(mutex_);
  if (generation != task_generation_ || !config_.collect_connections) return {};
  return {true, std::max<std::uint32_t>(config_.snapshot_interval_secs, 1), config_.resolve_domains,
          config_.resolve_processes};
}

bool ConnectionTracker::record(const machine::ConnectionSnapshot& snapshot,
                               const std::vector<std::pair<std::string, std::string>>& domain_pairs,
                               std::int64_t now) {
  std::lock_guard lock(mutex_);
  if (!config_.collect_connections) return false;
  const bool domains = config_.resolve_domains;
  if (domains) dns_.apply(domain_pairs, now);
  for (const auto& c : snapshot.candidates) {
    DedupKey key{c.protocol, c.remote_ip, c.remote_port};
    const auto it = dedup_.find(key);
    if (it != dedup_.end() && saturating_sub(now, it->second) < static_cast<std::int64_t>(config_.dedup_window_secs)) {
      continue;
    }
    dedup_.insert_or_assign(std::move(key), now);
    Entry entry;
    entry.observed_at = now;
    entry.protocol = c.protocol;
    entry.remote_ip = c.remote_ip;
    entry.remote_port = c.remote_port;
    entry.local_port = c.local_port;
    if (domains) entry.domain = dns_.lookup(c.remote_ip, now).value_or("");
    if (c.pid) {
      const auto name = snapshot.process_names.find(*c.pid);
      if (name != snapshot.process_names.end()) entry.process = machine::sanitize_process_name(name->second);
    }
    pending_.push_back(std::move(entry));
  }
  evict_oldest_dedup(dedup_, kMaxDedupKeys);
  while (pending_.size() > kMaxPendingConnections) pending_.pop_front();
  return true;
}

void ConnectionTracker::evict_oldest_dedup(std::map<DedupKey, std::int64_t>& map, std::size_t limit) {
  if (map.size() <= limit) return;
  std::vector<std::pair<std::int64_t, const DedupKey*>> order;
  order.reserve(map.size());
  for (const auto& [key, seen] : map) order.emplace_back(seen, &key);
  std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<DedupKey> doomed;
  for (std::size_t i = 0; i < map.size() - limit; ++i) doomed.push_back(*order[i].second);
  for (const auto& key : doomed) map.erase(key);
}

ConnectionTracker::Config ConnectionTracker::config() const {
  std::lock_guard lock(mutex_);
  return config_;
}

std::size_t ConnectionTracker::pending_count() const {
  std::lock_guard lock(mutex_);
  return pending_.size();
}

bool ConnectionTracker::snapshot_task_running() const {
  std::lock_guard lock(mutex_);
  return task_running_;
}

}  // namespace quorvanta::engine
