#include "quorvanta/engine/connection_tracker.hpp"

namespace quorvanta::engine {

ConnectionTracker::ConnectionTracker() : config_{false, 30, 300, false, false} {}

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
}

void ConnectionTracker::apply_config(const Config& config) {
  std::lock_guard lock(mutex_);
  config_ = config;
  if (!config.collect_connections) pending_.clear();
}

ConnectionTracker::Config ConnectionTracker::config() const {
  std::lock_guard lock(mutex_);
  return config_;
}

std::size_t ConnectionTracker::pending_count() const {
  std::lock_guard lock(mutex_);
  return pending_.size();
}

}  // namespace quorvanta::engine
