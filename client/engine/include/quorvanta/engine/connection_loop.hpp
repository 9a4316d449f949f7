// The connection loop: wait (the reconnect backoff, or a verified beacon),
// find the cafe server and connect (beacon hint, configured address, mDNS
// discovery), prove the link with a first heartbeat, serve it (server
// requests, the close notice, the heartbeat tick) until it ends, and start
// over. It never returns; tests end it by cancelling it. Each link is closed
// when its cycle ends, cancelled or not.
//
// The loop reaches the engine only through LoopEngine: each call is one step
// that the engine runs under its lock, so the loop itself holds no lock and
// reads top to bottom as the cycle it is.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "quorvanta/engine/beacon_listener.hpp"
#include "quorvanta/engine/discovery.hpp"
#include "quorvanta/types/client_server/request.hpp"
#include "quorvanta/base/expected.hpp"
#include "quorvanta/net/tcp_connection.hpp"

namespace quorvanta::engine {

using LoopDuration = std::chrono::steady_clock::duration;

struct LoopTimings {
  LoopDuration initial_backoff = std::chrono::seconds(1);
  LoopDuration max_backoff = std::chrono::seconds(10);
  LoopDuration connect_timeout = std::chrono::seconds(2);  // each attempt
  LoopDuration heartbeat_period = std::chrono::seconds(1);
  std::uint32_t discovery_limit_secs = kLoopDiscoverySeconds;
  types::network::ConnectionTimings link{};  // the 10 s answer limit of every send
};

inline constexpr std::size_t kIncomingRequestCapacity = 256;
inline constexpr std::size_t kCloseNoticeCapacity = 8;

struct ConfiguredAddress {
  std::string host;
  std::uint16_t port = 0;  // the low 16 bits of the engine's server_port
  friend bool operator==(const ConfiguredAddress&, const ConfiguredAddress&) = default;
};

// What accepting a discovered server leaves for the loop to do after the
// engine lock is released: the log lines, and the shell's callback when due.
struct DiscoveryApplied {
  DiscoveryDecision decision;
  AddressDiscoveredCallback callback;  // set when the callback is due and installed
  std::optional<std::string> cafe_id;  // the engine's locked cafe id as it now stands
};

// The engine as the loop sees it. Every call takes the engine lock for the
// length of its step (or steps) and releases it before returning.
class LoopEngine {
 public:
  virtual ~LoopEngine() = default;

  // A beacon address that connected becomes server_host and server_port.
  virtual asio::awaitable<void> adopt_beacon_address(std::string host, std::uint16_t port) = 0;
  // server_host and the low 16 bits of server_port.
  virtual asio::awaitable<ConfiguredAddress> configured_address() = 0;
  virtual asio::awaitable<bool> auto_discover() = 0;
  // The acceptance rules of a discovered server (apply_discovered_server) on
  // the engine's fields, with a copy of the callback when it is due.
  virtual asio::awaitable<DiscoveryApplied> apply_discovery(DiscoveredServer server) = 0;
  virtual asio::awaitable<std::string> protocol_password() = 0;
  // Stores the link for every sender: connection, connected true, access_log_level 1.
  virtual asio::awaitable<void> store_connection(std::shared_ptr<types::network::TcpConnection> link) = 0;
  // connected false, connection dropped, remote stream stopped, "connection_failed" emitted.
  virtual asio::awaitable<void> mark_disconnected() = 0;
  // The remote stream stopped and "connection_failed" emitted (the ending branch of a link).
  virtual asio::awaitable<void> link_lost() = 0;
  // The first heartbeat of a link, with the lock held for the whole exchange;
  // a failure runs mark_disconnected's steps within the same hold and returns
  // the reason.
  virtual asio::awaitable<Expected<void, std::string>> first_heartbeat() = 0;
  // One heartbeat tick on the link: the figures gathered without the lock,
  // the heartbeat built under it and sent without it, its answer applied
  // under it, then the usage and access-log batches that are due. False
  // when the link must end; a failed send or a rejected answer has then been
  // logged, the remote stream stopped and "connection_failed" emitted.
  virtual asio::awaitable<bool> heartbeat_tick(std::shared_ptr<types::network::TcpConnection> link) = 0;
  // One server request, run to completion under the lock.
  virtual asio::awaitable<void> process_command(std::string id, types::client_server::ClientServerData data) = 0;
};

// The loop's effects outside the engine, replaceable by tests.
struct LoopHooks {
  // One mDNS discovery run (discover_server_address).
  std::function<asio::awaitable<std::optional<DiscoveredServer>>(std::uint32_t limit_secs)> discover;
  // Runs the discovered-address callback on the blocking pool without waiting.
  std::function<void(std::function<void()>)> run_blocking_detached;
  // Writes the "." of a failed cycle to standard error.
  std::function<void()> failed_cycle_mark;
  // Unix seconds, for the timestamps of the loop's own answers.
  std::function<std::uint64_t()> now_unix;

  // The real effects: discover_server_address, the given blocking pool,
  // standard error, the system clock.
  static LoopHooks standard(asio::any_io_executor blocking_pool);
};

struct LoopContext {
  LoopTimings timings;
  LoopHooks hooks;
  std::shared_ptr<ServerOnline> online;
  std::shared_ptr<BeaconHintSlot> hint;
};

// The loop, forever (see the top of this file).
asio::awaitable<void> run_connection_loop(LoopEngine& engine, LoopContext context);

// Serving one established link until it ends (the close notice, or a failed
// heartbeat). backoff is set back to the initial value by every successful
// heartbeat.
asio::awaitable<void> serve_link(LoopEngine& engine, const LoopContext& context,
                                 std::shared_ptr<types::network::TcpConnection> link,
                                 async::Receiver<types::network::IncomingEvent>& requests,
                                 async::Receiver<types::network::CloseNotice>& closes, LoopDuration& backoff);

}  // namespace quorvanta::engine
