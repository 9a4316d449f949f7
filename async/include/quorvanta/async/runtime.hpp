// The multi-threaded runtime: one io_context run by N worker threads for the
// asynchronous tasks, and a separate thread pool for blocking work (process
// tables, external tools, file system walks) so that it never occupies a
// worker thread.
//
//   async::Runtime runtime;                       // workers = hardware threads
//   auto n = co_await runtime.run_blocking([] { return count_processes(); });
//
// Three g++ 12 faults to keep clear of inside coroutines (all corrupt memory):
// - structured bindings: `auto [a, b] = ...;` is not kept in the frame;
//   take a pair apart by .first / .second.
// - aggregate or lambda temporaries inside a co_await expression are
//   destroyed twice: `co_await f(Agg{x})` and `co_await g([p] {...})` break;
//   give the value a name first and pass that.
// - co_await inside a condition (if, while, &&, ?:) crashes:
//   `if (co_await f())` must be `const auto r = co_await f(); if (r)`.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/use_awaitable.hpp>

#include <cstddef>
#include <memory>
#include <type_traits>
#include <utility>

namespace quorvanta::async {

struct RuntimeOptions {
  std::size_t worker_threads = 0;     // 0: one per hardware thread (at least 2)
  std::size_t blocking_threads = 16;  // the blocking pool's size
};

class Runtime {
 public:
  explicit Runtime(RuntimeOptions options = {});
  // Stops the workers and the blocking pool and joins them; tasks still
  // suspended are destroyed with the io_context.
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // The executor the asynchronous tasks run on.
  asio::any_io_executor executor() const;
  // The executor of the blocking pool.
  asio::any_io_executor blocking_executor() const;
  std::size_t worker_count() const;

  // Runs f on the blocking pool; the caller is resumed on its own executor
  // with f's result. An exception thrown by f is rethrown in the caller.
  template <class F>
  asio::awaitable<std::invoke_result_t<F&>> run_blocking(F f) const;

  // Asks the workers to return; the destructor joins them.
  void stop();
  // Stops and waits for the workers and the blocking pool to return. Tasks
  // still suspended stay in the io_context (nothing of theirs runs any more)
  // until the destructor destroys them, so that the owner can release the
  // objects they use in its own order. Called from a thread of the runtime,
  // it would wait for itself: never do that.
  void join();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

namespace detail {
// The callable lives in this coroutine's frame (a parameter), started on the
// pool by co_spawn.
template <class F>
asio::awaitable<std::invoke_result_t<F&>> call_blocking(F f) {
  co_return f();
}
}  // namespace detail

// run_blocking on any blocking executor (a Runtime's, or a test's own pool).
// The job is a named local before the co_await: a lambda temporary in the
// co_await expression would be destroyed twice by g++ 12.
template <class F>
asio::awaitable<std::invoke_result_t<F&>> run_blocking_on(asio::any_io_executor pool, F f) {
  asio::awaitable<std::invoke_result_t<F&>> job = detail::call_blocking(std::move(f));
  co_return co_await asio::co_spawn(std::move(pool), std::move(job), asio::use_awaitable);
}

template <class F>
asio::awaitable<std::invoke_result_t<F&>> Runtime::run_blocking(F f) const {
  return run_blocking_on(blocking_executor(), std::move(f));
}

}  // namespace quorvanta::async
