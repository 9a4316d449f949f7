// Percent-encoding of a text for a URL: letters and digits as they are, the
// characters a caller names as they are, every other byte as %XX (upper-case
// hex), so a UTF-8 character becomes one escape per byte.
#pragma once

#include <string>
#include <string_view>

namespace quorvanta::base {

std::string percent_encoded(std::string_view text, std::string_view also_plain);

}  // namespace quorvanta::base
