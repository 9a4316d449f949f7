/*
 * Starts coroutines with a completion callback and tracks groups of them. A TaskGroup counts its
 * running tasks in a Core shared with every completion handler, reports escaping exceptions by
 * task name, and lets a caller wait until the count reaches zero. run_restarting wraps a
 * long-lived task so that a failed run is reported and retried after a delay.
 */
#include "quorvanta/async/task.hpp"

#include <asio/co_spawn.hpp>
#include <asio/this_coro.hpp>
#include <atomic>
#include <utility>

#include "quorvanta/async/notify.hpp"
#include "quorvanta/async/time.hpp"

namespace quorvanta::async {

void spawn(const asio::any_io_executor& executor, asio::awaitable<void> task, TaskDone on_done) {
  asio::co_spawn(executor, std::move(task), [done = std::move(on_done)](std::exception_ptr error) {
    // error is null when the task finished normally; an empty callback is skipped.
    if (done) done(error);
  });
}

struct TaskGroup::Core {
  FailureHandler on_failure;
  std::atomic<std::size_t> running{0};
  Notify idle;
};

TaskGroup::TaskGroup(FailureHandler on_failure) : core_(std::make_shared<Core>()) {
  core_->on_failure = std::move(on_failure);
}

TaskGroup::~TaskGroup() = default;

void TaskGroup::spawn(const asio::any_io_executor& executor, std::string name, asio::awaitable<void> task) {
  // Counted before the task is started, so its completion's decrement always follows this
  // increment.
  core_->running.fetch_add(1);
  async::spawn(executor, std::move(task), [core = core_, name = std::move(name)](std::exception_ptr error) {
    if (error && core->on_failure) core->on_failure(name, error);
    // fetch_sub returns the previous count, so 1 means this was the last task and idle waiters are
    // woken.
    if (core->running.fetch_sub(1) == 1) core->idle.notify_waiters();
  });
}

namespace {

// The text of an escaped exception.
std::string describe(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return std::string("exception: ") + e.what();
  } catch (...) {
    return "exception of an unknown type";
  }
}

}  // namespace

asio::awaitable<void> run_restarting(std::string name, TaskGroup::LongLivedTask make,
                                     std::chrono::milliseconds restart_delay, TaskGroup::RestartReport report) {
  // Each pass runs one fresh task from make: nullopt ends the loop, while a returned reason or an
  // escaped exception is reported and retried after restart_delay. Trace: throw, then "no socket",
  // then nullopt gives two reports and two delays.
  for (;;) {
    std::optional<std::string> failure;
    std::exception_ptr escaped;
    try {
      failure = co_await make();
    } catch (...) {
      escaped = std::current_exception();
    }
    // A cancelled caller ends here, as it would without the restarts.
    const auto state = co_await asio::this_coro::cancellation_state;
    if (state.cancelled() != asio::cancellation_type::none) {
      if (escaped) std::rethrow_exception(escaped);
      co_return;
    }
    if (escaped) failure = describe(escaped);
    if (!failure) co_return;
    if (report) report(name, *failure);
    const bool slept = co_await sleep_for(restart_delay);
    if (!slept) co_return;
  }
}

void TaskGroup::spawn_restarting(const asio::any_io_executor& executor, std::string name, LongLivedTask make,
                                 std::chrono::milliseconds restart_delay, RestartReport report) {
  std::string task_name = name;
  spawn(executor, std::move(task_name),
        run_restarting(std::move(name), std::move(make), restart_delay, std::move(report)));
}

std::size_t TaskGroup::running() const {
  return core_->running.load();
}

asio::awaitable<void> TaskGroup::wait_all() const {
  auto core = core_;
  auto none_running = [core] { return core->running.load() == 0; };
  while (!none_running()) co_await core->idle.wait_unless(none_running);
}

}  // namespace quorvanta::async
