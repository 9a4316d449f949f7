#include "quorvanta/engine/discovery.hpp"

#include <asio/this_coro.hpp>
#include <mutex>

#include "quorvanta/async/time.hpp"
#include "quorvanta/logging/log.hpp"

namespace quorvanta::engine {
namespace {

constexpr std::string_view kDiscoveryTarget = "quorvanta_client::models::client";

std::mutex& daemon_mutex() {
  static std::mutex mutex;
  return mutex;
}
std::optional<mdns::MdnsDaemon>& daemon_slot() {
  static std::optional<mdns::MdnsDaemon> slot;  // MDNS_DAEMON
  return slot;
}

}  // namespace

std::optional<mdns::MdnsDaemon> mdns_daemon() {
  std::lock_guard lock(daemon_mutex());
  auto& slot = daemon_slot();
  if (slot) return slot;
  auto started = mdns::MdnsDaemon::start();
  if (!started) {
    QV_LOG_WARN_F(kDiscoveryTarget, logging::fields("error", started.error()), "mdns discovery: daemon failed to start");
    return std::nullopt;
  }
  slot = std::move(*started);
  return slot;
}

void shutdown_mdns_daemon() {
  std::optional<mdns::MdnsDaemon> daemon;
  {
    std::lock_guard lock(daemon_mutex());
    daemon = std::exchange(daemon_slot(), std::nullopt);
  }
  if (daemon) daemon->shutdown();
}

std::chrono::seconds discovery_window(std::uint32_t limit_secs) {
  return std::chrono::seconds(std::max(limit_secs, 1U));
}

std::optional<DiscoveredServer> server_from(const mdns::ResolvedService& service) {
  auto host = mdns::preferred_address(service.addresses);
  if (!host) return std::nullopt;
  return DiscoveredServer{std::move(*host), service.port, mdns::txt_value(service.txt, kCafeIdKey)};
}

asio::awaitable<std::optional<DiscoveredServer>> discover_server_address(std::uint32_t limit_secs) {
  co_return co_await discover_server_address_within(discovery_window(limit_secs));
}

asio::awaitable<std::optional<DiscoveredServer>> discover_server_address_within(std::chrono::milliseconds window) {
  auto daemon = mdns_daemon();
  if (!daemon) co_return std::nullopt;
  auto events = daemon->browse(kServiceType);
  if (!events) {
    QV_LOG_WARN_F(kDiscoveryTarget, logging::fields("error", events.error()), "mdns discovery: browse failed to start");
    co_return std::nullopt;
  }
  async::Receiver<mdns::ServiceEvent> receiver = std::move(*events);
  const auto deadline = async::Clock::now() + window;
  std::optional<DiscoveredServer> found;
  for (;;) {
    const auto left = deadline - async::Clock::now();
    if (left <= async::Duration::zero()) break;
    auto next = co_await async::with_timeout(left, receiver.receive());
    if (!next || !*next) break;  // time is up, or the daemon closed the browse
    const mdns::ServiceEvent& event = **next;
    if (event.kind != mdns::ServiceEventKind::ServiceResolved || !event.resolved) continue;
    found = server_from(*event.resolved);
    if (found) break;
  }
  (void)daemon->stop_browse(kServiceType);
  receiver.close();
  co_return found;
}

DiscoveryDecision apply_discovered_server(const DiscoveredServer& server, std::string& server_host,
                                          std::uint32_t& server_port, std::optional<std::string>& locked_cafe_id) {
  DiscoveryDecision decision;
  if (locked_cafe_id && (!server.cafe_id || *server.cafe_id != *locked_cafe_id)) return decision;
  decision.accepted = true;
  decision.changed = server.host != server_host || server.port != server_port;
  server_host = server.host;
  server_port = server.port;
  if (!locked_cafe_id && server.cafe_id) {
    locked_cafe_id = server.cafe_id;
    decision.adopted = true;
  }
  return decision;
}

void log_discovery_decision(const DiscoveredServer& server, const DiscoveryDecision& decision) {
  if (!decision.accepted) {
    QV_LOG_DEBUG_F(kDiscoveryTarget, logging::fields("host", server.host, "port", server.port),
                   "mdns discovery: server identity does not match the locked cafe, ignoring");
    return;
  }
  if (decision.changed) QV_LOG_DEBUG(kDiscoveryTarget, "mDNS discovery: found server at {}:{}", server.host, server.port);
}

}  // namespace quorvanta::engine
