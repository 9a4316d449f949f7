/*
 * Checks that a TaskGroup reports only failed tasks by name, that spawn_restarting reruns a
 * failing long-lived task after its delay until a run succeeds, and that spawn reports a normal
 * finish as a null exception.
 */
#include <gtest/gtest.h>

#include <asio/this_coro.hpp>
#include <chrono>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "quorvanta/async/task.hpp"
#include "quorvanta/async/time.hpp"
#include "quorvanta/test_support/run.hpp"

namespace quorvanta::async {
namespace {

using namespace std::chrono_literals;

asio::awaitable<void> ok_task() {
  co_await sleep_for(1ms);
}
asio::awaitable<void> failing_task() {
  co_await sleep_for(1ms);
  throw std::runtime_error("invariant broken");
}

// The owner hears of every failure by name, and of nothing else.
TEST(TaskGroup, OwnerLearnsOfFailuresByName) {
  // The failure handler is called from task completions, so the vector is filled under a lock.
  std::mutex m;
  std::vector<std::string> failures;
  auto body = [&]() -> asio::awaitable<std::size_t> {
    TaskGroup tasks([&](std::string_view name, std::exception_ptr error) {
      std::string what;
      try {
        std::rethrow_exception(error);
      } catch (const std::exception& e) {
        what = e.what();
      }
      std::lock_guard lock(m);
      failures.push_back(std::string(name) + ": " + what);
    });
    auto ex = co_await asio::this_coro::executor;
    // Two tasks share the name fine; names label reports and need not be unique.
    tasks.spawn(ex, "fine", ok_task());
    tasks.spawn(ex, "broken", failing_task());
    tasks.spawn(ex, "fine", ok_task());
    co_await tasks.wait_all();
    co_return tasks.running();
  };
  EXPECT_EQ(test_support::run(body()), 0u);
  EXPECT_EQ(failures, (std::vector<std::string>{"broken: invariant broken"}));
}

// A long-lived task that fails is reported and run again, whether it throws
// or returns a reason, until a run ends without one.
TEST(TaskGroup, RestartsAFailedLongLivedTaskAfterTheDelay) {
  std::vector<std::string> reports;
  int runs = 0;
  auto body = [&]() -> asio::awaitable<std::size_t> {
    TaskGroup tasks(nullptr);
    auto ex = co_await asio::this_coro::executor;
    // The shared runs counter picks each run's outcome: the first throws, the second returns a
    // reason, the third returns nullopt and ends the loop.
    auto run = [&runs]() -> asio::awaitable<std::optional<std::string>> {
      ++runs;
      co_await sleep_for(1ms);
      if (runs == 1) throw std::runtime_error("broken");
      if (runs == 2) co_return std::string("no socket");
      co_return std::nullopt;
    };
    tasks.spawn_restarting(ex, "listener", run, 5ms, [&](std::string_view name, std::string_view reason) {
      reports.push_back(std::string(name) + ": " + std::string(reason));
    });
    co_await tasks.wait_all();
    co_return tasks.running();
  };
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(test_support::run(body()), 0u);
  // Runs 1 and 2 fail, so two 5ms restart delays, at least 10ms, pass before run 3 ends.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 10ms);  // two waits of the restart delay
  EXPECT_EQ(runs, 3);
  // The thrown error is reported through describe, hence the "exception: " prefix; the returned
  // reason is passed as is.
  EXPECT_EQ(reports, (std::vector<std::string>{"listener: exception: broken", "listener: no socket"}));
}

TEST(Spawn, ReportsSuccessAsNull) {
  auto body = []() -> asio::awaitable<bool> {
    auto done_result = std::pair<bool, bool>{false, false};  // no structured bindings in coroutines (g++ 12)
    auto done = std::move(done_result.first);
    auto result = std::move(done_result.second);
    spawn(co_await asio::this_coro::executor, ok_task(), [&](std::exception_ptr e) {
      done = true;
      result = (e == nullptr);
    });
    while (!done) co_await sleep_for(1ms);
    co_return result;
  };
  EXPECT_TRUE(test_support::run(body(), 1));
}

}  // namespace
}  // namespace quorvanta::async
