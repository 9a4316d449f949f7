#include "quorvanta/async/task.hpp"

#include <asio/co_spawn.hpp>

#include <atomic>
#include <utility>

#include "quorvanta/async/notify.hpp"

namespace quorvanta::async {

void spawn(const asio::any_io_executor& executor, asio::awaitable<void> task, TaskDone on_done) {
  asio::co_spawn(executor, std::move(task),
                 [done = std::move(on_done)](std::exception_ptr error) { if (done) done(error); });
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
  core_->running.fetch_add(1);
  async::spawn(executor, std::move(task), [core = core_, name = std::move(name)](std::exception_ptr error) {
    if (error && core->on_failure) core->on_failure(name, error);
    if (core->running.fetch_sub(1) == 1) core->idle.notify_waiters();
  });
}

std::size_t TaskGroup::running() const { return core_->running.load(); }

asio::awaitable<void> TaskGroup::wait_all() const {
  auto core = core_;
  auto none_running = [core] { return core->running.load() == 0; };
  while (!none_running()) co_await core->idle.wait_unless(none_running);
}

}  // namespace quorvanta::async
