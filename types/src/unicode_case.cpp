#include "quorvanta/types/unicode_case.hpp"

#include <locale.h>
#include <wctype.h>

#include <cstdint>
#include <optional>

#include "quorvanta/types/text.hpp"

namespace quorvanta::types {
namespace {

// The C.UTF-8 tables, opened once; null when the C library has none (then
// only ASCII letters are folded).
locale_t utf8_tables() {
  static const locale_t tables = [] {
    locale_t loc = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return loc;
  }();
  return tables;
}

struct Decoded {
  char32_t code = 0;
  std::size_t length = 0;
};

// One UTF-8 character at the start of text; none when the bytes are not one.
std::optional<Decoded> decode(std::string_view text) {
  const auto b0 = static_cast<unsigned char>(text[0]);
  std::size_t length = 0;
  char32_t code = 0;
  if (b0 < 0x80) return Decoded{b0, 1};
  if ((b0 & 0xE0) == 0xC0) {
    length = 2;
    code = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    length = 3;
    code = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    length = 4;
    code = b0 & 0x07;
  } else {
    return std::nullopt;
  }
  if (text.size() < length) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if ((b & 0xC0) != 0x80) return std::nullopt;
    code = (code << 6) | (b & 0x3F);
  }
  static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < kMin[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return std::nullopt;
  return Decoded{code, length};
}

void encode(std::string& out, char32_t code) {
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

}  // namespace

std::string unicode_lowercase(std::string_view text) {
  const locale_t tables = utf8_tables();
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const auto decoded = decode(text);
    if (!decoded) {
      out += text[0];
      text.remove_prefix(1);
      continue;
    }
    text.remove_prefix(decoded->length);
    const char32_t code = decoded->code;
    if (code < 0x80) {
      out += ascii_lower(static_cast<char>(code));
    } else if (code == 0x130) {
      out += 'i';
      encode(out, 0x307);
    } else if (tables != nullptr) {
      const auto lowered = ::towlower_l(static_cast<wint_t>(code), tables);
      encode(out, static_cast<char32_t>(lowered));
    } else {
      encode(out, code);
    }
  }
  return out;
}

}  // namespace quorvanta::types
