// Masking of log lines: passwords, tokens, authorisation headers, password
// hashes, sign-in codes and the last four octets of MAC addresses never reach
// a log file or the console in the clear. The web interface's forwarded lines
// ("ui_log") pass through the same function.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "quorvanta/base/utf8.hpp"

namespace quorvanta::logging {

// The masked copy of `line`. Never fails. A line that is not valid UTF-8 is
// first repaired (each invalid sequence becomes U+FFFD) and then masked, so a
// stray byte cannot hide a secret from the patterns.
std::string sanitize_log_line(std::string_view line);

using base::is_valid_utf8;
// `text` with every maximal invalid UTF-8 subsequence replaced by U+FFFD.
inline std::string to_valid_utf8(std::string_view text) { return base::lossy_utf8(text); }

// How many masking rules compiled (all of them, unless the regex engine
// refused one; a refused rule is left out rather than failing every line).
std::size_t compiled_mask_rule_count();
std::size_t mask_rule_count();

}  // namespace quorvanta::logging
