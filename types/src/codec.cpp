/*
 * Names integer widths and decode errors as text, and reads the codec's variable-length integers.
 * A byte from 0 to 250 is the value itself; prefixes 251, 252 and 253 announce 2, 4 or 8 following
 * little-endian bytes. A field accepts only prefixes up to its own width, so a wider one is
 * refused with both the expected and the announced width named. UTF-8 checking is handed to the
 * base library.
 */
#include "quorvanta/types/codec.hpp"

#include "quorvanta/base/utf8.hpp"

namespace quorvanta::types {

std::string_view to_string(IntegerType type) {
  switch (type) {
    case IntegerType::U16: return "u16";
    case IntegerType::U32: return "u32";
    case IntegerType::U64: return "u64";
    case IntegerType::U128: return "u128";
    case IntegerType::I16: return "i16";
    case IntegerType::I32: return "i32";
    case IntegerType::I64: return "i64";
    case IntegerType::I128: return "i128";
    case IntegerType::Reserved: return "reserved";
  }
  // Reached only for a value outside the named enumerators.
  return "?";
}

std::string DecodeError::describe() const {
  switch (kind) {
    case Kind::UnexpectedEnd:
      return "unexpected end of input: " + std::to_string(value) + " more byte(s) needed";
    case Kind::InvalidIntegerType:
      return "invalid integer type: expected " + std::string(to_string(expected)) + ", found " +
             std::string(to_string(found));
    case Kind::UnexpectedVariant:
      return "unexpected variant of " + std::string(type_name) + ": allowed 0.." + std::to_string(allowed_max) +
             ", found " + std::to_string(value);
    case Kind::InvalidUtf8:
      return "invalid UTF-8 at byte " + std::to_string(value);
    case Kind::InvalidBool:
      return "invalid boolean value " + std::to_string(value);
  }
  return "decode error";
}

namespace {

bool is_signed(IntegerType t) {
  return t == IntegerType::I16 || t == IntegerType::I32 || t == IntegerType::I64;
}

// The width a prefix byte announces, spelled with the sign of the field.
IntegerType announced(std::uint8_t prefix, bool signed_field) {
  switch (prefix) {
    case 251: return signed_field ? IntegerType::I16 : IntegerType::U16;
    case 252: return signed_field ? IntegerType::I32 : IntegerType::U32;
    case 253: return signed_field ? IntegerType::I64 : IntegerType::U64;
    case 254: return signed_field ? IntegerType::I128 : IntegerType::U128;
    // 255, and any byte that is not a prefix, is reported as Reserved.
    default: return IntegerType::Reserved;
  }
}

// Widest prefix a field of this width accepts.
std::uint8_t widest_prefix(IntegerType t) {
  switch (t) {
    case IntegerType::U16:
    case IntegerType::I16: return 251;
    case IntegerType::U32:
    case IntegerType::I32: return 252;
    // 64-bit fields, and every other type, stop at 253, so prefix 254 (128-bit) and 255 are
    // refused for every field.
    default: return 253;
  }
}

}  // namespace

// Reads one value at pos_ and advances only on success; on any failure pos_ and out are left
// untouched.
DecodeStatus Reader::varint(IntegerType expected, std::uint64_t& out) {
  if (pos_ >= size_) return unexpected(DecodeError::unexpected_end(1));
  const std::uint8_t first = data_[pos_];
  if (first <= 250) {
    ++pos_;
    out = first;
    return {};
  }
  // Example: a U16 field meeting prefix 252 fails with expected u16, found u32, and the prefix
  // byte is not consumed.
  if (first > widest_prefix(expected)) {
    return unexpected(DecodeError::invalid_integer_type(expected, announced(first, is_signed(expected))));
  }
  const std::size_t width = first == 251 ? 2 : first == 252 ? 4 : 8;
  // remaining() still counts the prefix byte, hence the minus one; for example, prefix 252 with 3
  // bytes after it reports 1 more byte needed.
  if (remaining() - 1 < width) return unexpected(DecodeError::unexpected_end(width - (remaining() - 1)));
  std::uint64_t v = 0;
  // Little-endian: bytes 0x34 0x12 after prefix 251 give 0x1234.
  for (std::size_t i = 0; i < width; ++i) v |= static_cast<std::uint64_t>(data_[pos_ + 1 + i]) << (8 * i);
  pos_ += 1 + width;
  out = v;
  return {};
}

// Adapts raw bytes to the base library's check, which takes a string_view.
std::optional<std::size_t> find_invalid_utf8(const std::uint8_t* data, std::size_t size) {
  return base::find_invalid_utf8(std::string_view(reinterpret_cast<const char*>(data), size));
}

}  // namespace quorvanta::types
