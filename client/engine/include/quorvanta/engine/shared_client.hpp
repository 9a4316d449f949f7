// The engine lock: the one `Client` of the process behind an asynchronous
// mutex, shared by every task that reads or changes engine state.
//
//   ClientHandle handle = Client::new_shared(env);
//   auto client = co_await handle->lock();   // released when `client` goes
//   client->set_server_address("10.0.0.5", 5001);
//
// The lock is granted first come, first served and may be held across
// co_awaits (a request holds it while it waits for the server, up to 10 s).
#pragma once

#include <asio/awaitable.hpp>
#include <optional>

#include "quorvanta/async/mutex.hpp"
#include "quorvanta/engine/client.hpp"

namespace quorvanta::engine {

// The locked engine; the lock goes with this object.
class ClientGuard {
 public:
  ClientGuard() = default;
  ClientGuard(async::MutexGuard guard, Client* client) : guard_(std::move(guard)), client_(client) {}

  Client* operator->() const { return client_; }
  Client& operator*() const { return *client_; }
  bool owns_lock() const { return guard_.owns_lock(); }
  void unlock() {
    guard_.unlock();
    client_ = nullptr;
  }

 private:
  async::MutexGuard guard_;
  Client* client_ = nullptr;
};

class SharedClient {
 public:
  explicit SharedClient(ClientEnvironment env) : client_(std::move(env)) {}
  SharedClient(const SharedClient&) = delete;
  SharedClient& operator=(const SharedClient&) = delete;

  asio::awaitable<ClientGuard> lock() {
    auto guard = co_await mutex_.lock();
    co_return ClientGuard(std::move(guard), &client_);
  }
  std::optional<ClientGuard> try_lock() {
    auto guard = mutex_.try_lock();
    if (!guard) return std::nullopt;
    return ClientGuard(std::move(*guard), &client_);
  }

  // The environment never changes after construction: readable without the lock.
  const ClientEnvironment& env() const { return client_.env(); }

 private:
  async::AsyncMutex mutex_;
  Client client_;
};

}  // namespace quorvanta::engine
