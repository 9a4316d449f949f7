// Bounded multi-producer, single-consumer channels.
//
//   auto [tx, rx] = async::make_channel<Event>(256);
//   co_await tx.send(event);          // waits while the channel is full
//   auto next = co_await rx.receive();  // waits while it is empty
//
// A send waits for room, so a full channel slows its producers down instead
// of buffering without bound; blocked senders are served in arrival order.
// The channel closes when its receiver goes (every send then fails with
// Closed, buffered values are dropped) or when the last sender goes (the
// receiver still gets what is buffered, then Closed).
#pragma once

#include <asio/awaitable.hpp>
#include <asio/use_awaitable.hpp>

#include <cassert>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "quorvanta/async/detail/waiters.hpp"
#include "quorvanta/base/expected.hpp"

namespace quorvanta::async {

enum class ChannelError {
  Closed,     // the other side is gone
  Cancelled,  // the wait lost a race (or a time limit) before it completed
  Full,       // try_send only: no room right now
  Empty,      // try_receive only: nothing buffered right now
};

namespace detail {

template <class T>
struct ChannelCore {
  using SendResult = Expected<void, ChannelError>;
  using ReceiveResult = Expected<T, ChannelError>;

  explicit ChannelCore(std::size_t cap) : capacity(cap) {}

  std::mutex mutex;
  std::size_t capacity;
  std::deque<T> buffer;
  std::size_t senders = 0;
  bool receiver_alive = true;
  WaitQueue<SendResult, std::optional<T>> blocked_senders;
  WaitQueue<ReceiveResult> blocked_receivers;

  static SendResult send_cancelled() { return unexpected(ChannelError::Cancelled); }
  static ReceiveResult receive_cancelled() { return unexpected(ChannelError::Cancelled); }

  // Under mutex: hands the value to a waiting receiver (queuing its
  // resumption only, which runs nothing here) or buffers it. False when full.
  bool deliver(T& value) {
    if (auto receiver = blocked_receivers.pop()) {
      receiver->complete(std::move(value));
      return true;
    }
    if (buffer.size() < capacity) {
      buffer.push_back(std::move(value));
      return true;
    }
    return false;
  }
};

}  // namespace detail

template <class T>
class Receiver;

template <class T>
class Sender {
 public:
  Sender() = default;
  Sender(const Sender& other) : core_(other.core_) { attach(); }
  Sender(Sender&& other) noexcept : core_(std::move(other.core_)) {}
  Sender& operator=(Sender other) noexcept {
    std::swap(core_, other.core_);
    return *this;
  }
  ~Sender() { detach(); }

  // Waits for room without limit; Closed when the receiver is gone.
  asio::awaitable<Expected<void, ChannelError>> send(T value) {
    using Core = detail::ChannelCore<T>;
    assert(core_ && "send on an empty Sender");
    return detail::suspend<typename Core::SendResult, std::optional<T>>(
        core_, &Core::blocked_senders, &Core::send_cancelled, std::optional<T>(std::move(value)),
        [](Core& core, std::optional<T>& v) -> std::optional<typename Core::SendResult> {
          if (!core.receiver_alive) return typename Core::SendResult(unexpected(ChannelError::Closed));
          if (!core.deliver(*v)) return std::nullopt;
          return typename Core::SendResult();
        });
  }

  Expected<void, ChannelError> try_send(T value) {
    std::lock_guard lock(core_->mutex);
    if (!core_->receiver_alive) return unexpected(ChannelError::Closed);
    if (!core_->deliver(value)) return unexpected(ChannelError::Full);
    return {};
  }

  // True once the receiver is gone.
  bool is_closed() const {
    std::lock_guard lock(core_->mutex);
    return !core_->receiver_alive;
  }
  explicit operator bool() const { return core_ != nullptr; }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel(std::size_t capacity);
  explicit Sender(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) { attach(); }

