// Text repairs for names read from the file system: bytes that are not UTF-8
// replaced, and names lower-cased for sorting.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "quorvanta/base/utf8.hpp"

namespace quorvanta::machine {

// True when the bytes are well-formed UTF-8.
using base::is_valid_utf8;

// Every byte that does not begin a well-formed UTF-8 sequence becomes U+FFFD.
inline std::string lossy_utf8(std::string_view text) {
  return base::lossy_utf8(text, base::Utf8Repair::each_byte);
}

// A path as text, invalid UTF-8 replaced.
inline std::string path_text(const std::filesystem::path& path) {
  return lossy_utf8(path.native());
}

// Unicode lower-casing, character by character (simple case mapping of the
// C.UTF-8 locale, independent of the user's locale; ASCII only when that
// locale is missing). Invalid bytes stay as they are.
std::string unicode_lowercase(std::string_view text);

}  // namespace quorvanta::machine
