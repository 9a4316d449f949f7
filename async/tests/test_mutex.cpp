#include "quorvanta/async/mutex.hpp"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include <chrono>
#include <vector>

#include "quorvanta/async/task.hpp"
#include "quorvanta/async/time.hpp"
#include "quorvanta/test_support/run.hpp"

namespace quorvanta::async {
namespace {

using namespace std::chrono_literals;

asio::awaitable<void> increment_holding_lock(AsyncMutex& mutex, int& counter) {
  for (int k = 0; k < 20; ++k) {
    auto guard = co_await mutex.lock();
    const int seen = counter;
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    counter = seen + 1;
  }
}

// Many tasks on several threads each hold the lock across suspensions; a
// plain counter read before and written after the suspension must not lose
// any increment.
TEST(AsyncMutex, ExcludesAcrossAwaitsOnManyThreads) {
  auto body = []() -> asio::awaitable<int> {
    AsyncMutex mutex;
    int counter = 0;
    TaskGroup tasks([](std::string_view, std::exception_ptr) { ADD_FAILURE() << "task failed"; });
    auto ex = co_await asio::this_coro::executor;
    for (int i = 0; i < 64; ++i) {
      tasks.spawn(ex, "inc", increment_holding_lock(mutex, counter));
    }
    co_await tasks.wait_all();
    co_return counter;
  };
  EXPECT_EQ(test_support::run(body(), 4), 64 * 20);
}

// Waiters are granted the lock in the order they asked for it, even when the
// holder keeps releasing and a newcomer could grab it in between.
TEST(AsyncMutex, GrantsFirstComeFirstServed) {
  asio::io_context io;
  AsyncMutex mutex;
  std::vector<int> order;
  auto first = mutex.try_lock();
  ASSERT_TRUE(first.has_value());
  for (int i = 0; i < 10; ++i) {
    asio::co_spawn(io, [&, i]() -> asio::awaitable<void> {
      auto guard = co_await mutex.lock();
      order.push_back(i);
      co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    }, asio::detached);
  }
  io.run_for(50ms);  // all ten are queued now
  io.restart();
  first.reset();
  // A newcomer that tries while the queue is served must not jump it.
  auto newcomer = mutex.try_lock();
  EXPECT_FALSE(newcomer.has_value());
  io.run();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  auto after = mutex.try_lock();
  EXPECT_TRUE(after.has_value());
}

// A lock wait that loses a time limit gives up its place; the lock is neither
// granted to it later nor leaked.
TEST(AsyncMutex, CancelledWaitLeavesTheQueue) {
  auto body = []() -> asio::awaitable<bool> {
    AsyncMutex mutex;
    auto held = co_await mutex.lock();
    auto timed = co_await with_timeout(20ms, mutex.lock());
    if (timed.has_value()) co_return false;
    held.unlock();
    auto again = co_await with_timeout(1s, mutex.lock());
    co_return again.has_value() && again->owns_lock();
  };
  EXPECT_TRUE(test_support::run(body()));
}

TEST(AsyncMutex, GuardReleasesOnceWhenMovedAndDestroyed) {
  AsyncMutex mutex;
  {
    auto g = mutex.try_lock();
    ASSERT_TRUE(g);
    MutexGuard moved = std::move(*g);
    EXPECT_TRUE(moved.owns_lock());
    auto second = mutex.try_lock();
    EXPECT_FALSE(second.has_value());
  }
  auto again = mutex.try_lock();
  EXPECT_TRUE(again.has_value());
}

}  // namespace
}  // namespace quorvanta::async
