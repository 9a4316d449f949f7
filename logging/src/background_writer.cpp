/*
 * Callers' lines collect in queue_ under the mutex; the single thread swaps out the whole queue,
 * writes that batch without the lock and lowers held_ once per line. flush waits on drained_ for
 * held_ to reach zero or the thread to end, and shutdown sets stop_ and joins.
 */
#include "quorvanta/logging/background_writer.hpp"

#include <pthread.h>

namespace quorvanta::logging {

BackgroundWriter::BackgroundWriter(std::unique_ptr<LineWriter> out, Options options)
    : out_(std::move(out)), options_(options) {
  thread_ = std::thread([this] { run(); });
}

BackgroundWriter::~BackgroundWriter() { shutdown(); }

bool BackgroundWriter::try_push(std::string line) {
  {
    std::lock_guard lock(mutex_);
    if (stop_ || held_ >= options_.capacity) {
      dropped_.fetch_add(1, std::memory_order_relaxed);
      return false;
    }
    queue_.push_back(std::move(line));
    ++held_;
  }
  wake_.notify_one();
  return true;
}

void BackgroundWriter::flush() {
  std::unique_lock lock(mutex_);
  drained_.wait(lock, [this] { return held_ == 0 || finished_; });
}

void BackgroundWriter::shutdown() {
  // Serialises concurrent shutdown calls: one joins, later ones find the thread no longer
  // joinable.
  std::lock_guard join_lock(join_mutex_);
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
  drained_.notify_all();
}

void BackgroundWriter::run() {
  pthread_setname_np(pthread_self(), "qv-log-writer");
  std::vector<std::string> batch;
  std::unique_lock lock(mutex_);
  while (true) {
    // Times out after the maintenance interval, so an idle writer still calls maintain().
    wake_.wait_for(lock, options_.maintenance_interval, [this] { return stop_ || !queue_.empty(); });
    if (queue_.empty()) {
      // stop_ is obeyed only once the queue is empty, so lines accepted before shutdown are still
      // written.
      if (stop_) break;
      lock.unlock();
      out_->maintain();
      lock.lock();
      continue;
    }
    batch.swap(queue_);
    lock.unlock();
    for (auto& line : batch) {
      if (!out_->write_line(line)) failed_.fetch_add(1, std::memory_order_relaxed);
      {
        std::lock_guard held_lock(mutex_);
        // held_ counts the batch in hand, so try_push's capacity check includes lines being
        // written.
        --held_;
      }
    }
    batch.clear();
    out_->maintain();
    lock.lock();
    if (held_ == 0) drained_.notify_all();
  }
  finished_ = true;
  drained_.notify_all();
}

}  // namespace quorvanta::logging
