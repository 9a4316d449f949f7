// The UTF-8 reading that masking and escaping share.
#pragma once

#include <cstddef>
#include <string_view>

namespace quorvanta::logging::detail {

// Length of the valid UTF-8 sequence at `i` (1 for ASCII), or 0 with `bad`
// set to the length of its maximal invalid prefix (at least 1); a sequence
// cut short by the end of the text is invalid.
std::size_t utf8_sequence(std::string_view s, std::size_t i, std::size_t& bad);

}  // namespace quorvanta::logging::detail