  void attach() {
    if (!core_) return;
    std::lock_guard lock(core_->mutex);
    ++core_->senders;
  }
  void detach() {
    if (!core_) return;
    std::deque<typename detail::WaitQueue<typename detail::ChannelCore<T>::ReceiveResult>::Entry> woken;
    {
      std::lock_guard lock(core_->mutex);
      if (--core_->senders == 0) woken = core_->blocked_receivers.take_all();
    }
    for (auto& w : woken) w->complete(unexpected(ChannelError::Closed));
    core_.reset();
  }

  std::shared_ptr<detail::ChannelCore<T>> core_;
};

// The single consumer. Dropping it closes the channel for every sender.
template <class T>
class Receiver {
 public:
  Receiver() = default;
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      close();
      core_ = std::move(other.core_);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { close(); }

  // The next value, waiting while the channel is empty; Closed once every
  // sender is gone and the buffer is drained.
  asio::awaitable<Expected<T, ChannelError>> receive() { return receive(asio::use_awaitable); }

  // receive() completing through a completion token of the caller's: a
  // long-lived loop binds use_awaitable to one cancellation slot of its own
  // instead of racing each wait against its stop signal.
  template <class Token>
  auto receive(Token&& token) {
    using Core = detail::ChannelCore<T>;
    assert(core_ && "receive on an empty Receiver");
    return detail::suspend_with<typename Core::ReceiveResult, detail::NoPayload>(
        std::forward<Token>(token), core_, &Core::blocked_receivers, &Core::receive_cancelled, {},
        [](Core& core, detail::NoPayload&) -> std::optional<typename Core::ReceiveResult> {
          // Built in place: copying a finished Expected of an empty T reads
          // the error's unused bytes, which release builds warn about.
          using Result = std::optional<typename Core::ReceiveResult>;
          if (auto value = take_locked(core)) return Result(std::in_place, std::move(*value));
          if (core.senders == 0) return Result(std::in_place, unexpected(ChannelError::Closed));
          return std::nullopt;
        });
  }

  Expected<T, ChannelError> try_receive() {
    std::lock_guard lock(core_->mutex);
    if (auto value = take_locked(*core_)) return std::move(*value);
    if (core_->senders == 0) return unexpected(ChannelError::Closed);
    return unexpected(ChannelError::Empty);
  }

  // Values buffered right now.
  std::size_t size() const {
    std::lock_guard lock(core_->mutex);
    return core_->buffer.size();
  }

  // Closes the channel: blocked and later sends fail with Closed, buffered
  // values are dropped.
  void close() {
    if (!core_) return;
    std::deque<T> dropped;
    std::deque<typename detail::WaitQueue<typename detail::ChannelCore<T>::SendResult, std::optional<T>>::Entry>
        woken;
    {
      std::lock_guard lock(core_->mutex);
      core_->receiver_alive = false;
      dropped = std::exchange(core_->buffer, {});
      woken = core_->blocked_senders.take_all();
    }
    for (auto& w : woken) w->complete(unexpected(ChannelError::Closed));
    core_.reset();
  }
  explicit operator bool() const { return core_ != nullptr; }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel(std::size_t capacity);
  explicit Receiver(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) {}

  // Under mutex: the oldest buffered value, refilling the freed place from the
  // oldest blocked sender.
  static std::optional<T> take_locked(detail::ChannelCore<T>& core) {
    if (core.buffer.empty()) return std::nullopt;
    std::optional<T> value(std::move(core.buffer.front()));
    core.buffer.pop_front();
    if (auto sender = core.blocked_senders.pop()) {
      core.buffer.push_back(std::move(*sender->payload));
      sender->complete(typename detail::ChannelCore<T>::SendResult());
    }
    return value;
  }

  std::shared_ptr<detail::ChannelCore<T>> core_;
};

// A channel holding at most capacity (at least 1) values. Inside a coroutine,
// take the pair apart without structured bindings: g++ 12 does not keep them
// in the coroutine frame.
template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel(std::size_t capacity) {
  assert(capacity > 0);
  auto core = std::make_shared<detail::ChannelCore<T>>(capacity);
  return {Sender<T>(core), Receiver<T>(core)};
}

}  // namespace quorvanta::async
