// The server beacon listener: every signed beacon on UDP 45999 that verifies
// under the protocol password leaves its sender as a connection hint and wakes
// the connection loop, so a client waiting to reconnect connects at once.
//
// A beacon only ever names a host and port to connect to; the loop connects
// there without a cafe check (the hint is never saved to the configuration).
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/ip/udp.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <system_error>

#include "quorvanta/async/channel.hpp"
#include "quorvanta/async/notify.hpp"
#include "quorvanta/base/expected.hpp"

namespace quorvanta::engine {

inline constexpr std::uint16_t kBeaconPort = 45999;
inline constexpr std::size_t kBeaconBufferSize = 512;

// The server-online notification: signal() wakes the one waiter, or, with
// nobody waiting, leaves a single wake-up for the next wait (a permit, not a
// counter).
class ServerOnline {
 public:
  ServerOnline();
  void signal();
  // True when woken; false when the wait was cancelled (it lost a race).
  asio::awaitable<bool> wait();

 private:
  struct Unit {};
  async::Sender<Unit> tx_;
  async::Receiver<Unit> rx_;
};

// Where a verified beacon came from: its sender's IP address with the TCP port
// the beacon announces.
struct BeaconHint {
  asio::ip::address address;
  std::uint16_t port = 0;
  std::string host() const { return address.to_string(); }
  // "10.0.0.2:5001", "[fd00::2]:5001".
  std::string text() const;
};

// The hint slot, with its own lock: the listener overwrites, the loop takes.
class BeaconHintSlot {
 public:
  void store(BeaconHint hint);
  std::optional<BeaconHint> take();

 private:
  std::mutex mutex_;
  std::optional<BeaconHint> hint_;
};

// What a beacon is judged against, copied from the engine under its lock.
struct BeaconSettings {
  std::string protocol_password;
  std::optional<std::string> locked_cafe_id;
  bool auto_discover = true;
};
using BeaconSettingsReader = std::function<asio::awaitable<BeaconSettings>()>;

struct BeaconListenerState {
  BeaconSettingsReader settings;
  std::shared_ptr<ServerOnline> online;
  std::shared_ptr<BeaconHintSlot> hint;
};

// IPv4 UDP on 0.0.0.0:port with address and port reuse, non-blocking. Any
// failure closes the socket and returns the system's error.
Expected<asio::ip::udp::socket, std::error_code> bind_beacon_listener_socket(const asio::any_io_executor& executor,
                                                                             std::uint16_t port = kBeaconPort);

// One received datagram (at most the buffer's 512 bytes) from src: logged as
// "beacon received"; a verified one sets the hint and wakes the loop.
asio::awaitable<void> handle_beacon_packet(std::span<const std::uint8_t> datagram, const asio::ip::udp::endpoint& src,
                                           const BeaconListenerState& state);

// Receives on socket until stop is notified.
asio::awaitable<void> run_beacon_listener(asio::ip::udp::socket socket, BeaconListenerState state, async::Notify& stop);

// Opens the socket on port and runs the listener until
// shutdown_beacon_listener(), in the calling task.
asio::awaitable<void> beacon_listener_task(asio::any_io_executor executor, BeaconListenerState state,
                                           std::uint16_t port = kBeaconPort);
// The same as a task of its own: a socket that cannot be opened is logged once
// and the client goes on without beacons.
void spawn_beacon_listener(const asio::any_io_executor& executor, BeaconListenerState state,
                           std::uint16_t port = kBeaconPort);

// BEACON_LISTENER_SHUTDOWN, created on first use, and the stop the shell calls
// when its event loop ends (a stop while a datagram is being handled is not
// remembered).
async::Notify& beacon_listener_shutdown();
void shutdown_beacon_listener();

}  // namespace quorvanta::engine
