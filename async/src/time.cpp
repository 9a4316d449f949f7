/*
 * Implements the sleep and the interval on asio::steady_timer; as_tuple hands back the wait's
 * error instead of throwing it, so a cancelled wait becomes false.
 */
#include "quorvanta/async/time.hpp"

#include <asio/experimental/as_tuple.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace quorvanta::async {

asio::awaitable<bool> sleep_for(Duration duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  auto [error] = co_await timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
  co_return !error;
}

struct Interval::Impl {
  Impl(asio::any_io_executor executor, Duration p, FirstTick first)
      : timer(std::move(executor)), period(p), next(Clock::now() + (first == FirstTick::Immediately ? Duration{} : p)) {}
  asio::steady_timer timer;
  Duration period;
  Clock::time_point next;
};

Interval::Interval(asio::any_io_executor executor, Duration period, FirstTick first)
    : impl_(std::make_unique<Impl>(std::move(executor), period, first)) {}
Interval::~Interval() = default;
Interval::Interval(Interval&&) noexcept = default;
Interval& Interval::operator=(Interval&&) noexcept = default;

Duration Interval::period() const { return impl_->period; }

asio::awaitable<bool> Interval::tick() {
  // The deadline is absolute, so a deadline already past completes at once: with a 100ms period
  // and a 1s stall, the overdue ticks fire back to back.
  impl_->timer.expires_at(impl_->next);
  auto [error] = co_await impl_->timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
  if (error) co_return false;
  // Only a completed wait advances the schedule; a cancelled tick leaves next as it was.
  impl_->next += impl_->period;
  co_return true;
}

}  // namespace quorvanta::async
