#include "quorvanta/async/task.hpp"

#include <gtest/gtest.h>

#include <asio/this_coro.hpp>

#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "quorvanta/async/time.hpp"
#include "quorvanta/test_support/run.hpp"

namespace quorvanta::async {
namespace {

using namespace std::chrono_literals;

asio::awaitable<void> ok_task() { co_await sleep_for(1ms); }
asio::awaitable<void> failing_task() {
  co_await sleep_for(1ms);
  throw std::runtime_error("invariant broken");
}

// The owner hears of every failure by name, and of nothing else.
TEST(TaskGroup, OwnerLearnsOfFailuresByName) {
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
    tasks.spawn(ex, "fine", ok_task());
    tasks.spawn(ex, "broken", failing_task());
    tasks.spawn(ex, "fine", ok_task());
    co_await tasks.wait_all();
    co_return tasks.running();
  };
  EXPECT_EQ(test_support::run(body()), 0u);
  EXPECT_EQ(failures, (std::vector<std::string>{"broken: invariant broken"}));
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
