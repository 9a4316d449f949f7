/*
 * Checks that Notify wakes every task waiting at the moment of notification, keeps no notification
 * for later waiters, and that wait_unless returns at once when its condition already holds.
 */
#include "quorvanta/async/notify.hpp"

#include <gtest/gtest.h>

#include <asio/this_coro.hpp>

#include <atomic>
#include <chrono>

#include "quorvanta/async/task.hpp"
#include "quorvanta/async/time.hpp"
#include "quorvanta/test_support/run.hpp"

namespace quorvanta::async {
namespace {

using namespace std::chrono_literals;

asio::awaitable<void> wait_and_count(Notify& notify, std::atomic<int>& woken) {
  const bool woke = co_await notify.wait();
  if (woke) ++woken;
}

// Polls until n tasks are registered; notify_waiters wakes only current waiters, so notifying
// earlier would leave some asleep and wait_all would never finish.
asio::awaitable<void> wait_for_waiters(const Notify& notify, std::size_t n) {
  while (notify.waiting() < n) co_await sleep_for(1ms);
}

TEST(Notify, WakesEveryCurrentWaiter) {
  auto body = []() -> asio::awaitable<int> {
    Notify notify;
    std::atomic<int> woken{0};
    TaskGroup tasks(nullptr);
    auto ex = co_await asio::this_coro::executor;
    for (int i = 0; i < 5; ++i) tasks.spawn(ex, "waiter", wait_and_count(notify, woken));
    co_await wait_for_waiters(notify, 5);
    notify.notify_waiters();
    co_await tasks.wait_all();
    co_return woken.load();
  };
  EXPECT_EQ(test_support::run(body()), 5);
}

// A notification with nobody waiting is not kept for a later waiter.
TEST(Notify, IsNotStored) {
  auto body = []() -> asio::awaitable<bool> {
    Notify notify;
    notify.notify_waiters();
    // The earlier notification is lost, so the wait can only end by the 30ms limit, giving
    // TimedOut.
    auto r = co_await with_timeout(30ms, notify.wait());
    co_return !r.has_value();
  };
  EXPECT_TRUE(test_support::run(body()));
}

// wait_unless sees a state set before the wait began, so a latched flag plus
// notify_waiters never loses the wake-up.
TEST(Notify, WaitUnlessSeesLatchedState) {
  auto body = []() -> asio::awaitable<bool> {
    Notify notify;
    std::atomic<bool> closed{false};
    closed = true;
    notify.notify_waiters();
    auto is_closed = [&] { return closed.load(); };
    // The flag was set before the wait, so the predicate holds and the wait ends well before the
    // limit with true.
    auto r = co_await with_timeout(5s, notify.wait_unless(is_closed));
    co_return r.has_value() && *r;
  };
  EXPECT_TRUE(test_support::run(body()));
}

}  // namespace
}  // namespace quorvanta::async
