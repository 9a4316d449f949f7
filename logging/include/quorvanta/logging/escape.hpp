// What reaches a log line from a message or a field is one line of text: no
// value can end the line early and forge a line of its own, move the terminal's
// cursor or change its colours.
//
// Control characters are written as escapes: "\n", "\r" and "\t" for those
// three, "\xNN" (two lowercase hexadecimal digits) for the other C0 controls
// and DEL, "\u{NN}" for the C1 controls U+0080..U+009F, and "\xNN" for every
// byte that is not part of valid UTF-8. Everything else, including valid
// UTF-8 text and the backslash, is kept as it is.
#pragma once

#include <string>
#include <string_view>

namespace quorvanta::logging {

// Whether `text` holds anything escape_log_text would change.
bool needs_log_escape(std::string_view text);
std::string escape_log_text(std::string_view text);

// The form in which a line (or the part of one that came from messages and
// fields) is written: masked, with its control characters escaped, and masked
// again when escaping joined what a control character had split, so that a
// secret broken by a line break stays masked either way.
std::string safe_log_line(std::string_view line);

}  // namespace quorvanta::logging
