// Which network interface's hardware address the client reports to the cafe
// server, and the default interface's local address.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "quorvanta/platform/network_interfaces.hpp"

namespace quorvanta::engine {

// Reported when no interface has a usable hardware address; never valid.
inline constexpr std::string_view kFallbackMac = "00:00:00:00:00:00";

// Trimmed, "-" turned into ":", ASCII letters lower-cased; blank gives "".
std::string normalize_mac(std::string_view text);

// Six ":"-separated groups of two hexadecimal digits, not all zero.
bool is_valid_mac(std::string_view text);

std::optional<std::string> mac_from_interface(const platform::NetworkInterface& interface);
bool looks_virtual_interface(const platform::NetworkInterface& interface);
std::int64_t interface_score(const platform::NetworkInterface& interface);

// The default interface's address when it is usable and not virtual, else the
// best-scoring interface with an address, else the fallback.
std::string resolve_mac_address(platform::NetworkInterfaceLister& lister);

// Resolves again only when the stored address is not valid.
void ensure_mac_address(std::string& mac_address, platform::NetworkInterfaceLister& lister);

// The default interface's first IPv4 address, else its first IPv6 address, else "".
std::string resolve_local_ip(platform::NetworkInterfaceLister& lister);

}  // namespace quorvanta::engine
