// The media datagram header. The program only writes it (to_bytes), so the
// target reads the first 28 bytes of the input with a reader of its own,
// written from the layout (all little-endian, in field order), and checks
// that to_bytes gives those 28 bytes back for every possible header.
#include <cstdint>
#include <cstring>

#include "fuzz_check.hpp"
#include "quorvanta/types/network/udp_packet.hpp"

namespace {

using namespace quorvanta::types::network;

template <class U>
U read_le(const std::uint8_t* data, std::size_t& at) {
  U value = 0;
  for (std::size_t i = 0; i < sizeof(U); ++i) value = static_cast<U>(value | (U{data[at + i]} << (8 * i)));
  at += sizeof(U);
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < kMediaHeaderSize) return 0;
  std::size_t at = 0;
  UdpPacketHeader header;
  header.magic = read_le<std::uint32_t>(data, at);
  header.version = read_le<std::uint8_t>(data, at);
  header.kind = read_le<std::uint8_t>(data, at);
  header.reserved = read_le<std::uint16_t>(data, at);
  header.session_id = read_le<std::uint64_t>(data, at);
  header.frame_seq = read_le<std::uint32_t>(data, at);
  header.timestamp_ms = read_le<std::uint32_t>(data, at);
  header.chunk_index = read_le<std::uint16_t>(data, at);
  header.chunk_count = read_le<std::uint16_t>(data, at);
  QV_FUZZ_CHECK(at == kMediaHeaderSize);

  const auto bytes = header.to_bytes();
  QV_FUZZ_CHECK(std::memcmp(bytes.data(), data, kMediaHeaderSize) == 0);
  // The magic's bytes on the wire spell "GMQV" exactly when the field holds it.
  const bool spells_magic = std::memcmp(bytes.data(), "GMQV", 4) == 0;
  QV_FUZZ_CHECK(spells_magic == (header.magic == kMediaMagic));
  return 0;
}
