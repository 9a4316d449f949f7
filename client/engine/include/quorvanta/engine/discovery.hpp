// Finding the cafe server by mDNS: one browse of "_quorvanta._tcp.local."
// within a time limit, the process-wide mDNS daemon it runs on, and the rules
// by which the connection loop accepts a discovered server (the locked cafe
// id, adoption of the first one seen).
//
// A discovered server is only ever a host and port to connect to; the shell
// saves it (through the engine's callback) only when it changed the address
// or a cafe id was newly locked.
#pragma once

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "quorvanta/engine/mdns_daemon.hpp"

namespace quorvanta::engine {

inline constexpr std::string_view kServiceType = "_quorvanta._tcp.local.";
inline constexpr std::string_view kCafeIdKey = "cafe_id";
inline constexpr std::uint32_t kLoopDiscoverySeconds = 5;

struct DiscoveredServer {
  std::string host;  // an IP address in standard text form
  std::uint16_t port = 0;
  std::optional<std::string> cafe_id;
  friend bool operator==(const DiscoveredServer&, const DiscoveredServer&) = default;
};

// The shell's callback that saves a discovered server: (host, port, cafe id).
using AddressDiscoveredCallback =
    std::function<void(const std::string& host, std::uint32_t port, const std::optional<std::string>& cafe_id)>;

// MDNS_DAEMON: a handle on the process-wide daemon, started on first use;
// nothing (logged as "mdns discovery: daemon failed to start") when it cannot
// start, and the next call tries again.
std::optional<mdns::MdnsDaemon> mdns_daemon();
// Stops and forgets the process-wide daemon without waiting for it.
void shutdown_mdns_daemon();

// max(limit, 1) seconds.
std::chrono::seconds discovery_window(std::uint32_t limit_secs);

// The server a resolved service names: its first IPv4 address (else its first
// address), its port and its "cafe_id" TXT value; nothing without an address.
std::optional<DiscoveredServer> server_from(const mdns::ResolvedService& service);

// One browse: the first resolved service with an address within the window,
// or nothing. Runs without the engine lock.
asio::awaitable<std::optional<DiscoveredServer>> discover_server_address(std::uint32_t limit_secs);
asio::awaitable<std::optional<DiscoveredServer>> discover_server_address_within(std::chrono::milliseconds window);

// What accepting a discovered server did to the engine's address fields.
struct DiscoveryDecision {
  bool accepted = false;  // false: the locked cafe id was not announced
  bool changed = false;   // host or port differ from what the engine held
  bool adopted = false;   // no cafe id was locked and the server's was locked now
  // Whether the shell's callback is due, and the cafe id it gets.
  bool notify() const { return accepted && (changed || adopted); }
};

// The acceptance rules, applied under the engine lock to its fields: with a
// locked cafe id the server must announce the same bytes; an accepted server
// becomes the engine's address, and its cafe id is locked when none was.
DiscoveryDecision apply_discovered_server(const DiscoveredServer& server, std::string& server_host,
                                          std::uint32_t& server_port, std::optional<std::string>& locked_cafe_id);

// The log lines of a decision, written after the engine lock is released.
void log_discovery_decision(const DiscoveredServer& server, const DiscoveryDecision& decision);

}  // namespace quorvanta::engine
