#include "quorvanta/async/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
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

// A callable that owns memory is moved to the pool, run there once and
// destroyed once: a second destruction of its captures shows under
// AddressSanitizer, and a copy left behind shows in the owner's count.
TEST(Runtime, RunBlockingRunsACallableThatOwnsMemoryOnce) {
  Runtime runtime(RuntimeOptions{2, 2});
  auto owner = std::make_shared<int>(7);
  auto body = [](Runtime& rt, std::shared_ptr<int> held) -> asio::awaitable<std::string> {
    auto runs = std::make_shared<std::atomic<int>>(0);
    auto work = [text = std::string(64, 'q'), held, runs] {
      runs->fetch_add(1);
      return text + std::to_string(*held);
    };
    const std::string first = co_await rt.run_blocking(std::move(work));
    auto more = [text = std::string(64, 'r'), held, runs] {
      runs->fetch_add(1);
      return text.substr(0, 2);
    };
    const std::string second = co_await run_blocking_on(rt.blocking_executor(), std::move(more));
    held.reset();
    co_return first.substr(62) + "/" + second + "/" + std::to_string(runs->load());
  };
  EXPECT_EQ(test_support::run_on(runtime, body(runtime, owner)), "qq7/rr/2");
  EXPECT_EQ(owner.use_count(), 1);
}

}  // namespace
}  // namespace quorvanta::async
