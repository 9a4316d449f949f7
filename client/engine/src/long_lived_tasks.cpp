// The engine's long-lived tasks: run in the shared engine's task group and
// started again after a failure.
#include <exception>

#include "quorvanta/engine/shared_client.hpp"
#include "quorvanta/logging/log.hpp"

namespace quorvanta::engine {
namespace {

constexpr std::string_view kLongLivedTasksTarget = "quorvanta_client::models::client::tasks";

asio::awaitable<std::optional<std::string>> one_run(std::function<void(std::string_view)> hook, std::string name,
                                                    SharedClient::BodyFactory make_body) {
  if (hook) hook(name);
  co_await make_body();
  co_return std::nullopt;
}

}  // namespace

SharedClient::SharedClient(ClientEnvironment env)
    : client_(std::move(env)), tasks_([](std::string_view name, std::exception_ptr error) {
        // The restarting loop catches every run's failure; reaching here is a bug of that loop.
        if (error) QV_LOG_ERROR(kLongLivedTasksTarget, "{}: supervision ended by a failure", name);
      }) {}

async::TaskGroup::LongLivedTask SharedClient::long_lived(std::string name, BodyFactory make_body) const {
  return [hook = env().on_long_lived_run, name = std::move(name), make = std::move(make_body)] {
    return one_run(hook, name, make);
  };
}

async::TaskGroup::RestartReport SharedClient::restart_report() const {
  return [delay = env().timings.task_restart_delay](std::string_view name, std::string_view reason) {
    QV_LOG_ERROR(kLongLivedTasksTarget, "{} failed: {}; restarting in {} ms", name, reason, delay.count());
  };
}

bool SharedClient::keep_running(std::string name, BodyFactory make_body) {
  {
    std::lock_guard lock(kept_mutex_);
    if (!kept_.insert(name).second) return false;
  }
  auto run = long_lived(name, std::move(make_body));
  tasks_.spawn_restarting(env().executor, std::move(name), std::move(run), env().timings.task_restart_delay,
                          restart_report());
  return true;
}

}  // namespace quorvanta::engine
