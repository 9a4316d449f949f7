// What one browse for a service type has learnt from the answers it heard:
// which instances exist, their SRV, TXT and address records, and which of
// them are resolved (host, port, at least one address and the TXT record).
// No sockets and no clock of its own, so every rule is tested on messages.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "quorvanta/types/network/mdns_message.hpp"

namespace quorvanta::engine::mdns {

// The message codec lives in types (no sockets, reachable from the fuzz
// targets); the engine's browse and daemon use its names as their own.
using namespace types::mdns;

using BrowseClock = std::chrono::steady_clock;

struct ServiceAddress {
  bool is_ipv4 = true;
  std::string text;  // standard text form, no interface scope
  friend bool operator==(const ServiceAddress&, const ServiceAddress&) = default;
};

struct ResolvedService {
  std::string instance;   // "Cafe._quorvanta._tcp.local."
  std::string host_name;  // the SRV target
  std::uint16_t port = 0;
  std::vector<ServiceAddress> addresses;  // in the order they were heard
  TxtData txt;
  friend bool operator==(const ResolvedService&, const ResolvedService&) = default;
};

enum class ServiceEventKind { SearchStarted, ServiceFound, ServiceResolved, SearchStopped };

struct ServiceEvent {
  ServiceEventKind kind = ServiceEventKind::SearchStarted;
  std::string service_type;
  std::string instance;                     // found and resolved events
  std::optional<ResolvedService> resolved;  // resolved events
};

// The first IPv4 address of the set, else its first address; none when empty.
std::optional<std::string> preferred_address(const std::vector<ServiceAddress>& addresses);

class BrowseState {
 public:
  // At most this many names are remembered per browse, so a flood of
  // answers cannot grow it without bound.
  static constexpr std::size_t kMaxNames = 256;
  static constexpr std::size_t kMaxAddresses = 16;  // per host name

  BrowseState(std::string service_type, BrowseClock::duration requery_interval);

  const std::string& service_type() const { return service_type_; }

  // Takes in every record of an answer; returns the events it causes (each
  // instance is found once and resolved once per browse).
  std::vector<ServiceEvent> on_message(const Message& message);

  // The questions still worth asking at now: SRV and TXT of instances that
  // lack them, A and AAAA of hosts without an address. A name is asked about
  // again only after the requery interval.
  std::vector<Question> follow_up_questions(BrowseClock::time_point now);

 private:
  struct Instance {
    bool resolved = false;
  };
  void remember(const ResourceRecord& record);
  std::optional<ResolvedService> try_resolve(const std::string& instance) const;

  std::string service_type_;
  BrowseClock::duration requery_interval_;
  std::map<std::string, Instance> instances_;   // by comparable name
  std::map<std::string, std::string> spelled_;  // comparable -> name as heard
  std::map<std::string, SrvData> srv_;
  std::map<std::string, TxtData> txt_;
  std::map<std::string, std::vector<ServiceAddress>> addresses_;
  std::map<std::string, BrowseClock::time_point> last_asked_;
};

}  // namespace quorvanta::engine::mdns
