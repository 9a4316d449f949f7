// Running a blocking call on the blocking pool from a task of the engine,
// resuming the task on its own executor with the result.
//
// Built without a lambda temporary inside the co_await expression: g++ 12
// destroys such temporaries twice.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/use_awaitable.hpp>
#include <functional>
#include <utility>

namespace quorvanta::engine::detail {

template <class R>
asio::awaitable<R> call_blocking(std::function<R()> work) {
  co_return work();
}

template <class R>
asio::awaitable<R> on_blocking_pool(asio::any_io_executor pool, std::function<R()> work) {
  asio::awaitable<R> job = call_blocking<R>(std::move(work));
  co_return co_await asio::co_spawn(std::move(pool), std::move(job), asio::use_awaitable);
}

}  // namespace quorvanta::engine::detail
