// A text in double quotes the way the record text forms and the interface
// commands' error messages show it: `"`, `\` and the common controls as
// backslash escapes, any other control character (and DEL) as \u{hex}.
// Bytes from 0x80 up pass through unchanged.
#pragma once

#include <string>
#include <string_view>

namespace quorvanta::base {

void append_quoted_text(std::string& out, std::string_view text);
std::string quoted_text(std::string_view text);

}  // namespace quorvanta::base
