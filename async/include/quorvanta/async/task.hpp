// Spawning tasks that have an owner. A task's end is always reported to
// whoever spawned it: a failure (an exception escaping the task, which means a
// bug, since expected failures travel as values) never disappears in a
// detached catch-and-print.
//
//   async::TaskGroup tasks([](std::string_view name, std::exception_ptr e) { ... });
//   tasks.spawn(executor, "reader", reader_loop());
//   tasks.spawn_restarting(executor, "loop", [] { return loop_run(); }, 1s, report);
//   co_await tasks.wait_all();
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quorvanta::async {

// Called exactly once when the task ends: nullptr when it returned, its
// exception when one escaped. Runs on the task's executor; must not throw.
using TaskDone = std::function<void(std::exception_ptr)>;

void spawn(const asio::any_io_executor& executor, asio::awaitable<void> task, TaskDone on_done);

// An owner of several tasks: learns of each failure by name, counts the tasks
// still running and lets a caller wait until all have ended.
class TaskGroup {
 public:
  using FailureHandler = std::function<void(std::string_view name, std::exception_ptr error)>;
  // One run of a long-lived task, made anew for each run. The run failed when
  // it returns a reason or an exception escapes it; a run that returns none
  // has ended for good.
  using LongLivedTask = std::function<asio::awaitable<std::optional<std::string>>()>;
  // Told of each failed run (the task's name and the reason) before the
  // restart; must not throw.
  using RestartReport = std::function<void(std::string_view name, std::string_view reason)>;

  explicit TaskGroup(FailureHandler on_failure);
  ~TaskGroup();
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  void spawn(const asio::any_io_executor& executor, std::string name, asio::awaitable<void> task);
  // Runs `make()` and, each time a run fails, reports it and runs it again
  // after `restart_delay`. Counts as one task of the group while it lives.
  void spawn_restarting(const asio::any_io_executor& executor, std::string name, LongLivedTask make,
                        std::chrono::milliseconds restart_delay, RestartReport report);
  std::size_t running() const;
  // Returns once no task of the group is running.
  asio::awaitable<void> wait_all() const;

 private:
  struct Core;
  std::shared_ptr<Core> core_;
};

// The loop of spawn_restarting, run in the calling task: `make()` again after
// `restart_delay` whenever a run fails, until a run ends without a failure.
// When the calling task is cancelled it ends as a run of it would (an
// escaping exception is passed on), without a restart.
asio::awaitable<void> run_restarting(std::string name, TaskGroup::LongLivedTask make,
                                     std::chrono::milliseconds restart_delay, TaskGroup::RestartReport report);

}  // namespace quorvanta::async
