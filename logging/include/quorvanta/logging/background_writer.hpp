// The non-blocking background writer: callers hand over finished lines and
// never wait for the disk. One thread of its own writes them in order. The
// queue is bounded; when it is full, the NEW line is dropped (and counted),
// never the caller blocked and never an older line evicted.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace quorvanta::logging {

// Where the background thread puts the lines. Called only from that thread.
class LineWriter {
 public:
  virtual ~LineWriter() = default;
  // Appends one line (without its newline). False when the line was lost to an
  // I/O error; the writer goes on with the next line.
  virtual bool write_line(std::string_view line) = 0;
  // Housekeeping (date roll-over checks, retention); called after every batch
  // and at least every maintenance interval while idle.
  virtual void maintain() {}
};

class BackgroundWriter {
 public:
  struct Options {
    std::size_t capacity = 128'000;  // lines accepted but not yet written
    std::chrono::milliseconds maintenance_interval{60'000};
  };

  BackgroundWriter(std::unique_ptr<LineWriter> out, Options options);
  explicit BackgroundWriter(std::unique_ptr<LineWriter> out) : BackgroundWriter(std::move(out), Options{}) {}
  // Writes what was accepted, then stops the thread.
  ~BackgroundWriter();
  BackgroundWriter(const BackgroundWriter&) = delete;
  BackgroundWriter& operator=(const BackgroundWriter&) = delete;

  // Never blocks on the disk. False when the queue is full or the writer has
  // shut down: the line is dropped.
  bool try_push(std::string line);
  // Waits until every accepted line has been handed to the LineWriter.
  void flush();
  // Writes what was accepted and stops the thread; later lines are dropped.
  // Idempotent.
  void shutdown();

  std::uint64_t dropped_lines() const { return dropped_.load(std::memory_order_relaxed); }
  std::uint64_t failed_writes() const { return failed_.load(std::memory_order_relaxed); }

 private:
  void run();

  std::unique_ptr<LineWriter> out_;
  const Options options_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable drained_;
  std::vector<std::string> queue_;
  std::size_t held_ = 0;  // accepted, not yet written (queued + the batch in hand)
  bool stop_ = false;
  bool finished_ = false;  // the thread has ended
  std::atomic<std::uint64_t> dropped_{0};
  std::atomic<std::uint64_t> failed_{0};
  std::mutex join_mutex_;
  std::thread thread_;
};

}  // namespace quorvanta::logging
