/*
 * Copies ASCII letters, digits and any nonzero byte named in also_plain as they are, and turns
 * every other byte into a percent escape.
 */
#include "quorvanta/base/percent.hpp"

namespace quorvanta::base {

std::string percent_encoded(std::string_view text, std::string_view also_plain) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char raw : text) {
    const auto c = static_cast<unsigned char>(raw);
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       (c != 0 && also_plain.find(raw) != std::string_view::npos);
    if (plain) {
      out += raw;
    } else {
      out += '%';
      // High nibble first, then low: byte 0xC3 gives C and 3, so the escape is %C3.
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

}  // namespace quorvanta::base
