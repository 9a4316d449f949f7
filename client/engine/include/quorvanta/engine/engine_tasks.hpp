// The engine's recurring work that the connection loop and `Client::start`
// run: one heartbeat tick of a link, and the one-second session timer.
#pragma once

#include <asio/awaitable.hpp>

#include "quorvanta/engine/client.hpp"
#include "quorvanta/base/expected.hpp"

namespace quorvanta::engine {

// Why a tick ended the link. On SendFailed and AnswerRejected the tick has
// already logged ("❌ ping send error: {}", "❌ ping response error: {}"),
// stopped the remote stream and emitted "connection_failed"; a request that
// could not be built ends the link silently. The caller then runs the
// end-of-link steps.
enum class TickFailure { BuildFailed, SendFailed, AnswerRejected };

// One heartbeat tick on `link`: the machine's figures are read without the
// engine lock; under it the session segment is extended, the running-apps
// cache refreshed and the heartbeat built; it is sent without the lock and
// its answer applied under it. Then, without the lock, the usage batch (at
// most every 15 s) and the pending access-log entries are sent. A batch
// that fails to send, or that the server answers with an error, counts as
// not delivered: the usage batch is built again at the next tick and the
// access entries are put back in front of the queue.
asio::awaitable<Expected<void, TickFailure>> run_heartbeat_tick(ClientHandle handle, Client::Connection link);

// The session timer: every period (1 s) it extends the session segment,
// sends "timer_tick" and ends a time-limited session whose time is used up.
// Before it logs a session out it checks again, under the lock, that the
// same session is still Online, time-limited and out of time.
asio::awaitable<void> run_session_timer(ClientHandle handle);
// Spawns it on the engine's executor; a failure (a bug) is logged.
void spawn_session_timer(const ClientHandle& handle);

}  // namespace quorvanta::engine
