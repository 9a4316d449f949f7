// A notification that wakes the tasks waiting on it at that moment. It is not
// stored: a task that starts waiting after notify_waiters() keeps waiting.
//
// A state change that must not be missed (a "closed" flag) goes with
// wait_unless(): the predicate is read under the notification's own lock, so
// a notifier that sets the state and then calls notify_waiters() either is
// seen by the predicate or wakes the waiter; there is no gap between.
#pragma once

#include <asio/awaitable.hpp>

#include <memory>
#include <mutex>
#include <optional>

#include "quorvanta/async/detail/waiters.hpp"

namespace quorvanta::async {

namespace detail {
struct NotifyCore {
  std::mutex mutex;
  WaitQueue<bool> waiters;
  static bool cancelled() { return false; }
};
}  // namespace detail

class Notify {
 public:
  Notify() : core_(std::make_shared<detail::NotifyCore>()) {}
  Notify(const Notify&) = delete;
  Notify& operator=(const Notify&) = delete;
  ~Notify() { notify_waiters(); }

  // True when woken by notify_waiters(), false when cancelled.
  asio::awaitable<bool> wait() {
    return wait_unless([] { return false; });
  }

  // Returns true at once when done() holds; otherwise waits as wait() does.
  template <class Pred>
  asio::awaitable<bool> wait_unless(Pred done) {
    return detail::suspend<bool, detail::NoPayload>(
        core_, &detail::NotifyCore::waiters, &detail::NotifyCore::cancelled, {},
        [done = std::move(done)](detail::NotifyCore&, detail::NoPayload&) -> std::optional<bool> {
          if (done()) return true;
          return std::nullopt;
        });
  }

  // Wakes every task waiting now.
  void notify_waiters() {
    std::deque<detail::WaitQueue<bool>::Entry> woken;
    {
      std::lock_guard lock(core_->mutex);
      woken = core_->waiters.take_all();
    }
    for (auto& w : woken) w->complete(true);
  }

  // Tasks waiting right now (for tests and diagnostics).
  std::size_t waiting() const {
    std::lock_guard lock(core_->mutex);
    return core_->waiters.size();
  }

 private:
  std::shared_ptr<detail::NotifyCore> core_;
};

}  // namespace quorvanta::async
