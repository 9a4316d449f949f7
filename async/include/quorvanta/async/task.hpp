// Spawning tasks that have an owner. A task's end is always reported to
// whoever spawned it: a failure (an exception escaping the task, which means a
// bug, since expected failures travel as values) never disappears in a
// detached catch-and-print.
//
//   async::TaskGroup tasks([](std::string_view name, std::exception_ptr e) { ... });
//   tasks.spawn(executor, "reader", reader_loop());
//   co_await tasks.wait_all();
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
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

  explicit TaskGroup(FailureHandler on_failure);
  ~TaskGroup();
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  void spawn(const asio::any_io_executor& executor, std::string name, asio::awaitable<void> task);
  std::size_t running() const;
  // Returns once no task of the group is running.
  asio::awaitable<void> wait_all() const;

 private:
  struct Core;
  std::shared_ptr<Core> core_;
};

}  // namespace quorvanta::async
