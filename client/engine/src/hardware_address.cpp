#include "quorvanta/engine/hardware_address.hpp"

#include <array>
#include <cstdio>

#include "quorvanta/logging/log.hpp"

namespace quorvanta::engine {
namespace {

constexpr std::string_view kHardwareAddressTarget = "quorvanta_client::models::client";

constexpr std::array<std::int64_t, 23> kKindScores = {
    20,  160, 40,  40,  40,  40,  -250, -250, 160, -250, 40,  40,
    160, 40,  160, 150, 40,  40,  40,  40,  40,  160,  -250};
constexpr std::int64_t kUnlistedKindScore = 40;

constexpr std::array<std::string_view, 16> kVirtualFragments = {
    "docker", "veth",  "vmware", "virtualbox", "vbox",      "hyper-v",  "virtual",   "bridge",
    "br-",    "utun",  "tap",    "tun",        "tailscale", "zerotier", "wireguard", "wg"};

bool is_virtual_kind(std::uint32_t kind) { return kind == 6 || kind == 7 || kind == 9 || kind == 22; }

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

std::string_view trim(std::string_view text) {
  const auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

std::string normalize_mac(std::string_view text) {
  std::string out(trim(text));
  for (char& c : out) c = c == '-' ? ':' : ascii_lower(c);
  return out;
}

bool is_valid_mac(std::string_view text) {
  const std::string mac = normalize_mac(text);
  if (mac.empty()) return false;
  std::size_t parts = 0;
  bool all_zero = true;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = mac.find(':', start);
    const std::string_view part = std::string_view(mac).substr(start, end == std::string::npos ? end : end - start);
    if (part.size() != 2 || !is_hex_digit(part[0]) || !is_hex_digit(part[1])) return false;
    if (part != "00") all_zero = false;
    ++parts;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return parts == 6 && !all_zero;
}

std::optional<std::string> mac_from_interface(const platform::NetworkInterface& interface) {
  if (!interface.mac) return std::nullopt;
  const auto& b = *interface.mac;
  char text[18];
  std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", b[0], b[1], b[2], b[3], b[4], b[5]);
  std::string mac = normalize_mac(text);
  if (!is_valid_mac(mac)) return std::nullopt;
  return mac;
}

bool looks_virtual_interface(const platform::NetworkInterface& interface) {
  using namespace platform;
  const auto flags = interface.flags;
  if (flags & kIfFlagLoopback) return true;
  if ((flags & kIfFlagUp) && (flags & kIfFlagPointToPoint) && !(flags & kIfFlagBroadcast)) return true;
  if (is_virtual_kind(interface.kind)) return true;
  std::string text = interface.name;
  if (interface.friendly_name) text += " " + *interface.friendly_name;
  if (interface.description) text += " " + *interface.description;
  for (char& c : text) c = ascii_lower(c);
  for (const auto fragment : kVirtualFragments) {
    if (text.find(fragment) != std::string::npos) return true;
  }
  return false;
}

std::int64_t interface_score(const platform::NetworkInterface& interface) {
  using namespace platform;
  std::int64_t score = interface.kind < kKindScores.size() ? kKindScores[interface.kind] : kUnlistedKindScore;
  score += (interface.flags & kIfFlagUp) ? 100 : -150;
  if (interface.flags & kIfFlagLoopback) score -= 400;
  if (interface.flags & kIfFlagPointToPoint) score -= 120;
  if (interface.gateway) score += 60;
  if (!interface.ipv4.empty()) score += 40;
  if (!interface.ipv6.empty()) score += 10;
  if (looks_virtual_interface(interface)) score -= 300;
  if (interface.transmit_speed.value_or(0) != 0) score += 10;
  if (interface.receive_speed.value_or(0) != 0) score += 10;
  return score;
}

std::string resolve_mac_address(platform::NetworkInterfaceLister& lister) {
  const auto interfaces = lister.list();
  if (const auto preferred = lister.default_interface()) {
    if (auto mac = mac_from_interface(*preferred); mac && !looks_virtual_interface(*preferred)) return *mac;
  }
  std::optional<std::string> best;
  std::int64_t best_score = 0;
  for (const auto& interface : interfaces) {
    auto mac = mac_from_interface(interface);
    if (!mac) continue;
    const std::int64_t score = interface_score(interface);
    if (!best || score >= best_score) {  // equal scores: the later interface wins
      best = std::move(mac);
      best_score = score;
    }
  }
  return best ? *best : std::string(kFallbackMac);
}

void ensure_mac_address(std::string& mac_address, platform::NetworkInterfaceLister& lister) {
  if (is_valid_mac(mac_address)) return;
  std::string resolved = resolve_mac_address(lister);
  if (resolved != mac_address) {
    QV_LOG_DEBUG(kHardwareAddressTarget, "[network] mac address updated old={} new={}", mac_address, resolved);
  }
  mac_address = std::move(resolved);
}

std::string resolve_local_ip(platform::NetworkInterfaceLister& lister) {
  const auto interface = lister.default_interface();
  if (!interface) return {};
  if (!interface->ipv4.empty()) return interface->ipv4.front();
  if (!interface->ipv6.empty()) return interface->ipv6.front();
  return {};
}

}  // namespace quorvanta::engine
