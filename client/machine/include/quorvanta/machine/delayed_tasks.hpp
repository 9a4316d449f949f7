// A small pool of worker threads that runs jobs once their delay has passed:
// one RunLater for the machine side's short blocking work.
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

#include "quorvanta/machine/run_later.hpp"

namespace quorvanta::machine {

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
