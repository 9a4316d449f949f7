// The 28-byte header in front of every chunk of the remote-view video stream.
// All integers little-endian, no padding; only to_bytes fixes the wire order.
#pragma once

#include <array>
#include <cstdint>

namespace quorvanta::types::network {

inline constexpr std::uint32_t kMediaMagic = 0x56514D47;  // "GMQV" on the wire
inline constexpr std::uint8_t kMediaVersion = 1;
inline constexpr std::uint8_t kMediaKindKeyframe = 1;
inline constexpr std::uint8_t kMediaKindDelta = 2;
inline constexpr std::size_t kMediaHeaderSize = 28;
inline constexpr std::size_t kMediaChunkSize = 1200;  // most bytes of a frame per datagram

struct UdpPacketHeader {
  std::uint32_t magic = kMediaMagic;
  std::uint8_t version = kMediaVersion;
  std::uint8_t kind = kMediaKindDelta;  // kMediaKindKeyframe when the access unit holds an IDR picture
  std::uint16_t reserved = 0;
  std::uint64_t session_id = 0;
  std::uint32_t frame_seq = 0;     // the same in every chunk of one frame
  std::uint32_t timestamp_ms = 0;  // low 32 bits of Unix milliseconds; the same in every chunk
  std::uint16_t chunk_index = 0;
  std::uint16_t chunk_count = 0;

  std::array<std::uint8_t, kMediaHeaderSize> to_bytes() const;
};

}  // namespace quorvanta::types::network
