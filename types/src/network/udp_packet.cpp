/*
 * Serializes the media packet header into a fixed-size byte array, writing each field
 * little-endian in a fixed order, with each field as wide as its type.
 */
#include "quorvanta/types/network/udp_packet.hpp"


namespace quorvanta::types::network {
namespace {

// Writes sizeof(U) bytes least significant first and returns the next offset; a uint16 of 0x1234
// at offset 6 writes 0x34 0x12 and returns 8. The caller keeps at + sizeof(U) within
// kMediaHeaderSize.
template <class U>
std::size_t put_le(std::array<std::uint8_t, kMediaHeaderSize>& out, std::size_t at, U value) {
  for (std::size_t i = 0; i < sizeof(U); ++i) out[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
  return at + sizeof(U);
}

}  // namespace

std::array<std::uint8_t, kMediaHeaderSize> UdpPacketHeader::to_bytes() const {
  // The array starts zeroed, and each put_le call below continues from the offset the previous one
  // returned.
  std::array<std::uint8_t, kMediaHeaderSize> out{};
  std::size_t at = 0;
  at = put_le(out, at, magic);
  at = put_le(out, at, version);
  at = put_le(out, at, kind);
  at = put_le(out, at, reserved);
  at = put_le(out, at, session_id);
  at = put_le(out, at, frame_seq);
  at = put_le(out, at, timestamp_ms);
  at = put_le(out, at, chunk_index);
  at = put_le(out, at, chunk_count);
  return out;
}

}  // namespace quorvanta::types::network
