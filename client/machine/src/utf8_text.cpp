#include "quorvanta/machine/utf8_text.hpp"

#include <locale.h>
#include <wctype.h>

namespace quorvanta::machine {
namespace {

locale_t unicode_locale() {
  static const locale_t locale = [] {
    locale_t l = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return l;
  }();
  return locale;
}

}  // namespace

std::string unicode_lowercase(std::string_view text) {
  const locale_t locale = unicode_locale();
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const base::Utf8Sequence read = base::read_utf8(text.substr(i));
    if (!read.valid) {
      out += text[i++];
      continue;
    }
    const char32_t cp = read.code;
    const std::size_t n = read.length;
    if (cp < 0x80 || locale == static_cast<locale_t>(nullptr)) {
      out += (cp >= 'A' && cp <= 'Z') ? static_cast<char>(cp - 'A' + 'a') : text[i];
      if (n > 1) out.append(text.substr(i + 1, n - 1));
    } else {
      base::append_utf8(out, static_cast<char32_t>(::towlower_l(static_cast<wint_t>(cp), locale)));
    }
    i += n;
  }
  return out;
}

}  // namespace quorvanta::machine
