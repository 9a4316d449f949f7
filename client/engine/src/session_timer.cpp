// The one-second session timer.
#include <asio/this_coro.hpp>

#include "quorvanta/async/task.hpp"
#include "quorvanta/async/time.hpp"
#include "quorvanta/engine/engine_tasks.hpp"
#include "quorvanta/engine/shared_client.hpp"
#include "quorvanta/logging/log.hpp"

namespace quorvanta::engine {
namespace {

constexpr const char* kSessionTimerTarget = "quorvanta_client::models::client::session_timer";

bool out_of_time(const Client& client) {
  return client.get_remaining_seconds() == 0 && client.session.status == Client::Status::Online &&
         client.session.time_limited;
}

}  // namespace

asio::awaitable<void> run_session_timer(ClientHandle handle) {
  async::Interval interval(handle->env().executor, handle->env().timings.session_timer_period,
                           async::Interval::FirstTick::Immediately);
  while (true) {
    const bool ticked = co_await interval.tick();
    if (!ticked) co_return;

    auto client = co_await handle->lock();
    client->update_last_check_point();
    const bool expired = out_of_time(*client);
    const std::uint64_t generation = client->session_generation();
    if (client->shell.app_handle) {
      // Posted before the lock is let go, so that the tick keeps its place
      // among the events of a login or logout that comes next.
      const auto& clock = client->env().clock;
      const std::int64_t ms = clock->unix_millis();
      TimerTick tick{client->get_used_seconds(), clock->local_hms(), ms > 0 ? static_cast<std::uint64_t>(ms) : 0};
      client->post_event(kRuntimeStateEvent, [tick = std::move(tick)] { return runtime_event_json(tick); },
                         {});  // a lost tick is not worth a line
    }
    client.unlock();

    if (expired) {
      client = co_await handle->lock();
      // The lock was free for a moment: a logout, a new login or added time
      // may have come first. Only the same session, still out of time, ends.
      if (client->session_generation() == generation && out_of_time(*client)) {
        types::client_server::LogoutData logout;
        logout.used_seconds = client->get_used_seconds();
        co_await client->handle_server_logout(std::move(logout));
      }
      client.unlock();
    }
  }
}

void spawn_session_timer(const ClientHandle& handle) {
  handle->keep_running("session timer", [handle] { return run_session_timer(handle); });
}

}  // namespace quorvanta::engine
