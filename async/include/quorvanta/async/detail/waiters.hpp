// The machinery shared by the mutex, channels, one-shot slots and the
// notification: a queue of suspended coroutines, each resumed with a value.
//
// A primitive keeps its state in a core object with a std::mutex; every
// change of state and every queue operation happens under that mutex, and a
// waiter's resumption is queued on the waiter's own executor after the mutex
// is released, so no coroutine ever runs inside a primitive's lock, nor
// inside the code that completed it.
//
// The resumption is deferred rather than posted: a task that wakes another
// on the thread it runs on (a channel send, a lock handed over, a reply
// slot filled) leaves the woken one on that thread's own queue, to run once
// the current step ends, instead of waking a second worker to take it over.
// From any other thread (the blocking pool, a test's thread) a deferral is a
// post.
//
// Waiters honour per-operation cancellation (the awaitable operators cancel
// the losing branch of a race): a cancelled waiter is taken out of its queue
// under the core's mutex and resumed with the primitive's "cancelled" value.
// Because the canceller looks its waiter up by id, a cancellation that comes
// after the waiter was resumed is harmless.
//
// A waiter lives in its primitive, not in the io_context: stopping the
// runtime does not free a task suspended on a mutex, channel, slot or
// notification. Whoever owns such a task ends its wait first (drops the
// channel's other side, notifies, closes), as the connection does when it
// goes.
#pragma once

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/cancellation_type.hpp>
#include <asio/defer.hpp>
#include <asio/use_awaitable.hpp>

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace quorvanta::async::detail {

struct NoPayload {};

// One suspended coroutine that will be resumed with an R. P is what the waiter
// brings along (the value a blocked channel sender wants to deliver).
template <class R, class P = NoPayload>
class Waiter {
 public:
  virtual ~Waiter() = default;
  // Queues the resumption on the waiter's executor. Called once, outside any lock.
  virtual void complete(R result) = 0;

  std::uint64_t id = 0;
  P payload{};
};

template <class R, class P, class Handler>
class WaiterImpl final : public Waiter<R, P> {
 public:
  explicit WaiterImpl(Handler handler) : handler_(std::move(handler)) {}
  void complete(R result) override {
    auto executor = asio::get_associated_executor(handler_);
    asio::defer(executor, [h = std::move(handler_), r = std::move(result)]() mutable { std::move(h)(std::move(r)); });
  }

 private:
  Handler handler_;
};

inline std::uint64_t next_waiter_id() {
  static std::atomic<std::uint64_t> counter{0};
  return counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

// First come, first served. Not locked itself: the owner holds its mutex.
template <class R, class P = NoPayload>
class WaitQueue {
 public:
  using Entry = std::unique_ptr<Waiter<R, P>>;

  void push(Entry waiter) { items_.push_back(std::move(waiter)); }
  bool empty() const { return items_.empty(); }
  std::size_t size() const { return items_.size(); }
  Entry pop() {
    if (items_.empty()) return nullptr;
    Entry front = std::move(items_.front());
    items_.pop_front();
    return front;
  }
  Entry take(std::uint64_t id) {
    for (auto it = items_.begin(); it != items_.end(); ++it) {
      if ((*it)->id == id) {
        Entry found = std::move(*it);
        items_.erase(it);
        return found;
      }
    }
    return nullptr;
  }
  std::deque<Entry> take_all() { return std::exchange(items_, {}); }

 private:
  std::deque<Entry> items_;
};

// Installed in the waiter's cancellation slot; removes the waiter by id.
template <class Core, class R, class P>
class Canceller {
 public:
  Canceller(std::weak_ptr<Core> core, WaitQueue<R, P> Core::*queue, std::uint64_t id, R (*cancelled)())
      : core_(std::move(core)), queue_(queue), id_(id), cancelled_(cancelled) {}
  void operator()(asio::cancellation_type type) {
    if (type == asio::cancellation_type::none) return;
    auto core = core_.lock();
    if (!core) return;
    typename WaitQueue<R, P>::Entry waiter;
    {
      std::lock_guard lock(core->mutex);
      waiter = ((*core).*queue_).take(id_);
    }
    if (waiter) waiter->complete(cancelled_());
  }

 private:
  std::weak_ptr<Core> core_;
  WaitQueue<R, P> Core::*queue_;
  std::uint64_t id_;
  R (*cancelled_)();
};

// The initiation of a wait; see suspend().
template <class R, class P, class Core, class Attempt>
struct SuspendOp {
  std::shared_ptr<Core> core;
  WaitQueue<R, P> Core::*queue;
  R (*cancelled)();
  Attempt attempt;

  template <class Handler>
  void operator()(Handler handler, P payload) {
    auto slot = asio::get_associated_cancellation_slot(handler);
    auto waiter = std::make_unique<WaiterImpl<R, P, Handler>>(std::move(handler));
    waiter->payload = std::move(payload);
    std::optional<R> now;
    {
      std::lock_guard lock(core->mutex);
      now = attempt(*core, waiter->payload);
      if (!now) {
        waiter->id = next_waiter_id();
        // Installed before the waiter becomes visible: nobody can resume it yet.
        if (slot.is_connected()) {
          slot.template emplace<Canceller<Core, R, P>>(std::weak_ptr<Core>(core), queue, waiter->id, cancelled);
        }
        ((*core).*queue).push(std::move(waiter));
        // From here on another thread may resume the caller and destroy this
        // object: nothing below touches a member.
      }
    }
    if (now) waiter->complete(std::move(*now));
  }
};

// Suspends the calling coroutine on one of core's queues. Under core->mutex,
// attempt(core, payload) either returns a result at once or std::nullopt, in
// which case the waiter (carrying the payload, possibly moved from by
// attempt) joins the queue until someone completes it or it is cancelled.
// Not a coroutine itself: the state lives in asio's initiation, which it
// keeps alive until the caller is resumed.
template <class R, class P, class Core, class Attempt>
asio::awaitable<R> suspend(std::shared_ptr<Core> core, WaitQueue<R, P> Core::*queue, R (*cancelled)(), P payload,
                           Attempt attempt) {
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(R)>(
      SuspendOp<R, P, Core, Attempt>{std::move(core), queue, cancelled, std::move(attempt)}, asio::use_awaitable,
      std::move(payload));
}

// suspend() completing through any completion token, e.g. use_awaitable
// bound to a cancellation slot that the caller keeps from wait to wait.
template <class R, class P, class Core, class Attempt, class Token>
auto suspend_with(Token&& token, std::shared_ptr<Core> core, WaitQueue<R, P> Core::*queue, R (*cancelled)(),
                  P payload, Attempt attempt) {
  return asio::async_initiate<Token, void(R)>(
      SuspendOp<R, P, Core, Attempt>{std::move(core), queue, cancelled, std::move(attempt)}, token,
      std::move(payload));
}

}  // namespace quorvanta::async::detail
