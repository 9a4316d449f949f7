// Base64 for secrets exchanged with the cafe server.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "quorvanta/base/expected.hpp"
#include "quorvanta/types/record.hpp"

namespace quorvanta::types::crypto {

// Standard alphabet (A-Z a-z 0-9 + /), six bits per character, a byte out
// whenever eight bits have gathered; bits left over at the end are dropped
// unchecked. Padding is the caller's business: any character outside the
// alphabet, "=" included, fails with "invalid base64 char".
Expected<Bytes, std::string> decode_base64(std::string_view text);

// Standard alphabet with "=" padding.
std::string encode_base64(std::span<const std::uint8_t> bytes);

}  // namespace quorvanta::types::crypto
