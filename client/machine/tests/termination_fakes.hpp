// What the termination tests share: a scripted window list and a scheduler
// that runs the delayed tasks on the test's thread, in virtual time.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>
#include <vector>

#include "quorvanta/machine/delayed_tasks.hpp"
#include "quorvanta/platform/desktop_windows.hpp"

namespace quorvanta::machine::testing {

class FakeDesktopWindows final : public platform::DesktopWindows {
 public:
  void set(std::vector<platform::DesktopWindow> windows) {
    std::lock_guard lock(mutex_);
    windows_ = std::move(windows);
  }
  void set_active(std::optional<platform::DesktopWindow> window) {
    std::lock_guard lock(mutex_);
    active_ = std::move(window);
  }
  void fail(bool failing) {
    std::lock_guard lock(mutex_);
    failing_ = failing;
  }

  Expected<std::vector<platform::DesktopWindow>, std::string> list_windows() override {
    std::lock_guard lock(mutex_);
    if (failing_) return unexpected(std::string("cannot open display"));
    return windows_;
  }
  Expected<std::optional<platform::DesktopWindow>, std::string> active_window() override {
    std::lock_guard lock(mutex_);
    if (failing_) return unexpected(std::string("cannot open display"));
    return active_;
  }
  std::optional<platform::AppIcon> app_icon(const platform::DesktopWindow&) override { return std::nullopt; }

 private:
  std::mutex mutex_;
  std::vector<platform::DesktopWindow> windows_;
  std::optional<platform::DesktopWindow> active_;
  bool failing_ = false;
};

inline platform::DesktopWindow window(std::uint32_t pid, std::string app_name) {
  platform::DesktopWindow w;
  w.id = pid * 16U;
  w.pid = pid;
  w.app_name = std::move(app_name);
  w.title = w.app_name;
  return w;
}

// Tasks run when the test says, in order of their due time.
class ManualScheduler {
 public:
  RunLater handle() {
    return [this](std::chrono::milliseconds delay, std::function<void()> task) {
      jobs_.push_back(Job{now_ + delay, next_++, delay, std::move(task)});
    };
  }
  // Runs every task due up to `until` (tasks they post included).
  void run_until(std::chrono::milliseconds until) {
    while (run_one(until)) {
    }
    now_ = std::max(now_, until);
  }
  // Runs every task, however late it is due.
  void run_all() {
    while (run_one(std::chrono::milliseconds::max())) {
    }
  }
  // Runs the one earliest task.
  void run_next() { run_one(std::chrono::milliseconds::max()); }
  std::size_t pending() const { return jobs_.size(); }
  // The delay each task that ran was posted with, in running order.
  const std::vector<std::chrono::milliseconds>& delays() const { return delays_; }

 private:
  bool run_one(std::chrono::milliseconds until) {
    const auto next = std::min_element(jobs_.begin(), jobs_.end(), [](const Job& a, const Job& b) {
      return a.due != b.due ? a.due < b.due : a.order < b.order;
    });
    if (next == jobs_.end() || next->due > until) return false;
    Job job = std::move(*next);
    jobs_.erase(next);
    now_ = job.due;
    delays_.push_back(job.delay);
    job.task();
    return true;
  }

  struct Job {
    std::chrono::milliseconds due;
    std::uint64_t order;
    std::chrono::milliseconds delay;
    std::function<void()> task;
  };
  std::vector<Job> jobs_;
  std::chrono::milliseconds now_{0};
  std::uint64_t next_ = 0;
  std::vector<std::chrono::milliseconds> delays_;
};

}  // namespace quorvanta::machine::testing
