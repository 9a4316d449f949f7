#include "quorvanta/logging/escape.hpp"

#include <cstdint>

#include "quorvanta/base/utf8.hpp"
#include "quorvanta/logging/mask.hpp"

namespace quorvanta::logging {
namespace {

constexpr char kHex[] = "0123456789abcdef";

bool is_control_byte(unsigned char c) { return c < 0x20 || c == 0x7f; }

void append_hex_byte(std::string& out, unsigned char c) {
  out += "\\x";
  out += kHex[c >> 4];
  out += kHex[c & 0xF];
}

// Calls plain(from, length) for each stretch kept as it is and escape(i, length)
// for each character or byte to escape; returns whether any was.
template <class Plain, class Escape>
bool walk(std::string_view text, Plain&& plain, Escape&& escape) {
  bool escaped = false;
  std::size_t plain_from = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t length = 1;
    bool bad = false;
    if (c < 0x80) {
      bad = is_control_byte(c);
    } else {
      const base::Utf8Sequence sequence = base::read_utf8(text.substr(i));
      if (!sequence.valid) {
        bad = true;
      } else {
        length = sequence.length;
        bad = sequence.code <= 0x9F;  // a C1 control, written as C2 80..C2 9F
      }
    }
    if (bad) {
      plain(plain_from, i - plain_from);
      escape(i, length);
      plain_from = i + length;
      escaped = true;
    }
    i += length;
  }
  plain(plain_from, text.size() - plain_from);
  return escaped;
}

}  // namespace

bool needs_log_escape(std::string_view text) {
  return walk(text, [](std::size_t, std::size_t) {}, [](std::size_t, std::size_t) {});
}

std::string escape_log_text(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  walk(
      text, [&](std::size_t from, std::size_t length) { out.append(text.substr(from, length)); },
      [&](std::size_t at, std::size_t length) {
        const auto c = static_cast<unsigned char>(text[at]);
        if (length == 2) {  // a C1 control
          const auto code = static_cast<unsigned char>(text[at + 1]);
          out += "\\u{";
          out += kHex[code >> 4];
          out += kHex[code & 0xF];
          out += '}';
          return;
        }
        switch (c) {
          case '\n': out += "\\n"; break;
          case '\r': out += "\\r"; break;
          case '\t': out += "\\t"; break;
          default: append_hex_byte(out, c);
        }
      });
  return out;
}

std::string safe_log_line(std::string_view line) {
  // Masking first catches a secret whose pattern runs across the raw break (a
  // JSON value); masking after escaping catches one whose pattern stops at a
  // blank (key=value), now that the break is text.
  std::string masked = sanitize_log_line(line);
  if (!needs_log_escape(masked)) return masked;
  return sanitize_log_line(escape_log_text(masked));
}

}  // namespace quorvanta::logging
