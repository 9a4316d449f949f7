// The cafe server's presence beacon: "VQBN", version 1, identity length n,
// the cafe identity (UTF-8), the server's TCP port (u16 little-endian), and an
// HMAC-SHA256 tag over everything before it, keyed with the protocol password.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "quorvanta/base/expected.hpp"
#include "quorvanta/types/record.hpp"

namespace quorvanta::types::network {

inline constexpr std::size_t kBeaconOverhead = 40;  // header 6, port 2, tag 32
inline constexpr std::size_t kMaxBeaconSize = kBeaconOverhead + 255;
inline constexpr std::uint8_t kBeaconVersion = 1;

struct BeaconInfo {
  std::string cafe_id;
  std::uint16_t port = 0;
  friend bool operator==(const BeaconInfo&, const BeaconInfo&) = default;
};

// The identity and port of a correctly signed version-1 beacon; nothing for
// any other datagram (no reason is given).
std::optional<BeaconInfo> decode_beacon(std::span<const std::uint8_t> datagram, std::span<const std::uint8_t> key);

// The server's side, for tests and the test cafe server. Refuses an identity
// over 255 bytes or not UTF-8.
Expected<Bytes, std::string> encode_beacon(std::string_view cafe_id, std::uint16_t port,
                                           std::span<const std::uint8_t> key);

}  // namespace quorvanta::types::network
