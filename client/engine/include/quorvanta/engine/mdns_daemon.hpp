// The mDNS querier ("daemon"): one UDP socket on port 5353, joined to
// 224.0.0.251 on every IPv4 interface that is up, run by a thread of its own.
// A browse asks for a service type's instances and reports what it learns as
// events on a channel, until it is stopped.
//
// Query timing: the PTR question goes out when the browse starts, again after
// 1 s and then at doubling intervals (at most one minute apart); questions
// for a found instance's missing SRV, TXT or address records go out as soon
// as the gap is seen, and again at most once a second. Answers are taken only
// from UDP port 5353, as multicast DNS requires. Nothing is cached between
// browses: each one starts from fresh answers.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "quorvanta/async/channel.hpp"
#include "quorvanta/engine/mdns_browse.hpp"
#include "quorvanta/base/expected.hpp"

namespace quorvanta::platform {
class NetworkInterfaceLister;
}

namespace quorvanta::engine::mdns {

struct MdnsDaemonOptions {
  std::uint16_t port = kMdnsPort;
  BrowseClock::duration first_requery = std::chrono::seconds(1);
  BrowseClock::duration max_requery = std::chrono::minutes(1);
  BrowseClock::duration follow_up_interval = std::chrono::seconds(1);
  std::size_t event_capacity = 64;  // events a browse keeps for a slow reader
  // Lists the interfaces to join on; the Linux lister when empty.
  std::shared_ptr<platform::NetworkInterfaceLister> interfaces;
};

// A handle on a running daemon; copies share it. The daemon's thread ends
// after shutdown() once the last handle is gone.
class MdnsDaemon {
 public:
  // Opens and binds the socket and starts the thread, or the reason it could not.
  static Expected<MdnsDaemon, std::string> start(MdnsDaemonOptions options = {});

  // Starts (or restarts) browsing service_type. The events arrive on the
  // returned channel, which closes when the browse is stopped or the daemon
  // shuts down. Fails when the daemon is shut down or the type is not a name.
  Expected<async::Receiver<ServiceEvent>, std::string> browse(std::string_view service_type) const;
  // Ends the browse of service_type (its channel gets SearchStopped, then closes).
  Expected<void, std::string> stop_browse(std::string_view service_type) const;
  // Asks the daemon to stop; returns without waiting for it.
  void shutdown() const;

  struct Impl;

 private:
  explicit MdnsDaemon(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<Impl> impl_;
};

}  // namespace quorvanta::engine::mdns
