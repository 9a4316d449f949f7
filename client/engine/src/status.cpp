// The engine's status, lock state and session time.
#include "quorvanta/engine/client.hpp"

namespace quorvanta::engine {

namespace cs = types::client_server;

void Client::update_last_check_point() {
  if (session.status != Status::Online || session.session_segments.empty()) return;
  running_segment_.move_end(session.session_segments, env_.clock->unix_millis(), env_.clock->monotonic_millis());
}

void Client::take_up_running_segment() {
  running_segment_.take_up(session.session_segments, env_.clock->unix_millis(), env_.clock->monotonic_millis());
}

std::uint32_t Client::get_remaining_seconds() const {
  return remaining_seconds(session.time_limited, session.total_seconds, session.session_segments);
}

std::uint32_t Client::get_used_seconds() const {
  return used_seconds(session.session_segments);
}

asio::awaitable<void> Client::set_status(Status new_status) {
  const Status previous = session.status;
  // Time counts only while Online. Leaving Online closes the running segment
  // at this moment; coming back opens a new one, so the stretch spent paused
  // (or in any other status) is never billed as used.
  if (previous == Status::Online && new_status != Status::Online && !session.session_segments.empty()) {
    update_last_check_point();
    segment_closed_ = true;
  }
  session.status = new_status;
  if (new_status == Status::Online && segment_closed_) {
    const std::uint64_t now = now_unix();
    session.session_segments.emplace_back(now, now);
    take_up_running_segment();
    segment_closed_ = false;
  }
  if (new_status == Status::Idle && previous != Status::Idle) emit_game_license_session_ending(false);
  // The heartbeat carries the new status; its failure changes nothing here.
  (void)co_await send_ping();
}

void Client::set_locked(bool value) {
  session.locked = value;
  callback(cs::ClientUICommand(cs::ui_commands::Lock{value}));
}

}  // namespace quorvanta::engine
