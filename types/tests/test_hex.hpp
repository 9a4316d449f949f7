// Hexadecimal byte literals for golden vectors ("56 51 46 32" or "56514632").
#pragma once

#include <stdexcept>
#include <string_view>

#include "quorvanta/types/record.hpp"

namespace quorvanta::types::test {

// Spaces and newlines are skipped anywhere, even between the two digits of one byte, so "5 6"
// gives 0x56. Any other character throws, and so does a dangling final digit. For example, "56 51"
// gives {0x56, 0x51}.
inline Bytes from_hex(std::string_view hex) {
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    throw std::invalid_argument("bad hex digit");
  };
  Bytes out;
  // Holds the first digit of the byte being built, or -1 when no digit is pending.
  int high = -1;
  for (const char c : hex) {
    if (c == ' ' || c == '\n') continue;
    if (high < 0) {
      high = nibble(c);
    } else {
      out.push_back(static_cast<std::uint8_t>(high * 16 + nibble(c)));
      high = -1;
    }
  }
  if (high >= 0) throw std::invalid_argument("odd number of hex digits");
  return out;
}

inline Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

}  // namespace quorvanta::types::test
