// One-shot slots: one value from one sender to one receiver.
//
//   auto [tx, rx] = async::make_oneshot<Reply>();
//   tx.send(reply);                   // never waits
//   auto r = co_await rx.receive();   // the value, or Dropped
//
// A sender that goes away without sending drops the slot: the receiver wakes
// at once with Dropped. send reports false when the receiver is already gone.
#pragma once

#include <asio/awaitable.hpp>

#include <cassert>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "quorvanta/async/detail/waiters.hpp"
#include "quorvanta/base/expected.hpp"

namespace quorvanta::async {

enum class OneshotError {
  Dropped,    // the sender went away without a value
  Cancelled,  // the wait lost a race (or a time limit)
};

namespace detail {
template <class T>
struct OneshotCore {
  using Result = Expected<T, OneshotError>;
  std::mutex mutex;
  std::optional<T> value;
  bool sender_alive = true;
  bool receiver_alive = true;
  WaitQueue<Result> waiting;  // the receiver, at most one
  static Result cancelled() { return unexpected(OneshotError::Cancelled); }
};
}  // namespace detail

template <class T>
class OneshotReceiver;

template <class T>
class OneshotSender {
 public:
  OneshotSender() = default;
  OneshotSender(OneshotSender&&) noexcept = default;
  OneshotSender& operator=(OneshotSender&& other) noexcept {
    if (this != &other) {
      drop();
      core_ = std::move(other.core_);
    }
    return *this;
  }
  OneshotSender(const OneshotSender&) = delete;
  OneshotSender& operator=(const OneshotSender&) = delete;
  ~OneshotSender() { drop(); }

  // Delivers the value; false (value discarded) when the receiver is gone or
  // this sender was used already.
  bool send(T value) {
    if (!core_) return false;
    auto core = std::move(core_);
    typename detail::WaitQueue<typename detail::OneshotCore<T>::Result>::Entry waiter;
    {
      std::lock_guard lock(core->mutex);
      core->sender_alive = false;
      if (!core->receiver_alive) return false;
      waiter = core->waiting.pop();
      if (!waiter) {
        core->value.emplace(std::move(value));
        return true;
      }
    }
    waiter->complete(std::move(value));
    return true;
  }

  bool is_closed() const {
    if (!core_) return true;
    std::lock_guard lock(core_->mutex);
    return !core_->receiver_alive;
  }

 private:
  template <class U>
  friend std::pair<OneshotSender<U>, OneshotReceiver<U>> make_oneshot();
  explicit OneshotSender(std::shared_ptr<detail::OneshotCore<T>> core) : core_(std::move(core)) {}

  void drop() {
    if (!core_) return;
    auto core = std::move(core_);
    typename detail::WaitQueue<typename detail::OneshotCore<T>::Result>::Entry waiter;
    {
      std::lock_guard lock(core->mutex);
      core->sender_alive = false;
      waiter = core->waiting.pop();
    }
    if (waiter) waiter->complete(unexpected(OneshotError::Dropped));
  }

  std::shared_ptr<detail::OneshotCore<T>> core_;
};

template <class T>
class OneshotReceiver {
 public:
  OneshotReceiver() = default;
  OneshotReceiver(OneshotReceiver&&) noexcept = default;
  OneshotReceiver& operator=(OneshotReceiver&& other) noexcept {
    if (this != &other) {
      close();
      core_ = std::move(other.core_);
    }
    return *this;
  }
  OneshotReceiver(const OneshotReceiver&) = delete;
  OneshotReceiver& operator=(const OneshotReceiver&) = delete;
  ~OneshotReceiver() { close(); }

  // Waits for the value. After a Cancelled result the slot may be awaited
  // again; after a value or Dropped it is spent.
  asio::awaitable<Expected<T, OneshotError>> receive() {
    using Core = detail::OneshotCore<T>;
    assert(core_ && "receive on an empty OneshotReceiver");
    return detail::suspend<typename Core::Result, detail::NoPayload>(
        core_, &Core::waiting, &Core::cancelled, {},
        [](Core& core, detail::NoPayload&) -> std::optional<typename Core::Result> {
          if (core.value) {
            typename Core::Result r(std::move(*core.value));
            core.value.reset();
            return r;
          }
          if (!core.sender_alive) return typename Core::Result(unexpected(OneshotError::Dropped));
          return std::nullopt;
        });
  }

  // Refuses the value from now on (the sender's send reports false).
  void close() {
    if (!core_) return;
    auto core = std::move(core_);
    std::optional<T> dropped;
    std::lock_guard lock(core->mutex);
    core->receiver_alive = false;
    dropped = std::exchange(core->value, std::nullopt);
  }

 private:
  template <class U>
  friend std::pair<OneshotSender<U>, OneshotReceiver<U>> make_oneshot();
  explicit OneshotReceiver(std::shared_ptr<detail::OneshotCore<T>> core) : core_(std::move(core)) {}

  std::shared_ptr<detail::OneshotCore<T>> core_;
};

template <class T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> make_oneshot() {
  auto core = std::make_shared<detail::OneshotCore<T>>();
  return {OneshotSender<T>(core), OneshotReceiver<T>(core)};
}

}  // namespace quorvanta::async
