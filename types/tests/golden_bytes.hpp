// Golden-byte helpers for the record tests, beside record_testing.hpp: a value
// and its bytes map onto each other both ways, and truncations never decode.
#pragma once

#include <gtest/gtest.h>

#include "quorvanta/types/codec.hpp"
#include "record_testing.hpp"

namespace quorvanta::types::test {

// The value encodes to exactly these bytes, and the bytes decode to the value
// using all of them.
template <class T>
void expect_golden(const T& value, const Bytes& bytes) {
  EXPECT_EQ(encode_to_bytes(value), bytes);
  EXPECT_EQ(encoded_size(value), bytes.size());
  auto decoded = decode_from_bytes<T>(bytes);
  ASSERT_TRUE(decoded.has_value()) << decoded.error().describe();
  EXPECT_TRUE(decoded->value == value);
  EXPECT_EQ(decoded->consumed, bytes.size());
}

// Every proper prefix of a valid encoding fails with an unexpected end: no
// partial value is ever returned.
template <class T>
void expect_every_prefix_fails(const Bytes& bytes) {
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    const Bytes prefix(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
    auto result = decode_from_bytes<T>(prefix);
    ASSERT_FALSE(result.has_value()) << "prefix of " << n << " bytes decoded";
    EXPECT_EQ(result.error().kind, DecodeError::Kind::UnexpectedEnd) << "prefix of " << n << " bytes";
  }
}

inline DecodeError variant_error(std::string_view type_name, std::uint32_t allowed_max, std::uint64_t found) {
  return DecodeError::unexpected_variant(type_name, allowed_max, found);
}

}  // namespace quorvanta::types::test
