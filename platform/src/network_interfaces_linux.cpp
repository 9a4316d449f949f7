/*
 * Lists network interfaces by merging getifaddrs records by name, then fills in each one's kind,
 * MAC and link speed from /sys/class/net/<name> and its gateway from the IPv4 default route in
 * /proc/net/route. default_interface lists again and picks the interface that owns the local
 * address the system chooses for a UDP socket connected to a public DNS address, trying IPv4
 * before IPv6. parse_default_route is exposed so route text can be parsed without reading the
 * file.
 */
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "quorvanta/platform/network_interfaces.hpp"

namespace quorvanta::platform {
namespace {

namespace fs = std::filesystem;

// Gives nullopt when the file cannot be opened or is empty; the newline is not part of the result.
std::optional<std::string> read_first_line(const fs::path& path) {
  std::ifstream in(path);
  std::string line;
  if (!in || !std::getline(in, line)) return std::nullopt;
  return line;
}

// Each part takes at most two hex digits, e.g. "00:1a:2b:3c:4d:5e" gives {0x00, 0x1a, 0x2b, 0x3c,
// 0x4d, 0x5e}; fewer than six parts gives nullopt.
std::optional<std::array<std::uint8_t, 6>> parse_mac(const std::string& text) {
  std::array<unsigned, 6> parts{};
  if (std::sscanf(text.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x", &parts[0], &parts[1], &parts[2], &parts[3], &parts[4],
                  &parts[5]) != 6) {
    return std::nullopt;
  }
  std::array<std::uint8_t, 6> mac{};
  for (std::size_t i = 0; i < 6; ++i) mac[i] = static_cast<std::uint8_t>(parts[i]);
  return mac;
}

std::uint32_t kind_of(const fs::path& sys) {
  // Wireless is checked before the ARP type because Wi-Fi devices also report the Ethernet type.
  if (fs::exists(sys / "wireless") || fs::exists(sys / "phy80211")) return kIfKindWireless;
  const auto type = read_first_line(sys / "type");
  if (!type) return kIfKindUnclassified;
  // Unparsable text reads as 0, which matches no handled type and ends up unclassified.
  const long arp_type = std::strtol(type->c_str(), nullptr, 10);
  if (arp_type == ARPHRD_ETHER) return kIfKindEthernet;
  if (arp_type == ARPHRD_PPP) return kIfKindPpp;
  return kIfKindUnclassified;
}

std::optional<std::uint64_t> speed_of(const fs::path& sys) {
  // Mbit/s; -1 or an unreadable file when the link does not report it.
  const auto text = read_first_line(sys / "speed");
  if (!text) return std::nullopt;
  const long mbps = std::strtol(text->c_str(), nullptr, 10);
  // A value of 0 also covers unparsable text.
  if (mbps <= 0) return std::nullopt;
  // Converts Mbit/s to bit/s: "1000" gives 1,000,000,000.
  return static_cast<std::uint64_t>(mbps) * 1'000'000ULL;
}

// Families other than IPv4 and IPv6 give an empty string; IPv6 text carries no scope suffix.
std::string address_text(const sockaddr* addr) {
  char buffer[INET6_ADDRSTRLEN] = {};
  if (addr->sa_family == AF_INET) {
    const auto* in4 = reinterpret_cast<const sockaddr_in*>(addr);
    inet_ntop(AF_INET, &in4->sin_addr, buffer, sizeof buffer);
  } else if (addr->sa_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(addr);
    inet_ntop(AF_INET6, &in6->sin6_addr, buffer, sizeof buffer);
  }
  return buffer;
}

// The local address the system would use towards a public address; a UDP
// connect sends nothing.
std::optional<std::string> outgoing_local_address(int family) {
  const int fd = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> result;
  sockaddr_storage local{};
  socklen_t length = sizeof local;
  int rc = -1;
  if (family == AF_INET) {
    sockaddr_in target{};
    target.sin_family = AF_INET;
    // A UDP connect only fixes the peer and picks a route; it fails when there is no route, and
    // then nullopt is returned.
    target.sin_port = htons(53);
    inet_pton(AF_INET, "8.8.8.8", &target.sin_addr);
    rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target);
  } else {
    sockaddr_in6 target{};
    target.sin6_family = AF_INET6;
    target.sin6_port = htons(53);
    inet_pton(AF_INET6, "2001:4860:4860::8888", &target.sin6_addr);
    rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target);
  }
  // getsockname then reports the source address the kernel picked for that route.
  if (rc == 0 && ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0) {
    result = address_text(reinterpret_cast<const sockaddr*>(&local));
  }
  ::close(fd);
  return result;
}

