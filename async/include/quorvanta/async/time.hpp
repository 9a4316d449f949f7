// Sleeps, intervals and time limits. Every duration is a parameter, so tests
// run the same code on milliseconds.
//
//   co_await async::sleep_for(100ms);
//   auto r = co_await async::with_timeout(10s, slot.receive());
//   if (!r) { /* timed out: r.error() is TimedOut */ }
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/experimental/deferred.hpp>
#include <asio/experimental/parallel_group.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "quorvanta/base/expected.hpp"

namespace quorvanta::async {

using Clock = std::chrono::steady_clock;
using Duration = Clock::duration;

// Waits for the duration on the calling task's executor. Returns true when the
// whole duration passed, false when the wait was cancelled first.
asio::awaitable<bool> sleep_for(Duration duration);

struct TimedOut {
  friend bool operator==(TimedOut, TimedOut) { return true; }
};

namespace detail {
template <class T>
asio::awaitable<std::optional<T>> into_optional(asio::awaitable<T> op) {
  co_return std::optional<T>(co_await std::move(op));
}
}  // namespace detail

// Runs op, but no longer than limit: op's result, or TimedOut (op is then
// cancelled; the primitives of this library give up their wait cleanly). An
// exception thrown by op propagates at once. op must honour per-operation
// cancellation, as this library's waits and Asio's socket and timer
// operations do: the result is returned once op has given up. (Asio's name
// resolver does not; connect_with_timeout shows how to limit it.)
template <class T>
asio::awaitable<Expected<T, TimedOut>> with_timeout(Duration limit, asio::awaitable<T> op) {
  auto executor = co_await asio::this_coro::executor;
  if constexpr (std::is_void_v<T>) {
    auto raced = co_await asio::experimental::make_parallel_group(
                     asio::co_spawn(executor, std::move(op), asio::experimental::deferred),
                     asio::co_spawn(executor, sleep_for(limit), asio::experimental::deferred))
                     .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    const bool op_first = std::get<0>(raced)[0] == 0;
    if (op_first && std::get<1>(raced)) std::rethrow_exception(std::get<1>(raced));
    if (op_first) co_return Expected<void, TimedOut>();
  } else {
    auto raced = co_await asio::experimental::make_parallel_group(
                     asio::co_spawn(executor, detail::into_optional(std::move(op)), asio::experimental::deferred),
                     asio::co_spawn(executor, sleep_for(limit), asio::experimental::deferred))
                     .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    const bool op_first = std::get<0>(raced)[0] == 0;
    if (op_first && std::get<1>(raced)) std::rethrow_exception(std::get<1>(raced));
    if (op_first) co_return Expected<T, TimedOut>(std::move(*std::get<2>(raced)));
  }
  co_return unexpected(TimedOut{});
}

// Ticks every period, measured from the start, on the executor given. Ticks
// missed while the owner was busy (a slow heartbeat, a long wait for the
// engine lock) come one right after another until the schedule has caught up;
// none is skipped.
class Interval {
 public:
  enum class FirstTick { Immediately, AfterPeriod };

  Interval(asio::any_io_executor executor, Duration period, FirstTick first = FirstTick::AfterPeriod);
  ~Interval();
  Interval(Interval&&) noexcept;
  Interval& operator=(Interval&&) noexcept;

  // Waits for the next tick; false when cancelled.
  asio::awaitable<bool> tick();
  Duration period() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quorvanta::async
