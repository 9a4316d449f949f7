/*
 * Owns an io_context run by worker threads started at construction and a separate thread pool for
 * blocking work, and hands out an executor for each. stop then join, which the destructor also
 * runs, winds both down.
 */
#include "quorvanta/async/runtime.hpp"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>

#include <algorithm>
#include <thread>
#include <vector>

namespace quorvanta::async {

struct Runtime::Impl {
  explicit Impl(const RuntimeOptions& options)
      : io(static_cast<int>(worker_count(options))),
        work(asio::make_work_guard(io)),
        blocking(std::max<std::size_t>(1, options.blocking_threads)) {
    const std::size_t n = worker_count(options);
    workers.reserve(n);
    // Each thread blocks in io.run(); the work guard keeps run() from returning while no handler
    // is queued.
    for (std::size_t i = 0; i < n; ++i) workers.emplace_back([this] { io.run(); });
  }

  static std::size_t worker_count(const RuntimeOptions& options) {
    if (options.worker_threads > 0) return options.worker_threads;
    // Zero workers asked for means one per hardware thread, but at least 2; hardware_concurrency()
    // returning 0 also gives 2.
    return std::max<std::size_t>(2, std::thread::hardware_concurrency());
  }

  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work;
  asio::thread_pool blocking;
  std::vector<std::thread> workers;
};

Runtime::Runtime(RuntimeOptions options) : impl_(std::make_unique<Impl>(options)) {}

Runtime::~Runtime() { join(); }

asio::any_io_executor Runtime::executor() const { return impl_->io.get_executor(); }
asio::any_io_executor Runtime::blocking_executor() const { return impl_->blocking.get_executor(); }
std::size_t Runtime::worker_count() const { return impl_->workers.size(); }

void Runtime::stop() {
  impl_->work.reset();
  impl_->io.stop();
  impl_->blocking.stop();
}

void Runtime::join() {
  stop();
  for (auto& t : impl_->workers) {
    if (t.joinable()) t.join();
  }
  impl_->blocking.join();
}

}  // namespace quorvanta::async
