// Digest comparisons for the record checks, beside the shared text helpers.
#pragma once

#include <algorithm>
#include <string_view>

#include "quorvanta/types/text.hpp"

namespace quorvanta::types::ascii {

inline bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Equal texts when ASCII letter case is ignored (hexadecimal digests, kinds).
inline bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

}  // namespace quorvanta::types::ascii
