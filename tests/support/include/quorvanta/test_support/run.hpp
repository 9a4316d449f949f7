// Runs a coroutine to its end on a real multi-threaded runtime, for tests.
#pragma once

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include <chrono>
#include <future>
#include <stdexcept>
#include <type_traits>

#include "quorvanta/async/runtime.hpp"
#include "quorvanta/async/time.hpp"
#include "quorvanta/test_support/waits.hpp"

namespace quorvanta::test_support {

using async::Runtime;
using async::RuntimeOptions;

// Runs body on runtime and returns its result. Fails loudly instead of
// hanging when a test's coroutine never ends; by default later than any wait
// of the test's own, which then reports first.
template <class T>
T run_on(Runtime& runtime, asio::awaitable<T> body, std::chrono::milliseconds limit = 2 * kLeastWait) {
  if constexpr (std::is_void_v<T>) {
    auto future = asio::co_spawn(runtime.executor(), std::move(body), asio::use_future);
    if (future.wait_for(limit) != std::future_status::ready) throw std::runtime_error("test coroutine hung");
    future.get();
  } else {
    // Through an optional: the future needs a default-constructible value.
    auto future = asio::co_spawn(runtime.executor(), async::detail::into_optional(std::move(body)), asio::use_future);
    if (future.wait_for(limit) != std::future_status::ready) throw std::runtime_error("test coroutine hung");
    return std::move(*future.get());
  }
}

template <class T>
T run(asio::awaitable<T> body, std::size_t workers = 4) {
  Runtime runtime(RuntimeOptions{workers, 4});
  return run_on(runtime, std::move(body));
}

}  // namespace quorvanta::test_support
