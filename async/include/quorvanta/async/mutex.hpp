// An asynchronous mutex: waiting for it suspends the task, not the thread, and
// it may be held across co_awaits (the engine holds its lock for up to 10 s
// while a request waits for the server).
//
// Granted strictly first come, first served: unlock hands the lock directly to
// the oldest waiter, so a task arriving later can never overtake one that is
// already waiting, and no waiter starves.
//
//   async::AsyncMutex mutex;
//   auto guard = co_await mutex.lock();   // released when guard goes
#pragma once

#include <asio/awaitable.hpp>

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "quorvanta/async/detail/waiters.hpp"

namespace quorvanta::async {

namespace detail {
struct MutexCore;
}

// Ownership of the lock; unlocks when destroyed. An empty guard (from a
// cancelled lock) owns nothing.
class MutexGuard {
 public:
  MutexGuard() = default;
  MutexGuard(MutexGuard&& other) noexcept : core_(std::exchange(other.core_, nullptr)) {}
  MutexGuard& operator=(MutexGuard&& other) noexcept {
    if (this != &other) {
      unlock();
      core_ = std::move(other.core_);
    }
    return *this;
  }
  MutexGuard(const MutexGuard&) = delete;
  MutexGuard& operator=(const MutexGuard&) = delete;
  ~MutexGuard() { unlock(); }

  bool owns_lock() const { return core_ != nullptr; }
  explicit operator bool() const { return owns_lock(); }
  void unlock();

 private:
  friend struct detail::MutexCore;
  explicit MutexGuard(std::shared_ptr<detail::MutexCore> core) : core_(std::move(core)) {}
  std::shared_ptr<detail::MutexCore> core_;
};

namespace detail {
struct MutexCore : std::enable_shared_from_this<MutexCore> {
  std::mutex mutex;
  bool locked = false;
  WaitQueue<MutexGuard> waiters;

  static MutexGuard cancelled() { return MutexGuard(); }
  MutexGuard grant() { return MutexGuard(shared_from_this()); }

  // Hands the lock to the oldest waiter, or frees it.
  void release() {
    WaitQueue<MutexGuard>::Entry next;
    {
      std::lock_guard lock(mutex);
      next = waiters.pop();
      if (!next) locked = false;
    }
    if (next) next->complete(grant());
  }
};
}  // namespace detail

inline void MutexGuard::unlock() {
  if (auto core = std::move(core_)) core->release();
}

class AsyncMutex {
 public:
  AsyncMutex() : core_(std::make_shared<detail::MutexCore>()) {}
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  // Waits without limit. Cancelled (the losing side of a race), it returns an
  // empty guard; a lock granted while the race was being decided is released
  // with the discarded guard, never leaked.
  asio::awaitable<MutexGuard> lock() {
    return detail::suspend<MutexGuard, detail::NoPayload>(
        core_, &detail::MutexCore::waiters, &detail::MutexCore::cancelled, {},
        [](detail::MutexCore& core, detail::NoPayload&) -> std::optional<MutexGuard> {
          if (core.locked) return std::nullopt;
          core.locked = true;
          return core.grant();
        });
  }

  // Takes the lock only when it is free and nobody waits for it.
  std::optional<MutexGuard> try_lock() {
    std::lock_guard lock(core_->mutex);
    if (core_->locked) return std::nullopt;
    core_->locked = true;
    return core_->grant();
  }

 private:
  std::shared_ptr<detail::MutexCore> core_;
};

}  // namespace quorvanta::async
