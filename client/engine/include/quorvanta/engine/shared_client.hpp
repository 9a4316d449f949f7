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
#include <asio/error.hpp>
#include <asio/system_error.hpp>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "quorvanta/async/mutex.hpp"
#include "quorvanta/async/task.hpp"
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

// The engine's long-lived tasks (session timer, beacon listener, client start
// task) belong to the shared engine, not to whoever spawned them: each runs
// in its task group and is started again, after the restart delay, whenever a
// run fails (the failure is logged as an error). The connection loop runs
// the same way inside the client start task (`Client::start`).
class SharedClient {
 public:
  using BodyFactory = std::function<asio::awaitable<void>()>;

  explicit SharedClient(ClientEnvironment env);
  SharedClient(const SharedClient&) = delete;
  SharedClient& operator=(const SharedClient&) = delete;

  // A wait cancelled by the task's owner ends the task with operation_aborted,
  // as any cancelled Asio operation in a coroutine does, rather than going on
  // with an engine it does not hold.
  asio::awaitable<ClientGuard> lock() {
    auto guard = co_await mutex_.lock();
    if (!guard) throw asio::system_error(asio::error::operation_aborted);
    co_return ClientGuard(std::move(guard), &client_);
  }
  std::optional<ClientGuard> try_lock() {
    auto guard = mutex_.try_lock();
    if (!guard) return std::nullopt;
    return ClientGuard(std::move(*guard), &client_);
  }

  // The environment never changes after construction: readable without the lock.
  const ClientEnvironment& env() const { return client_.env(); }

  // Spawns the long-lived task `name` on the engine's executor, kept running
  // as said above. A task of that name already kept is not started twice
  // (a restarted client start task calls this again). Returns whether it was
  // started.
  bool keep_running(std::string name, BodyFactory make_body);
  // One run of a long-lived task: the environment's hook, then the body; a
  // body that returns has ended for good.
  async::TaskGroup::LongLivedTask long_lived(std::string name, BodyFactory make_body) const;
  // Logs a failed run (error level) before its restart.
  async::TaskGroup::RestartReport restart_report() const;
  std::size_t long_lived_running() const { return tasks_.running(); }

 private:
  async::AsyncMutex mutex_;
  Client client_;
  async::TaskGroup tasks_;
  std::mutex kept_mutex_;
  std::set<std::string> kept_;
};

}  // namespace quorvanta::engine
