// Running short blocking jobs later, on worker threads: the seam through
// which the machine side schedules work that must not run on the caller's
// thread (termination's waits and process-table reads).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <queue>
#include <thread>
#include <vector>

namespace quorvanta::machine {

// Runs `task` on some worker thread once `delay` has passed; returns at once.
// The engine may hand in one over its own runtime (a timer, then the blocking
// pool); DelayedTaskRunner below is a small one of our own.
using RunLater = std::function<void(std::chrono::milliseconds delay, std::function<void()> task)>;

class DelayedTaskRunner {
 public:
  explicit DelayedTaskRunner(std::size_t workers = 2);
  // Stops: tasks not yet started are dropped, running ones finish; joins.
  ~DelayedTaskRunner();
  DelayedTaskRunner(const DelayedTaskRunner&) = delete;
  DelayedTaskRunner& operator=(const DelayedTaskRunner&) = delete;

  void run_later(std::chrono::milliseconds delay, std::function<void()> task);
  // A RunLater that posts here; the runner must outlive every user of it.
  RunLater handle();
  // Waits until no task is pending or running; false when `timeout` passed
  // first.
  bool wait_idle(std::chrono::milliseconds timeout);

 private:
  using Clock = std::chrono::steady_clock;
  struct Job {
    Clock::time_point due;
    std::uint64_t order = 0;  // keeps jobs with the same due time in posting order
    std::function<void()> task;
  };
  struct Later {
    bool operator()(const Job& a, const Job& b) const { return a.due != b.due ? a.due > b.due : a.order > b.order; }
  };

  void work();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::priority_queue<Job, std::vector<Job>, Later> jobs_;
  std::uint64_t next_order_ = 0;
  std::size_t running_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace quorvanta::machine
