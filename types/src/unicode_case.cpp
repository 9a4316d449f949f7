/*
 * Lowercases UTF-8 text one code point at a time. It uses the C library's C.UTF-8 character tables
 * when they exist, has its own rule for U+0130, and copies bytes that are not valid UTF-8 through
 * unchanged.
 */
#include "quorvanta/types/unicode_case.hpp"

#include <locale.h>
#include <wctype.h>

#include "quorvanta/base/utf8.hpp"
#include "quorvanta/types/text.hpp"

namespace quorvanta::types {
namespace {

// The C.UTF-8 tables, opened once; null when the C library has none (then
// only ASCII letters are folded).
locale_t utf8_tables() {
  // The function-local static is initialized once, even with concurrent first calls, and is then
  // shared by every call.
  static const locale_t tables = [] {
    locale_t loc = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return loc;
  }();
  return tables;
}

}  // namespace

std::string unicode_lowercase(std::string_view text) {
  const locale_t tables = utf8_tables();
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const base::Utf8Sequence read = base::read_utf8(text);
    // An invalid byte is copied as it is and only one byte is skipped, so the next byte can start
    // a valid sequence.
    if (!read.valid) {
      out += text[0];
      text.remove_prefix(1);
      continue;
    }
    text.remove_prefix(read.length);
    const char32_t code = read.code;
    if (code < 0x80) {
      out += ascii_lower(static_cast<char>(code));
    } else if (code == 0x130) {
      out += 'i';
      base::append_utf8(out, 0x307);
    } else if (tables != nullptr) {
      // towlower_l maps a single code point to a single code point.
      const auto lowered = ::towlower_l(static_cast<wint_t>(code), tables);
      base::append_utf8(out, static_cast<char32_t>(lowered));
    } else {
      base::append_utf8(out, code);
    }
  }
  return out;
}

}  // namespace quorvanta::types
