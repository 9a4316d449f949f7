// Locale-independent text helpers: the program's comparisons must not change
// with the user's language (a Turkish locale would turn "I" into a dotless i).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quorvanta::types {

constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Lower-cases the ASCII letters A-Z only; every other byte stays.
std::string ascii_lowercase(std::string_view text);

// Removes white space (the Unicode White_Space characters, UTF-8 encoded)
// from both ends.
std::string_view trim_white_space(std::string_view text);

// Number of Unicode characters of a UTF-8 text.
std::size_t count_characters(std::string_view text);

}  // namespace quorvanta::types
