/*
 * Finds start codes and NAL unit types in Annex-B bytes, turns length-prefixed units into Annex-B,
 * and puts the given SPS and PPS in front of an IDR unit that has no SPS. Every scan goes through
 * start_code_at, and ensure_sps_pps_on_idr combines annexb_has_idr with collect_nal_starts.
 */
#include "quorvanta/capture/annexb.hpp"

namespace quorvanta::capture {
namespace {

constexpr std::uint8_t kNalIdr = 5;
constexpr std::uint8_t kNalSps = 7;
constexpr std::uint8_t kStartCode[] = {0, 0, 0, 1};

// The length of the start code at `i` (4 preferred over 3), 0 when none.
std::size_t start_code_at(ByteView bytes, std::size_t i) {
  // Callers keep i within the bytes. Testing 4 bytes first makes 00 00 00 01 one 4-byte code
  // rather than a stray zero followed by a 3-byte code.
  const std::size_t left = bytes.size() - i;
  if (left >= 4 && bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 0 && bytes[i + 3] == 1) return 4;
  if (left >= 3 && bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1) return 3;
  return 0;
}

}  // namespace

bool annexb_has_idr(ByteView bytes) {
  if (bytes.size() <= 3) return false;
  std::size_t i = 0;
  // Fewer than 3 bytes left cannot hold a start code, so the scan ends there.
  while (i + 3 <= bytes.size()) {
    const std::size_t code = start_code_at(bytes, i);
    if (code == 0) {
      ++i;
      continue;
    }
    // A start code in the last bytes has no header byte after it, so there is nothing left to
    // test.
    if (i + code >= bytes.size()) return false;
    if ((bytes[i + code] & 0x1F) == kNalIdr) return true;
    i += code;
  }
  return false;
}

std::vector<NalStart> collect_nal_starts(ByteView bytes) {
  std::vector<NalStart> out;
  std::size_t i = 0;
  // Four bytes is the least that fits a 3-byte code plus its header, so codes closer to the end
  // are never recorded.
  while (i + 4 <= bytes.size()) {
    const std::size_t code = start_code_at(bytes, i);
    if (code == 0) {
      ++i;
      continue;
    }
    if (i + code < bytes.size()) {
      out.push_back(NalStart{i, code, static_cast<std::uint8_t>(bytes[i + code] & 0x1F)});
    }
    i += code;
  }
  return out;
}

std::vector<std::uint8_t> avcc_to_annexb(ByteView bytes, std::size_t prefix_size) {
  std::vector<std::uint8_t> out;
  if (prefix_size < 1 || prefix_size > bytes.size()) return out;
  std::size_t i = 0;
  while (i + prefix_size <= bytes.size()) {
    std::size_t length = 0;
    // The prefix is read big-endian: with a prefix size of 4, the bytes 00 00 01 2C give 300.
    for (std::size_t k = 0; k < prefix_size; ++k) length = (length << 8) | bytes[i + k];
    const std::size_t begin = i + prefix_size;
    // Units converted before a zero or overrunning length stay in the output.
    if (length == 0 || length > bytes.size() - begin) break;
    out.insert(out.end(), std::begin(kStartCode), std::end(kStartCode));
    out.insert(out.end(), bytes.begin() + static_cast<std::ptrdiff_t>(begin),
               bytes.begin() + static_cast<std::ptrdiff_t>(begin + length));
    i = begin + length;
  }
  return out;
}

std::vector<std::uint8_t> ensure_sps_pps_on_idr(std::vector<std::uint8_t> unit, ByteView sps, ByteView pps) {
  if (!annexb_has_idr(unit)) return unit;
  for (const NalStart& nal : collect_nal_starts(unit)) {
    if (nal.type == kNalSps) return unit;
  }
  std::vector<std::uint8_t> out;
  // The 8 covers the two 4-byte start codes. The sps and pps arguments carry no start codes of
  // their own, so the result is 00 00 00 01, the SPS, 00 00 00 01, the PPS, and then the unit
  // unchanged.
  out.reserve(8 + sps.size() + pps.size() + unit.size());
  out.insert(out.end(), std::begin(kStartCode), std::end(kStartCode));
  out.insert(out.end(), sps.begin(), sps.end());
  out.insert(out.end(), std::begin(kStartCode), std::end(kStartCode));
  out.insert(out.end(), pps.begin(), pps.end());
  out.insert(out.end(), unit.begin(), unit.end());
  return out;
}

}  // namespace quorvanta::capture
