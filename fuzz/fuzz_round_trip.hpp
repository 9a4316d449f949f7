// The round trips a record's decoders owe their encoders: whatever reads
// writes again, and what is written reads back to the same value and writes
// the same bytes or text once more.
#pragma once

#include <concepts>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "quorvanta/types/codec.hpp"
#include "quorvanta/types/json/read.hpp"
#include "quorvanta/types/json/value.hpp"
#include "quorvanta/types/json/write.hpp"

namespace quorvanta::fuzz {

// The binary form: the writer picks the shortest forms, so what decodes
// encodes in at most the bytes it was read from. (Values are compared by
// their bytes: a float read may be a NaN.)
template <class T>
void check_binary(std::span<const std::uint8_t> input) {
  using namespace types;
  auto decoded = decode_from_bytes<T>(input);
  if (!decoded) {
    QV_FUZZ_CHECK(!decoded.error().describe().empty());
    return;
  }
  QV_FUZZ_CHECK(decoded->consumed <= input.size());
  const Bytes once = encode_to_bytes(decoded->value);
  QV_FUZZ_CHECK(once.size() == encoded_size(decoded->value));
  QV_FUZZ_CHECK(once.capacity() == once.size());
  QV_FUZZ_CHECK(once.size() <= decoded->consumed);
  auto again = decode_from_bytes<T>(once);
  QV_FUZZ_CHECK(again.has_value());
  QV_FUZZ_CHECK(again->consumed == once.size());
  QV_FUZZ_CHECK(encode_to_bytes(again->value) == once);
}

// The JSON forms: text in both styles and the value tree.
template <class T>
void check_json(std::string_view text) {
  using namespace types;
  auto read = from_json_text<T>(text);
  if (!read) {
    QV_FUZZ_CHECK(!read.error().message.empty());
    return;
  }
  // Records without == compare by the text they write.
  const auto same = [&](const T& other) {
    if constexpr (std::equality_comparable<T>) QV_FUZZ_CHECK(other == *read);
    return to_json_text(other) == to_json_text(*read);
  };
  const std::string once = to_json_text(*read);
  auto again = from_json_text<T>(once);
  QV_FUZZ_CHECK(again.has_value());
  QV_FUZZ_CHECK(same(*again));
  auto pretty = from_json_text<T>(to_json_text(*read, JsonStyle::Pretty));
  QV_FUZZ_CHECK(pretty.has_value());
  QV_FUZZ_CHECK(same(*pretty));
  auto from_tree = from_json_value<T>(to_json_value(*read));
  QV_FUZZ_CHECK(from_tree.has_value());
  QV_FUZZ_CHECK(same(*from_tree));
}

}  // namespace quorvanta::fuzz
