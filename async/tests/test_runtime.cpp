#include "quorvanta/async/runtime.hpp"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <thread>

#include "quorvanta/test_support/run.hpp"

namespace quorvanta::async {
namespace {

TEST(Runtime, RunsTheRequestedNumberOfWorkers) {
  Runtime runtime(RuntimeOptions{3, 2});
  EXPECT_EQ(runtime.worker_count(), 3u);
  Runtime defaulted;
  EXPECT_GE(defaulted.worker_count(), 2u);
}

// Blocking work runs off the worker threads and its result (or its
// exception) comes back to the awaiting task.
TEST(Runtime, RunBlockingUsesThePoolAndReturnsTheResult) {
  Runtime runtime(RuntimeOptions{2, 2});
  auto body = [](Runtime& rt) -> asio::awaitable<bool> {
    const auto caller = std::this_thread::get_id();
    const auto worker = co_await rt.run_blocking([] { return std::this_thread::get_id(); });
    const auto value = co_await rt.run_blocking([] { return 41 + 1; });
    co_await rt.run_blocking([] {});
    bool threw = false;
    try {
      co_await rt.run_blocking([]() -> int { throw std::runtime_error("disk gone"); });
    } catch (const std::runtime_error&) {
      threw = true;
    }
    co_return worker != caller && value == 42 && threw;
  };
  EXPECT_TRUE(test_support::run_on(runtime, body(runtime)));
}

}  // namespace
}  // namespace quorvanta::async
