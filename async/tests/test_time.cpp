#include "quorvanta/async/time.hpp"

#include <gtest/gtest.h>

#include <asio/this_coro.hpp>

#include <chrono>
#include <stdexcept>

#include "quorvanta/test_support/run.hpp"

namespace quorvanta::async {
namespace {

using namespace std::chrono_literals;

asio::awaitable<int> answer_after(Duration delay, int value) {
  co_await sleep_for(delay);
  co_return value;
}

asio::awaitable<void> never_returns() {
  co_await sleep_for(1h);
}

asio::awaitable<int> throws_soon() {
  co_await sleep_for(1ms);
  throw std::logic_error("broken");
}

TEST(WithTimeout, ReturnsTheValueOrTimedOut) {
  struct Case {
    Duration delay;
    Duration limit;
    bool expect_value;
  };
  const Case cases[] = {{1ms, 2s, true}, {2s, 20ms, false}};
  for (const auto& c : cases) {
    auto r = test_support::run(with_timeout(c.limit, answer_after(c.delay, 7)));
    ASSERT_EQ(r.has_value(), c.expect_value);
    if (c.expect_value) {
      EXPECT_EQ(*r, 7);
    }
  }
}

TEST(WithTimeout, VoidOperationAndCancelledSleep) {
  auto body = []() -> asio::awaitable<bool> {
    auto r = co_await with_timeout(10ms, never_returns());
    co_return !r.has_value() && r.error() == TimedOut{};
  };
  EXPECT_TRUE(test_support::run(body()));
}

TEST(WithTimeout, ExceptionOfTheOperationPropagates) {
  EXPECT_THROW((void)test_support::run(with_timeout(2s, throws_soon())), std::exception);
}

// An interval's ticks follow its period from the start; ticks missed by a
// slow consumer all come at once afterwards, none skipped, and then the
// schedule goes on where it was.
TEST(Interval, TicksAtItsPeriodAndDeliversMissedTicksBackToBack) {
  constexpr auto period = 100ms;
  auto body = [period]() -> asio::awaitable<bool> {
    auto executor = co_await asio::this_coro::executor;
    const auto start = Clock::now();  // no later than the interval's own start
    Interval interval(executor, period, Interval::FirstTick::Immediately);
    for (int i = 0; i < 3; ++i) co_await interval.tick();
    const auto three = Clock::now() - start;  // ticks at 0, 1 and 2 periods
    co_await sleep_for(10 * period);          // ticks 3 to 12 are missed
    const auto before = Clock::now();
    for (int i = 0; i < 10; ++i) co_await interval.tick();  // all due already
    const auto burst = Clock::now() - before;  // skipping them would take 9 periods
    for (int i = 0; i < 3; ++i) co_await interval.tick();  // 13 to 15 on schedule
    const auto all = Clock::now() - start;
    co_return three >= 2 * period && burst < 5 * period && all >= 15 * period;
  };
  EXPECT_TRUE(test_support::run(body()));
}

}  // namespace
}  // namespace quorvanta::async
