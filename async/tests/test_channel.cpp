#include "quorvanta/async/channel.hpp"

#include <gtest/gtest.h>

#include <asio/this_coro.hpp>

#include <chrono>
#include <string>
#include <vector>

#include "quorvanta/async/task.hpp"
#include "quorvanta/async/time.hpp"
#include "quorvanta/test_support/run.hpp"

namespace quorvanta::async {
namespace {

using namespace std::chrono_literals;

TEST(Channel, TrySendStopsAtCapacity) {
  auto [tx, rx] = make_channel<int>(2);
  EXPECT_TRUE(tx.try_send(1).has_value());
  EXPECT_TRUE(tx.try_send(2).has_value());
  auto full = tx.try_send(3);
  ASSERT_FALSE(full.has_value());
  EXPECT_EQ(full.error(), ChannelError::Full);
  EXPECT_EQ(rx.size(), 2u);
  EXPECT_EQ(*rx.try_receive(), 1);
  EXPECT_EQ(*rx.try_receive(), 2);
  EXPECT_EQ(rx.try_receive().error(), ChannelError::Empty);
}

asio::awaitable<void> send_all(Sender<int> tx, int from, int count) {
  for (int i = from; i < from + count; ++i) {
    auto r = co_await tx.send(i);
    if (!r) throw std::runtime_error("send failed");
  }
}

// A producer far faster than its consumer never has more than the capacity
// buffered, and nothing is lost or reordered.
TEST(Channel, SendWaitsForRoomAndKeepsOrder) {
  auto body = []() -> asio::awaitable<std::vector<int>> {
    auto tx_rx = make_channel<int>(8);  // no structured bindings in coroutines (g++ 12)
    auto tx = std::move(tx_rx.first);
    auto rx = std::move(tx_rx.second);
    TaskGroup tasks([](std::string_view, std::exception_ptr) { ADD_FAILURE() << "producer failed"; });
    tasks.spawn(co_await asio::this_coro::executor, "producer", send_all(std::move(tx), 0, 200));
    std::vector<int> got;
    while (true) {
      if (rx.size() > 8) ADD_FAILURE() << "buffered past capacity";
      auto v = co_await rx.receive();
      if (!v) {
        EXPECT_EQ(v.error(), ChannelError::Closed);
        break;
      }
      got.push_back(*v);
      if (got.size() % 16 == 0) co_await sleep_for(1ms);
    }
    co_await tasks.wait_all();
    co_return got;
  };
  auto got = test_support::run(body());
  ASSERT_EQ(got.size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(got[static_cast<std::size_t>(i)], i);
}

// The receiver going away wakes a sender blocked on a full channel with Closed.
TEST(Channel, DroppedReceiverFailsBlockedAndLaterSends) {
  auto body = []() -> asio::awaitable<std::vector<ChannelError>> {
    auto tx_rx = make_channel<std::string>(1);  // no structured bindings in coroutines (g++ 12)
    auto tx = std::move(tx_rx.first);
    auto rx = std::move(tx_rx.second);
    EXPECT_TRUE(tx.try_send("a").has_value());
    std::vector<ChannelError> errors;
    auto ex = co_await asio::this_coro::executor;
    TaskGroup tasks(nullptr);
    tasks.spawn(ex, "blocked", [](Sender<std::string> s, std::vector<ChannelError>& out) -> asio::awaitable<void> {
      auto r = co_await s.send("b");
      if (!r) out.push_back(r.error());
    }(tx, errors));
    co_await sleep_for(20ms);
    rx.close();
    co_await tasks.wait_all();
    auto later = co_await tx.send("c");
    if (!later) errors.push_back(later.error());
    EXPECT_TRUE(tx.is_closed());
    co_return errors;
  };
  EXPECT_EQ(test_support::run(body()), (std::vector<ChannelError>{ChannelError::Closed, ChannelError::Closed}));
}

// The last sender going away lets the receiver drain the buffer, then Closed.
TEST(Channel, ReceiverDrainsThenSeesClosed) {
  auto body = []() -> asio::awaitable<bool> {
    auto tx_rx = make_channel<int>(4);  // no structured bindings in coroutines (g++ 12)
    auto tx = std::move(tx_rx.first);
    auto rx = std::move(tx_rx.second);
    EXPECT_TRUE(tx.try_send(7).has_value());
    {
      auto copy = tx;
      auto gone = std::move(tx);
    }
    auto first = co_await rx.receive();
    auto second = co_await rx.receive();
    co_return first.has_value() && *first == 7 && !second && second.error() == ChannelError::Closed;
  };
  EXPECT_TRUE(test_support::run(body()));
}

// A send that loses its time limit leaves the queue; the value is not
// delivered afterwards and the next send still works.
TEST(Channel, CancelledSendIsNotDelivered) {
  auto body = []() -> asio::awaitable<std::vector<int>> {
    auto tx_rx = make_channel<int>(1);  // no structured bindings in coroutines (g++ 12)
    auto tx = std::move(tx_rx.first);
    auto rx = std::move(tx_rx.second);
    EXPECT_TRUE(tx.try_send(1).has_value());
    auto timed = co_await with_timeout(20ms, tx.send(2));
    EXPECT_FALSE(timed.has_value());
    std::vector<int> got;
    got.push_back(*co_await rx.receive());
    EXPECT_TRUE(tx.try_send(3).has_value());
    got.push_back(*co_await rx.receive());
    co_return got;
  };
  EXPECT_EQ(test_support::run(body()), (std::vector<int>{1, 3}));
}

}  // namespace
}  // namespace quorvanta::async
