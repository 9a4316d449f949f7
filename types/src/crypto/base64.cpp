/*
 * Converts bytes to and from standard base64 with the + and / alphabet. Encoding pads the output
 * with '='. Decoding accepts no padding and rejects any character outside the alphabet, '='
 * included, so callers must strip the padding first.
 */
#include "quorvanta/types/crypto/base64.hpp"

#include <array>

namespace quorvanta::types::crypto {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t kInvalid = 0xFF;

// Maps each byte value to its 6-bit digit, or to kInvalid when the byte is not in the alphabet.
constexpr std::array<std::uint8_t, 256> make_table() {
  std::array<std::uint8_t, 256> table{};
  table.fill(kInvalid);
  for (std::uint8_t i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = i;
  return table;
}
constexpr auto kTable = make_table();

}  // namespace

Expected<Bytes, std::string> decode_base64(std::string_view text) {
  Bytes out;
  out.reserve(text.size() / 4 * 3 + 3);
  std::uint32_t bits = 0;
  int gathered = 0;
  for (const char c : text) {
    const std::uint8_t value = kTable[static_cast<unsigned char>(c)];
    if (value == kInvalid) return unexpected(std::string("invalid base64 char"));
    // Keeping the low 24 bits is enough, because at most 13 bits are pending at any time.
    bits = ((bits << 6) | value) & 0xFFFFFF;
    gathered += 6;
    if (gathered >= 8) {
      gathered -= 8;
      // Example: "TWE" gives 'M' (0x4D) after 12 bits and 'a' (0x61) after 18 bits; fewer than 8
      // leftover bits at the end are dropped.
      out.push_back(static_cast<std::uint8_t>(bits >> gathered));
    }
  }
  return out;
}

std::string encode_base64(std::span<const std::uint8_t> bytes) {
  std::string text;
  text.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = (static_cast<std::uint32_t>(bytes[i]) << 16) |
                            (static_cast<std::uint32_t>(bytes[i + 1]) << 8) | bytes[i + 2];
    for (int shift = 18; shift >= 0; shift -= 6) text.push_back(kAlphabet[(v >> shift) & 0x3F]);
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    std::uint32_t v = static_cast<std::uint32_t>(bytes[i]) << 16;
    if (rest == 2) v |= static_cast<std::uint32_t>(bytes[i + 1]) << 8;
    text.push_back(kAlphabet[(v >> 18) & 0x3F]);
    text.push_back(kAlphabet[(v >> 12) & 0x3F]);
    // One leftover byte gives two digits and two '=', and two leftover bytes give three digits and
    // one '='.
    text.push_back(rest == 2 ? kAlphabet[(v >> 6) & 0x3F] : '=');
    text.push_back('=');
  }
  return text;
}

}  // namespace quorvanta::types::crypto
