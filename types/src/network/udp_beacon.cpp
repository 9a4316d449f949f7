/*
 * Packs a cafe id and port into a keyed UDP beacon datagram and checks and unpacks one. The layout
 * is: four magic bytes, a version byte, a one-byte id length n, n id bytes, a little-endian port,
 * and an HMAC-SHA256 tag over everything before it. decode_beacon returns nullopt at the first
 * failing check: size, magic, version, exact length, tag, UTF-8. encode_beacon writes the same
 * layout and refuses ids it could not describe.
 */
#include "quorvanta/types/network/udp_beacon.hpp"

#include <algorithm>
#include <array>

#include "quorvanta/types/codec.hpp"
#include "quorvanta/types/crypto/hash.hpp"

namespace quorvanta::types::network {
namespace {

constexpr std::array<std::uint8_t, 4> kBeaconMagic{'V', 'Q', 'B', 'N'};
// The id starts after the four magic bytes, the version byte and the length byte.
constexpr std::size_t kIdOffset = 6;

}  // namespace

std::optional<BeaconInfo> decode_beacon(std::span<const std::uint8_t> datagram, std::span<const std::uint8_t> key) {
  // This minimum has to be met before bytes 4 and 5 can be read as version and length.
  if (datagram.size() < kBeaconOverhead) return std::nullopt;
  if (!std::equal(kBeaconMagic.begin(), kBeaconMagic.end(), datagram.begin())) return std::nullopt;
  if (datagram[4] != kBeaconVersion) return std::nullopt;
  const std::size_t n = datagram[5];
  // The size must match exactly, so trailing bytes are refused; for example, an id of 2 bytes
  // needs exactly 2 + kBeaconOverhead bytes.
  if (datagram.size() != n + kBeaconOverhead) return std::nullopt;

  auto mac = crypto::HmacSha256::make(key);
  if (!mac) return std::nullopt;
  // The tag covers the header, id and port, which is everything except the trailing tag, and it is
  // compared in constant time.
  const auto tag = mac->update(datagram.first(datagram.size() - crypto::kSha256Size)).finish();
  if (!crypto::constant_time_equal(tag, datagram.last(crypto::kSha256Size))) return std::nullopt;

  const auto id = datagram.subspan(kIdOffset, n);
  if (find_invalid_utf8(id.data(), id.size())) return std::nullopt;
  // The port is read low byte first; bytes 0x90 0x1F give 0x1F90, which is 8080.
  const auto port = static_cast<std::uint16_t>(datagram[kIdOffset + n] | (datagram[kIdOffset + n + 1] << 8));
  return BeaconInfo{std::string(id.begin(), id.end()), port};
}

Expected<Bytes, std::string> encode_beacon(std::string_view cafe_id, std::uint16_t port,
                                           std::span<const std::uint8_t> key) {
  // The length has to fit the single length byte that decode_beacon reads back.
  if (cafe_id.size() > 255) return unexpected(std::string("beacon cafe id longer than 255 bytes"));
  const auto* id = reinterpret_cast<const std::uint8_t*>(cafe_id.data());
  if (find_invalid_utf8(id, cafe_id.size())) return unexpected(std::string("beacon cafe id is not UTF-8"));

  Bytes out;
  out.reserve(cafe_id.size() + kBeaconOverhead);
  out.insert(out.end(), kBeaconMagic.begin(), kBeaconMagic.end());
  out.push_back(kBeaconVersion);
  out.push_back(static_cast<std::uint8_t>(cafe_id.size()));
  out.insert(out.end(), id, id + cafe_id.size());
  out.push_back(static_cast<std::uint8_t>(port));
  out.push_back(static_cast<std::uint8_t>(port >> 8));
  // The tag is computed over the bytes written so far and appended last, which matches the span
  // decode_beacon hashes.
  auto tag = crypto::hmac_sha256(key, out);
  if (!tag) return unexpected(std::move(tag).error());
  out.insert(out.end(), tag->begin(), tag->end());
  return out;
}

}  // namespace quorvanta::types::network
