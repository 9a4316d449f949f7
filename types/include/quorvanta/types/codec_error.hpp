// The closed list of failures of the compact binary reader.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quorvanta::types {

// A varint's width: what a field expects, or what a prefix byte announces.
enum class IntegerType : std::uint8_t { U16, U32, U64, U128, I16, I32, I64, I128, Reserved };

std::string_view to_string(IntegerType type);

struct DecodeError {
  enum class Kind : std::uint8_t { UnexpectedEnd, InvalidIntegerType, UnexpectedVariant, InvalidUtf8, InvalidBool };

  Kind kind = Kind::UnexpectedEnd;
  // UnexpectedEnd: bytes missing. UnexpectedVariant: the index or tag found.
  // InvalidUtf8: position of the first invalid byte. InvalidBool: the byte.
  std::uint64_t value = 0;
  // InvalidIntegerType.
  IntegerType expected = IntegerType::U64;
  IntegerType found = IntegerType::U64;
  // UnexpectedVariant: the type's name as the program spells it, and the
  // allowed range 0..allowed_max. Names are static texts of the declarations.
  std::string_view type_name{};
  std::uint32_t allowed_max = 0;

  static DecodeError unexpected_end(std::uint64_t missing) { return {Kind::UnexpectedEnd, missing}; }
  static DecodeError invalid_integer_type(IntegerType expected, IntegerType found) {
    return {Kind::InvalidIntegerType, 0, expected, found};
  }
  static DecodeError unexpected_variant(std::string_view type_name, std::uint32_t allowed_max, std::uint64_t found) {
    return {Kind::UnexpectedVariant, found, IntegerType::U64, IntegerType::U64, type_name, allowed_max};
  }
  static DecodeError invalid_utf8(std::uint64_t position) { return {Kind::InvalidUtf8, position}; }
  static DecodeError invalid_bool(std::uint8_t byte) { return {Kind::InvalidBool, byte}; }

  // A short description for logs and error texts.
  std::string describe() const;

  friend bool operator==(const DecodeError&, const DecodeError&) = default;
};

}  // namespace quorvanta::types
