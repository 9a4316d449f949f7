// The foreground watcher: while an Online session runs on an unlocked,
// connected client it asks the machine which application is in front and
// stores a changed answer as the engine's foreground application.
#include <functional>

#include "quorvanta/async/runtime.hpp"
#include "quorvanta/async/time.hpp"
#include "quorvanta/engine/shared_client.hpp"

namespace quorvanta::engine {
namespace {

namespace cs = types::client_server;

asio::awaitable<void> run_foreground_watcher(ClientHandle handle) {
  const ClientEnvironment& env = handle->env();
  std::function<std::optional<cs::AppInfo>()> query = [ask = env.foreground_app] {
    try {
      return ask();
    } catch (...) {
      return std::optional<cs::AppInfo>();
    }
  };
  // The pid stored last; 0 while inactive, so the first answer of a session is always stored.
  std::uint32_t last_pid = 0;
  for (;;) {
    bool active = false;
    {
      auto client = co_await handle->lock();
      active = client->link.connected && !client->session.locked && client->session.session_id.has_value() &&
               client->session.status == Client::Status::Online;
    }
    if (!active) {
      last_pid = 0;
      const bool waited = co_await async::sleep_for(env.timings.foreground_idle_period);
      if (!waited) co_return;
      continue;
    }
    // Asked without the lock; an unchanged pid costs no lock.
    const std::optional<cs::AppInfo> answer = co_await async::run_blocking_on(env.blocking_executor, query);
    if (answer && answer->pid != last_pid) {
      last_pid = answer->pid;
      auto client = co_await handle->lock();
      client->apps.foreground_app = *answer;
    }
    const bool waited = co_await async::sleep_for(env.timings.foreground_active_period);
    if (!waited) co_return;
  }
}

}  // namespace

void Client::start_foreground_watcher(const ClientHandle& handle) {
  handle->keep_running("foreground watcher", [handle] { return run_foreground_watcher(handle); });
}

}  // namespace quorvanta::engine
