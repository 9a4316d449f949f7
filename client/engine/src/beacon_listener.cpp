/*
 * Listens on a UDP port for server beacons and turns each verified beacon into a connection hint
 * and a wake-up for the reconnect loop. beacon_listener_task opens a shared, non-blocking IPv4
 * socket. run_beacon_listener then races each receive against the shutdown notification and hands
 * every datagram to handle_beacon_packet. That handler reads the current settings, verifies the
 * beacon with the protocol password, stores a BeaconHint in the shared slot and signals
 * ServerOnline. The connection loop shares the slot and the ServerOnline permit: it takes the hint
 * and waits on the signal. shutdown_beacon_listener ends the receive loop through the one static
 * Notify.
 */
#include "quorvanta/engine/beacon_listener.hpp"

#include <array>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/use_awaitable.hpp>
#include <exception>
#include <variant>

#include "quorvanta/async/task.hpp"
#include "quorvanta/logging/log.hpp"
#include "quorvanta/net/udp_socket.hpp"
#include "quorvanta/types/network/udp_beacon.hpp"

namespace quorvanta::engine {
namespace {

constexpr std::string_view kBeaconListenerTarget = "quorvanta_client::models::client";
constexpr auto kTuple = asio::experimental::as_tuple(asio::use_awaitable);

std::string endpoint_text(const asio::ip::address& address, std::uint16_t port) {
  if (address.is_v6()) return fmt::format("[{}]:{}", address.to_string(), port);
  return fmt::format("{}:{}", address.to_string(), port);
}

// Views the string's own bytes without copying, so the span is usable only while text lives
// unchanged.
std::span<const std::uint8_t> password_bytes(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

// A channel of capacity one backs the signal: signal() fills its single slot and wait() empties
// it.
ServerOnline::ServerOnline() {
  auto channel = async::make_channel<Unit>(1);
  tx_ = std::move(channel.first);
  rx_ = std::move(channel.second);
}

void ServerOnline::signal() {
  // Full means a wake-up is already pending: one permit, never a count.
  (void)tx_.try_send(Unit{});
}

// An empty receive result is passed on as false, so a caller can tell a real wake-up from a
// receive that ended without a value.
asio::awaitable<bool> ServerOnline::wait() {
  const auto woken = co_await rx_.receive();
  co_return woken.has_value();
}

std::string BeaconHint::text() const {
  return endpoint_text(address, port);
}

// A store overwrites any hint not yet taken, so only the newest beacon's address is kept.
void BeaconHintSlot::store(BeaconHint hint) {
  std::lock_guard lock(mutex_);
  hint_ = std::move(hint);
}

// The hint is returned and the slot cleared under the same lock, so each stored hint reaches at
// most one taker.
std::optional<BeaconHint> BeaconHintSlot::take() {
  std::lock_guard lock(mutex_);
  return std::exchange(hint_, std::nullopt);
}

// Any error while opening or switching to non-blocking closes the socket before returning, so a
// failed bind leaves no open descriptor.
Expected<asio::ip::udp::socket, std::error_code> bind_beacon_listener_socket(const asio::any_io_executor& executor,
                                                                             std::uint16_t port) {
  using asio::ip::udp;
  udp::socket socket(executor);
  std::error_code ec = net::open_shared_udp_v4(socket, port);
  if (!ec) socket.non_blocking(true, ec);
  if (ec) {
    std::error_code ignored;
    socket.close(ignored);
    return unexpected(ec);
  }
  return socket;
}

asio::awaitable<void> handle_beacon_packet(std::span<const std::uint8_t> datagram, const asio::ip::udp::endpoint& src,
                                           const BeaconListenerState& state) {
  // Settings are read for each packet, so a changed password or cafe lock applies to the next
  // beacon without a restart.
  const BeaconSettings settings = co_await state.settings();
  const auto beacon = types::network::decode_beacon(datagram, password_bytes(settings.protocol_password));
  bool matched_lock = false;
  // With a locked cafe id, matched_lock is true only when the beacon names that cafe; without one,
  // it follows auto_discover.
  if (beacon)
    matched_lock = settings.locked_cafe_id ? *settings.locked_cafe_id == beacon->cafe_id : settings.auto_discover;
  const std::string src_text = endpoint_text(src.address(), src.port());
  QV_LOG_INFO_F(kBeaconListenerTarget,
                logging::fields("src", src_text, "verified", beacon.has_value(), "cafe_id",
                                beacon ? beacon->cafe_id : std::string("-"), "matched_lock", matched_lock),
                "beacon received");
  if (!beacon) co_return;
  // The match is only reported: a verified beacon is followed whatever cafe it names.
  BeaconHint hint{src.address(), beacon->port};
  const std::string hint_text = hint.text();
  state.hint->store(std::move(hint));
  QV_LOG_INFO_F(kBeaconListenerTarget,
                logging::fields("cafe_id", beacon->cafe_id, "matched_lock", matched_lock, "hint", hint_text),
                "beacon: verified, hint set, connecting immediately");
  // Signalled only after the hint is stored, so the woken loop finds it in the slot.
  state.online->signal();
}

asio::awaitable<void> run_beacon_listener(asio::ip::udp::socket socket, BeaconListenerState state,
                                          async::Notify& stop) {
  using namespace asio::experimental::awaitable_operators;
  std::array<std::uint8_t, kBeaconBufferSize> buffer{};
  for (;;) {
    asio::ip::udp::endpoint src;
    // A fresh stop wait and receive are built on every turn; the || operator cancels whichever
    // loses, and index 0 means shutdown won.
    auto stopped = stop.wait();
    auto received = socket.async_receive_from(asio::buffer(buffer), src, kTuple);
    auto raced = co_await (std::move(stopped) || std::move(received));
    if (raced.index() == 0) {
      QV_LOG_DEBUG(kBeaconListenerTarget, "beacon: listener task shutting down");
      co_return;
    }
    const auto& outcome = std::get<1>(raced);
    const std::error_code ec = std::get<0>(outcome);
    // A receive error does not end the listener; it is logged and the next receive starts.
    if (ec) {
      QV_LOG_DEBUG_F(kBeaconListenerTarget, logging::fields("error", ec.message()), "beacon: listener recv failed");
      continue;
    }
    const std::size_t n = std::get<1>(outcome);
    // The packet is fully handled before the next receive starts, so the shared buffer is not
    // overwritten while in use.
    co_await handle_beacon_packet(std::span<const std::uint8_t>(buffer.data(), n), src, state);
  }
}

// If the socket cannot be opened the task ends, and the connection loop then reconnects only by
// its backoff.
asio::awaitable<void> beacon_listener_task(asio::any_io_executor executor, BeaconListenerState state,
                                           std::uint16_t port) {
  auto socket = bind_beacon_listener_socket(executor, port);
  if (!socket) {
    QV_LOG_ERROR_F(kBeaconListenerTarget, logging::fields("error", socket.error().message()),
                   "beacon: failed to open listener socket; server-online fast-reconnect disabled for this session");
    co_return;
  }
  co_await run_beacon_listener(std::move(*socket), std::move(state), beacon_listener_shutdown());
}

void spawn_beacon_listener(const asio::any_io_executor& executor, BeaconListenerState state, std::uint16_t port) {
  async::spawn(executor, beacon_listener_task(executor, std::move(state), port), [](std::exception_ptr error) {
    if (error) QV_LOG_ERROR(kBeaconListenerTarget, "beacon: listener task failed");
  });
}

// A function-local static, so every caller gets the same Notify, created on first use.
async::Notify& beacon_listener_shutdown() {
  static async::Notify notify;  // BEACON_LISTENER_SHUTDOWN
  return notify;
}

void shutdown_beacon_listener() {
  beacon_listener_shutdown().notify_waiters();
}

}  // namespace quorvanta::engine
