// Server commands of the session family: login, logout, pause, resume,
// session time, moving the session to another computer and the heartbeats
// the server asks for.
#include <cstdint>
#include <limits>

#include "families.hpp"
#include "quorvanta/logging/log.hpp"
#include "quorvanta/types/text.hpp"
#include "quorvanta/types/text_form.hpp"

namespace quorvanta::engine::server_commands {
namespace {

namespace cs = types::client_server;

// Adds or takes `magnitude` seconds, stopping at 0 and at the largest u32.
std::uint32_t shifted_seconds(std::uint32_t total, bool negative, std::uint32_t magnitude) {
  // Taking more than remains stops at 0: a total of 100 reduced by 150 gives 0.
  if (negative) return total > magnitude ? total - magnitude : 0;
  // Headroom before overflow: with total 4294967000 and 500 added, room is 295, so the result
  // sticks at 4294967295.
  const std::uint32_t room = std::numeric_limits<std::uint32_t>::max() - total;
  return magnitude > room ? std::numeric_limits<std::uint32_t>::max() : total + magnitude;
}

void apply_time_change(SessionState& session, bool negative, std::uint32_t magnitude) {
  session.total_seconds = shifted_seconds(session.total_seconds, negative, magnitude);
  // time_limited follows the total, so a change that leaves 0 seconds clears it and one that adds
  // time to 0 sets it.
  session.time_limited = session.total_seconds != 0;
}

}  // namespace

asio::awaitable<void> ping(CommandContext& context, commands::Ping command) {
  // The Ping payload is handed to the engine, which takes the running-applications list from it.
  context.engine().hydrate_running_apps_from_server(*command.value);
  co_return;
}

asio::awaitable<void> login(CommandContext& context, commands::Login command) {
  QV_LOG_DEBUG(kServerCommandTarget, "Login from server: {}", types::to_text_form(*command.value));
  cs::LoginData record = std::move(*command.value);
  co_await context.engine().handle_server_login(std::move(record));
}

asio::awaitable<void> logout(CommandContext& context, commands::Logout command) {
  QV_LOG_DEBUG(kServerCommandTarget, "Logout from server");
  cs::LogoutData record = std::move(command.value);
  // A server logout stops any remote stream first; the second argument true marks a full logout,
  // unlike change_client's false.
  context.engine().stop_remote_stream();
  co_await context.engine().handle_server_logout_inner(std::move(record), true);
}

asio::awaitable<void> auth(CommandContext& context, commands::Auth) {
  QV_LOG_DEBUG(kServerCommandTarget, "Auth from server");
  // Auth only answers with a ping spawned on the client handle; this handler does not await it.
  Client::spawn_ping(context.handle());
  co_return;
}

asio::awaitable<void> pause(CommandContext& context, commands::Pause) {
  QV_LOG_DEBUG(kServerCommandTarget, "Pause from server");
  co_await context.engine().set_status(Client::Status::Paused);
}

asio::awaitable<void> resume(CommandContext& context, commands::Resume) {
  QV_LOG_DEBUG(kServerCommandTarget, "Resume from server");
  // Resume clears the lock before going Online, so the status change sees an unlocked client.
  context.engine().set_locked(false);
  co_await context.engine().set_status(Client::Status::Online);
}

asio::awaitable<void> add_time(CommandContext& context, commands::AddTime command) {
  const std::int32_t minutes = command.value;
  // Minutes times 60 in 32 bits; the sign is the received one.
  const auto magnitude = static_cast<std::uint32_t>(
      static_cast<std::uint32_t>(minutes < 0 ? -static_cast<std::int64_t>(minutes) : minutes) * 60U);
  // For example -5 minutes gives magnitude 300 with negative set, and +2 gives 120 added.
  apply_time_change(context.session, minutes < 0, magnitude);
  QV_LOG_DEBUG(kServerCommandTarget, "AddTime from server: minute={} total_seconds={}", minutes,
               context.session.total_seconds);
  // Each time change is followed by a ping spawned on the client handle.
  Client::spawn_ping(context.handle());
  co_return;
}

asio::awaitable<void> adjust_time_seconds(CommandContext& context, commands::AdjustTimeSeconds command) {
  const std::int64_t delta = command.value;
  // The low 32 bits of the magnitude count (INT64_MIN included).
  const std::uint64_t unsigned_magnitude =
      delta < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(delta) : static_cast<std::uint64_t>(delta);
  apply_time_change(context.session, delta < 0, static_cast<std::uint32_t>(unsigned_magnitude & 0xFFFFFFFFU));
  QV_LOG_DEBUG(kServerCommandTarget, "AdjustTimeSeconds from server: delta={} total_seconds={}", delta,
               context.session.total_seconds);
  Client::spawn_ping(context.handle());
  co_return;
}

asio::awaitable<void> switch_clients(CommandContext& context, commands::SwitchClients) {
  QV_LOG_WARN(kServerCommandTarget, "SwitchClients command is not supported on client runtime");
  // Only a message key is emitted; the session is left as it is.
  context.engine().emit_server_message("change_pc.unsupported_operation");
  co_return;
}

asio::awaitable<void> change_client(CommandContext& context, commands::ChangeClient command) {
  const cs::SwitchClientData data = std::move(command.value);
  QV_LOG_DEBUG(kServerCommandTarget, "ChangeClient received: from={} to={}", data.from, data.to);
  const std::string& mac = context.identity.mac_address;
  // The command applies when no source is named, when this computer's MAC is unknown, or when both
  // match ignoring ASCII case, e.g. "AA-BB" and "aa-bb".
  const bool for_this_computer =
      data.from.empty() || mac.empty() || types::ascii_lowercase(data.from) == types::ascii_lowercase(mac);
  if (!for_this_computer) co_return;
  // The target's name is appended after the "::" separator of the message key.
  context.engine().emit_server_message("change_pc.session_moved::" + data.to);
  // The session moves on: its applications keep running and a remote
  // stream is not stopped.
  cs::LogoutData moved;
  moved.just_logout = true;
  co_await context.engine().handle_server_logout_inner(std::move(moved), false);
}

asio::awaitable<void> synch_time(CommandContext& context, commands::SynchTime) {
  Client::spawn_ping(context.handle());
  co_return;
}

asio::awaitable<void> wake_up(CommandContext&, commands::WakeUp) {
  // WakeUp needs no action on a running client; it is only logged.
  QV_LOG_DEBUG(kServerCommandTarget, "WakeUp command received");
  co_return;
}

asio::awaitable<void> request_ping(CommandContext& context, commands::RequestPing) {
  Client::spawn_ping(context.handle());
  co_return;
}

}  // namespace quorvanta::engine::server_commands