class LinuxNetworkInterfaceLister final : public NetworkInterfaceLister {
 public:
  std::vector<NetworkInterface> list() override {
    std::vector<NetworkInterface> interfaces;
    ifaddrs* head = nullptr;
    // If getifaddrs fails, the result is an empty list.
    if (::getifaddrs(&head) != 0) return interfaces;
    // Linear search by name; the returned reference is only valid until the next push_back, so it
    // is used within one loop pass.
    auto find_or_add = [&](const char* name) -> NetworkInterface& {
      auto it = std::find_if(interfaces.begin(), interfaces.end(), [&](const auto& i) { return i.name == name; });
      if (it != interfaces.end()) return *it;
      NetworkInterface entry;
      entry.name = name;
      interfaces.push_back(std::move(entry));
      return interfaces.back();
    };
    for (const ifaddrs* a = head; a != nullptr; a = a->ifa_next) {
      if (a->ifa_name == nullptr) continue;
      NetworkInterface& entry = find_or_add(a->ifa_name);
      // The kIfFlag constants mask the kernel's IFF_ bits directly, so they must keep those
      // values; each record of an interface overwrites the flags again.
      entry.flags = a->ifa_flags & (kIfFlagUp | kIfFlagBroadcast | kIfFlagLoopback | kIfFlagPointToPoint);
      // Records with no address still create the entry, so interfaces without an IP address are
      // listed too.
      if (a->ifa_addr == nullptr) continue;
      if (a->ifa_addr->sa_family == AF_INET) entry.ipv4.push_back(address_text(a->ifa_addr));
      if (a->ifa_addr->sa_family == AF_INET6) entry.ipv6.push_back(address_text(a->ifa_addr));
    }
    ::freeifaddrs(head);

    // The route file is read once for the whole list.
    const auto route = read_default_route();
    for (auto& entry : interfaces) {
      const fs::path sys = fs::path("/sys/class/net") / entry.name;
      entry.kind = kind_of(sys);
      // mac stays empty when the sysfs address is unreadable or is not six hex pairs.
      if (const auto text = read_first_line(sys / "address")) entry.mac = parse_mac(*text);
      // Linux reports one link speed for both directions.
      entry.transmit_speed = speed_of(sys);
      entry.receive_speed = entry.transmit_speed;
      // Only the interface named in the first IPv4 default route gets a gateway.
      if (route && route->interface == entry.name) entry.gateway = route->gateway;
    }
    return interfaces;
  }

  // Lists every interface on each call; the match is an exact text comparison against address_text
  // output.
  std::optional<NetworkInterface> default_interface() override {
    const auto interfaces = list();
    for (int family : {AF_INET, AF_INET6}) {
      const auto local = outgoing_local_address(family);
      if (!local) continue;
      for (const auto& entry : interfaces) {
        const auto& addresses = family == AF_INET ? entry.ipv4 : entry.ipv6;
        if (std::find(addresses.begin(), addresses.end(), *local) != addresses.end()) return entry;
      }
    }
    return std::nullopt;
  }

 private:
  static std::optional<DefaultRoute> read_default_route() {
    std::ifstream in("/proc/net/route");
    if (!in) return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    return parse_default_route(text.str());
  }
};

}  // namespace

std::optional<DefaultRoute> parse_default_route(const std::string& proc_net_route) {
  std::istringstream lines(proc_net_route);
  std::string line;
  std::getline(lines, line);  // header
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string iface, destination, gateway;
    // Rows with fewer than three fields are skipped.
    if (!(fields >> iface >> destination >> gateway)) continue;
    if (destination != "00000000") continue;
    const unsigned long raw = std::strtoul(gateway.c_str(), nullptr, 16);
    in_addr addr{};
    addr.s_addr = static_cast<in_addr_t>(raw);  // the file holds it in network order, as hex of the raw word
    char buffer[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &addr, buffer, sizeof buffer);
    return DefaultRoute{iface, buffer};
  }
  return std::nullopt;
}

std::unique_ptr<NetworkInterfaceLister> make_linux_network_interface_lister() {
  return std::make_unique<LinuxNetworkInterfaceLister>();
}

}  // namespace quorvanta::platform
