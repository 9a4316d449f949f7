/*
 * Decodes and validates UTF-8 one sequence at a time. read_utf8 checks a lead byte and its
 * continuations against per-lead ranges. find_invalid_utf8 walks a text with it, skipping ASCII
 * bytes directly. append_lossy_utf8 copies each valid stretch and writes U+FFFD for the broken
 * part found after it. append_utf8 goes the other way, choosing the byte count from the code
 * point's size.
 */
#include "quorvanta/base/utf8.hpp"

namespace quorvanta::base {

Utf8Sequence read_utf8(std::string_view text) {
  if (text.empty()) return {};
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return {lead, 1, true};
  // The lead byte fixes the length and narrows the second byte's range: that
  // alone shuts out overlong forms (C0, C1, E0 80..9F, F0 80..8F), surrogates
  // (ED A0..BF) and values above U+10FFFF (F4 90..BF, F5..FF).
  std::size_t length = 0;
  char32_t code = 0;
  // This is the default continuation range; only the second byte's bounds are narrowed below, for
  // E0, ED, F0 and F4.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1FU;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0FU;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07U;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {kReplacementCharacter, 1, false};
  }
  // Stops at the first missing or out-of-range continuation and reports k bytes taken: E2 82
  // followed by x gives k = 2.
  for (std::size_t k = 1; k < length; ++k) {
    const bool second = k == 1;
    if (k >= text.size() || byte(k) < (second ? low : 0x80) || byte(k) > (second ? high : 0xBF)) {
      return {kReplacementCharacter, k, false};
    }
    // Six payload bits come from each continuation: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
    code = (code << 6) | (byte(k) & 0x3FU);
  }
  return {code, length, true};
}

std::optional<std::size_t> find_invalid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    const Utf8Sequence sequence = read_utf8(text.substr(i));
    if (!sequence.valid) return i;
    i += sequence.length;
  }
  return std::nullopt;
}

bool is_valid_utf8(std::string_view text) {
  return !find_invalid_utf8(text);
}

void append_lossy_utf8(std::string& out, std::string_view text, Utf8Repair repair) {
  std::size_t i = 0;
  while (i < text.size()) {
    // Rescans only from i, so the offset found is relative to that substring.
    const auto bad = find_invalid_utf8(text.substr(i));
    if (!bad) break;
    out.append(text.substr(i, *bad));
    i += *bad;
    const Utf8Sequence sequence = read_utf8(text.substr(i));
    append_utf8(out, kReplacementCharacter);
    // each_byte advances a single byte, so the continuations of a broken prefix are checked again
    // and each becomes its own U+FFFD.
    i += repair == Utf8Repair::maximal_subpart ? sequence.length : 1;
  }
  out.append(text.substr(i));
}

std::string lossy_utf8(std::string_view text, Utf8Repair repair) {
  // A valid text is copied without running the repair loop.
  if (is_valid_utf8(text)) return std::string(text);
  std::string out;
  out.reserve(text.size() + 8);
  append_lossy_utf8(out, text, repair);
  return out;
}

void append_utf8(std::string& out, char32_t code) {
  // Replacing bad values first keeps the length branches below limited to encodable code points.
  if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) code = kReplacementCharacter;
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

}  // namespace quorvanta::base
