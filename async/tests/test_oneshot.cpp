#include "quorvanta/async/oneshot.hpp"

#include <gtest/gtest.h>

#include <asio/this_coro.hpp>

#include <chrono>
#include <string>

#include "quorvanta/async/task.hpp"
#include "quorvanta/async/time.hpp"
#include "quorvanta/test_support/run.hpp"

namespace quorvanta::async {
namespace {

using namespace std::chrono_literals;

TEST(Oneshot, DeliversValueSentBeforeOrAfterTheWait) {
  auto body = []() -> asio::awaitable<bool> {
    auto tx1_rx1 = make_oneshot<std::string>();  // no structured bindings in coroutines (g++ 12)
    auto tx1 = std::move(tx1_rx1.first);
    auto rx1 = std::move(tx1_rx1.second);
    EXPECT_TRUE(tx1.send("early"));
    auto early = co_await rx1.receive();

    auto tx2_rx2 = make_oneshot<std::string>();  // no structured bindings in coroutines (g++ 12)
    auto tx2 = std::move(tx2_rx2.first);
    auto rx2 = std::move(tx2_rx2.second);
    TaskGroup tasks(nullptr);
    tasks.spawn(co_await asio::this_coro::executor, "late",
                [](OneshotSender<std::string> tx) -> asio::awaitable<void> {
                  co_await sleep_for(10ms);
                  tx.send("late");
                }(std::move(tx2)));
    auto late = co_await rx2.receive();
    co_await tasks.wait_all();
    co_return early.has_value() && *early == "early" && late.has_value() && *late == "late";
  };
  EXPECT_TRUE(test_support::run(body()));
}

// A sender that goes away unused wakes the waiting receiver at once.
TEST(Oneshot, DroppedSenderWakesReceiver) {
  auto body = []() -> asio::awaitable<bool> {
    auto tx_rx = make_oneshot<int>();  // no structured bindings in coroutines (g++ 12)
    auto tx = std::move(tx_rx.first);
    auto rx = std::move(tx_rx.second);
    TaskGroup tasks(nullptr);
    tasks.spawn(co_await asio::this_coro::executor, "drop", [](OneshotSender<int> s) -> asio::awaitable<void> {
      co_await sleep_for(10ms);
      auto gone = std::move(s);
    }(std::move(tx)));
    auto r = co_await with_timeout(5s, rx.receive());
    co_await tasks.wait_all();
    co_return r.has_value() && !r->has_value() && r->error() == OneshotError::Dropped;
  };
  EXPECT_TRUE(test_support::run(body()));
}

TEST(Oneshot, SendToClosedReceiverReportsFalse) {
  auto [tx, rx] = make_oneshot<int>();
  EXPECT_FALSE(tx.is_closed());
  rx.close();
  EXPECT_TRUE(tx.is_closed());
  EXPECT_FALSE(tx.send(1));
}

// A wait cut short by a time limit can be resumed; a value sent meanwhile is kept.
TEST(Oneshot, TimedOutWaitCanBeRetried) {
  auto body = []() -> asio::awaitable<bool> {
    auto tx_rx = make_oneshot<int>();  // no structured bindings in coroutines (g++ 12)
    auto tx = std::move(tx_rx.first);
    auto rx = std::move(tx_rx.second);
    auto first = co_await with_timeout(10ms, rx.receive());
    EXPECT_FALSE(first.has_value());
    tx.send(42);
    auto second = co_await rx.receive();
    co_return second.has_value() && *second == 42;
  };
  EXPECT_TRUE(test_support::run(body()));
}

}  // namespace
}  // namespace quorvanta::async
