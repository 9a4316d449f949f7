// The network-interface lister: what the engine needs to know about each
// interface to choose the hardware address it reports and its local address.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvanta::platform {

// The operating system's interface flag values the engine reads.
inline constexpr std::uint32_t kIfFlagUp = 0x1;
inline constexpr std::uint32_t kIfFlagBroadcast = 0x2;
inline constexpr std::uint32_t kIfFlagLoopback = 0x8;
inline constexpr std::uint32_t kIfFlagPointToPoint = 0x10;

// Interface kind codes this lister assigns; every other interface is 0.
inline constexpr std::uint32_t kIfKindUnclassified = 0;
inline constexpr std::uint32_t kIfKindEthernet = 1;
inline constexpr std::uint32_t kIfKindPpp = 6;
inline constexpr std::uint32_t kIfKindWireless = 15;

struct NetworkInterface {
  std::string name;
  std::optional<std::string> friendly_name;
  std::optional<std::string> description;
  std::uint32_t kind = kIfKindUnclassified;
  std::optional<std::array<std::uint8_t, 6>> mac;
  std::vector<std::string> ipv4;  // dotted decimal
  std::vector<std::string> ipv6;  // standard text form
  std::uint32_t flags = 0;
  std::optional<std::uint64_t> transmit_speed;  // bits per second
  std::optional<std::uint64_t> receive_speed;
  std::optional<std::string> gateway;  // only on the default interface
};

class NetworkInterfaceLister {
 public:
  virtual ~NetworkInterfaceLister() = default;
  // Every interface, in the system's order.
  virtual std::vector<NetworkInterface> list() = 0;
  // The interface holding the local address used for traffic to public addresses.
  virtual std::optional<NetworkInterface> default_interface() = 0;
};

// getifaddrs for addresses and flags, /sys/class/net for hardware address,
// type and speed, /proc/net/route for the default gateway.
std::unique_ptr<NetworkInterfaceLister> make_linux_network_interface_lister();

// Reads the default route's interface and gateway from /proc/net/route text.
struct DefaultRoute {
  std::string interface;
  std::string gateway;  // dotted decimal
};
std::optional<DefaultRoute> parse_default_route(const std::string& proc_net_route);

}  // namespace quorvanta::platform
