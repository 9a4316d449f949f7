// Helpers over H.264 byte streams in Annex-B form and in length-prefixed
// (AVCC) form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace quorvanta::capture {

using ByteView = std::span<const std::uint8_t>;

struct NalStart {
  std::size_t offset = 0;      // of the start code
  std::size_t code_length = 0;  // 3 or 4
  std::uint8_t type = 0;        // NAL unit type (low 5 bits of its header)
  friend bool operator==(const NalStart&, const NalStart&) = default;
};

// True when an IDR slice (NAL type 5) follows some start code.
bool annexb_has_idr(ByteView bytes);
// Every NAL unit that follows a start code, in order.
std::vector<NalStart> collect_nal_starts(ByteView bytes);
// Length-prefixed NAL units (big-endian prefix of `prefix_size` bytes) to
// Annex-B; stops at a zero length or one running past the end.
std::vector<std::uint8_t> avcc_to_annexb(ByteView bytes, std::size_t prefix_size);
// The unit with SPS and PPS in front when it holds an IDR slice but no SPS.
std::vector<std::uint8_t> ensure_sps_pps_on_idr(std::vector<std::uint8_t> unit, ByteView sps, ByteView pps);

}  // namespace quorvanta::capture
