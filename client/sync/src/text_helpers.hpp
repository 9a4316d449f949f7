#pragma once
// Small text helpers the sync sources share (one copy, so that the sources can
// be compiled together in one translation unit).

#include <string>
#include <string_view>
#include <system_error>

namespace quorvanta::sync {

inline bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

inline std::string_view trim(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

// The system's message for an errno value.
inline std::string errno_text(int error) { return std::error_code(error, std::generic_category()).message(); }

}  // namespace quorvanta::sync
