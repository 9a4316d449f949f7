#include "quorvanta/machine/delayed_tasks.hpp"

#include <exception>

#include "quorvanta/logging/log.hpp"

namespace quorvanta::machine {
namespace {
constexpr std::string_view kLogTarget = "quorvanta_client::utils::delayed_tasks";
}  // namespace

DelayedTaskRunner::DelayedTaskRunner(std::size_t workers) {
  if (workers == 0) workers = 1;
  workers_.reserve(workers);
  for (std::size_t i = 0; i < workers; ++i) workers_.emplace_back([this] { work(); });
}

DelayedTaskRunner::~DelayedTaskRunner() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& worker : workers_) worker.join();
}

void DelayedTaskRunner::run_later(std::chrono::milliseconds delay, std::function<void()> task) {
  if (!task) return;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    jobs_.push(Job{Clock::now() + delay, next_order_++, std::move(task)});
  }
  wake_.notify_one();
}

RunLater DelayedTaskRunner::handle() {
  return [this](std::chrono::milliseconds delay, std::function<void()> task) { run_later(delay, std::move(task)); };
}

bool DelayedTaskRunner::wait_idle(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return idle_.wait_for(lock, timeout, [this] { return jobs_.empty() && running_ == 0; });
}

void DelayedTaskRunner::work() {
  std::unique_lock lock(mutex_);
  while (true) {
    if (stopping_) break;
    if (jobs_.empty()) {
      wake_.wait(lock);
      continue;
    }
    const auto due = jobs_.top().due;
    if (Clock::now() < due) {
      wake_.wait_until(lock, due);
      continue;
    }
    // priority_queue::top is const: the task is copied out, then popped.
    std::function<void()> task = jobs_.top().task;
    jobs_.pop();
    ++running_;
    lock.unlock();
    try {
      task();
    } catch (const std::exception& error) {
      QV_LOG_ERROR(kLogTarget, "delayed task failed: {}", error.what());
    } catch (...) {
      QV_LOG_ERROR(kLogTarget, "delayed task failed");
    }
    task = nullptr;
    lock.lock();
    --running_;
    if (jobs_.empty() && running_ == 0) idle_.notify_all();
  }
  // Dropped tasks may hold the last reference to their owners: release them
  // on a worker, outside the lock.
  auto dropped = std::move(jobs_);
  jobs_ = {};
  lock.unlock();
}

}  // namespace quorvanta::machine
