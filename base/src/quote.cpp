#include "quorvanta/base/quote.hpp"

#include <cstdio>

namespace quorvanta::base {

void append_quoted_text(std::string& out, std::string_view text) {
  out += '"';
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char buffer[12];
          std::snprintf(buffer, sizeof buffer, "\\u{%x}", c);
          out += buffer;
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

std::string quoted_text(std::string_view text) {
  std::string out;
  // Two extra bytes are for the quotes; escapes can still grow the string past this.
  out.reserve(text.size() + 2);
  append_quoted_text(out, text);
  return out;
}

}  // namespace quorvanta::base
