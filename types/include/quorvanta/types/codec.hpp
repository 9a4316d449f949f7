// The compact binary encoding of every wire record.
//
// encode_to_bytes walks a value twice with the same rules: a size pass that only
// counts, one exact reservation, and a write pass. decode_from_bytes reads one
// value from the front of a byte sequence and reports how many bytes it used;
// trailing bytes are never looked at. Declared lengths and counts are checked
// against the bytes that remain before anything is reserved for them.
//
// Supported field types: std::uint8_t and bool (one byte); std::uint16_t,
// std::uint32_t, std::uint64_t (varints of that width); std::int32_t,
// std::int64_t (zigzag varints); float, double (IEEE bits, little-endian);
// std::string (UTF-8 text); Bytes (byte list); std::vector<T> (list);
// std::array<std::uint8_t, N> (fixed bytes); std::optional<T>; Box<T>;
// records, plain enumerations and DataEnums declared as record.hpp describes.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "quorvanta/types/codec_error.hpp"
#include "quorvanta/base/expected.hpp"
#include "quorvanta/types/record.hpp"

namespace quorvanta::types {

using DecodeStatus = Expected<void, DecodeError>;

// Pairs a decoded value with how many bytes it took from the front of the input, so a caller can
// cut off exactly those bytes and leave the rest for the next read.
template <class T>
struct Decoded {
  T value;
  std::size_t consumed = 0;
};

namespace codec_detail {

// Size of a varint holding v.
constexpr std::size_t varint_size(std::uint64_t v) {
  // Must agree with WriteSink::varint. Up to 250 fits in one byte, and larger values take a prefix
  // byte plus 2, 4 or 8 bytes. For example, 250 takes 1 byte, 251 takes 3 and 70000 takes 5.
  return v <= 250 ? 1 : v <= 0xFFFF ? 3 : v <= 0xFFFF'FFFF ? 5 : 9;
}

// Maps signed values to unsigned so that small magnitudes stay small varints: 0→0, -1→1, 1→2,
// -2→3. The right shift of a negative n gives all ones, so for -1 the result is 0xFFFFFFFE ^
// 0xFFFFFFFF = 1.
constexpr std::uint32_t zigzag32(std::int32_t n) {
  return (static_cast<std::uint32_t>(n) << 1) ^ static_cast<std::uint32_t>(n >> 31);
}
constexpr std::uint64_t zigzag64(std::int64_t n) {
  return (static_cast<std::uint64_t>(n) << 1) ^ static_cast<std::uint64_t>(n >> 63);
}
// ~(u & 1) + 1 is 0 when u is even and all ones when u is odd, which undoes the sign flip. For
// example, u=3 gives 1 ^ all ones = -2, and u=2 gives 1.
constexpr std::int32_t unzigzag32(std::uint32_t u) {
  return static_cast<std::int32_t>((u >> 1) ^ (~(u & 1U) + 1U));
}
constexpr std::int64_t unzigzag64(std::uint64_t u) {
  return static_cast<std::int64_t>((u >> 1) ^ (~(u & 1U) + 1U));
}

// Counts bytes without storing them (the size pass).
class SizeSink {
 public:
  // Every method must count exactly what the matching WriteSink call appends; otherwise the single
  // reservation in encode_to_bytes no longer matches the bytes written.
  void byte(std::uint8_t) { size_ += 1; }
  void bytes(const std::uint8_t*, std::size_t n) { size_ += n; }
  void varint(std::uint64_t v) { size_ += varint_size(v); }
  std::size_t size() const { return size_; }

 private:
  std::size_t size_ = 0;
};

// Appends into a buffer that the size pass has reserved exactly (the write pass).
class WriteSink {
 public:
  explicit WriteSink(Bytes& out) : out_(out) {}
  void byte(std::uint8_t b) { out_.push_back(b); }
  void bytes(const std::uint8_t* p, std::size_t n) { out_.insert(out_.end(), p, p + n); }
  template <class U>
  void little_endian(U v) {
    // memcpy copies the host byte order, which equals the little-endian wire order only on
    // little-endian targets. Builds for any other target fail here instead of writing wrong bytes.
    static_assert(std::endian::native == std::endian::little);
    std::uint8_t raw[sizeof(U)];
    std::memcpy(raw, &v, sizeof(U));
    bytes(raw, sizeof(U));
  }
  void varint(std::uint64_t v) {
    // For example, 300 is written as 251, 0x2C, 0x01. Prefixes 251, 252 and 253 announce 16-, 32-
    // and 64-bit bodies.
    if (v <= 250) {
      byte(static_cast<std::uint8_t>(v));
    } else if (v <= 0xFFFF) {
      byte(251);
      little_endian(static_cast<std::uint16_t>(v));
    } else if (v <= 0xFFFF'FFFF) {
      byte(252);
      little_endian(static_cast<std::uint32_t>(v));
    } else {
      byte(253);
      little_endian(v);
    }
  }

 private:
  // The caller's buffer, not a copy, so the sink must not outlive it.
  Bytes& out_;
};

// Traits that let encode_value, decode_value and min_encoded_size choose a branch by type. Arrays
// of anything but bytes match none of them and hit the static_assert.
template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsByteArray : std::false_type {};
template <std::size_t N>
struct IsByteArray<std::array<std::uint8_t, N>> : std::true_type {};

// Stays false only once instantiated, so the static_asserts fire just for unsupported types rather
// than on every parse.
template <class T>
inline constexpr bool dependent_false = false;

}  // namespace codec_detail

// Reads the compact encoding front to back.
class Reader {
 public:
  // Keeps a pointer into the caller's bytes without owning them. The input must outlive the reader
  // and every view handed out by take.
  explicit Reader(std::span<const std::uint8_t> input) : data_(input.data()), size_(input.size()) {}

  std::size_t position() const { return pos_; }
  std::size_t remaining() const { return size_ - pos_; }

  DecodeStatus byte(std::uint8_t& out) {
    // Running out here always reports exactly one missing byte.
    if (pos_ >= size_) return unexpected(DecodeError::unexpected_end(1));
    out = data_[pos_++];
    return {};
  }
  // Hands out a view of the next n bytes and steps past them.
  DecodeStatus take(std::uint64_t n, const std::uint8_t*& out) {
    // The 64-bit n is compared with remaining() before it is narrowed, so a huge declared length
    // cannot wrap pos_. With 3 bytes left and n=10, the error reports 7 missing.
    if (n > remaining()) return unexpected(DecodeError::unexpected_end(n - remaining()));
    out = data_ + pos_;
    pos_ += static_cast<std::size_t>(n);
    return {};
  }
  // A varint for a field of the given width (16, 32 or 64 bits).
  DecodeStatus varint(IntegerType expected, std::uint64_t& out);

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

// Where the first invalid byte of a supposed UTF-8 sequence is, if any.
std::optional<std::size_t> find_invalid_utf8(const std::uint8_t* data, std::size_t size);

// The fewest bytes a value of T can take; lets a list refuse, before reserving
// anything, a count that the remaining input cannot hold.
template <class T>
constexpr std::size_t min_encoded_size();

template <class Sink, class T>
void encode_value(Sink& sink, const T& value);

template <class T>
DecodeStatus decode_value(Reader& reader, T& value);

// ---------------------------------------------------------------------------

namespace codec_detail {

// Gives Reader::varint the width the field expects. It is only reached for types in
// is_varint_integer.
template <class T>
constexpr IntegerType integer_type() {
  if constexpr (std::is_same_v<T, std::uint16_t>) return IntegerType::U16;
  if constexpr (std::is_same_v<T, std::uint32_t>) return IntegerType::U32;
  if constexpr (std::is_same_v<T, std::uint64_t>) return IntegerType::U64;
  if constexpr (std::is_same_v<T, std::int32_t>) return IntegerType::I32;
  if constexpr (std::is_same_v<T, std::int64_t>) return IntegerType::I64;
}

template <class T>
constexpr bool is_varint_integer = std::is_same_v<T, std::uint16_t> || std::is_same_v<T, std::uint32_t> ||
                                   std::is_same_v<T, std::uint64_t> || std::is_same_v<T, std::int32_t> ||
                                   std::is_same_v<T, std::int64_t>;

template <class Sink, class T>
void encode_integer(Sink& sink, T v) {
  // Signed types are zigzagged first; unsigned ones, uint16 included, go into the varint as they
  // are.
  if constexpr (std::is_same_v<T, std::int32_t>) {
    sink.varint(zigzag32(v));
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    sink.varint(zigzag64(v));
  } else {
    sink.varint(v);
  }
}

template <class T>
DecodeStatus decode_integer(Reader& r, T& out) {
  std::uint64_t raw = 0;
  // The width passed on decides which encodings Reader::varint accepts for this field.
  if (auto s = r.varint(integer_type<T>(), raw); !s) return s;
  if constexpr (std::is_same_v<T, std::int32_t>) {
    out = unzigzag32(static_cast<std::uint32_t>(raw));
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    out = unzigzag64(raw);
  } else {
    out = static_cast<T>(raw);
  }
  return {};
}

template <class Sink, class F>
void encode_float(Sink& sink, F v) {
  // The size pass needs only the byte count, which is always sizeof(F), so no bytes are produced.
  if constexpr (std::is_same_v<Sink, SizeSink>) {
    sink.bytes(nullptr, sizeof(F));
  } else {
    sink.little_endian(v);
  }
}

template <class F>
DecodeStatus decode_float(Reader& r, F& out) {
  const std::uint8_t* p = nullptr;
  if (auto s = r.take(sizeof(F), p); !s) return s;
  // Reads the bytes in host order, relying on the same little-endian assumption that WriteSink
  // checks.
  std::memcpy(&out, p, sizeof(F));
  return {};
}

template <class Sink, class T>
void encode_record(Sink& sink, const T& value) {
  // Fields go out in the order the record declares them, with no names or tags. Reordering, adding
  // or removing a field therefore changes the wire form.
  for_each_field<T>([&](const auto& f) { encode_value(sink, f.of(value)); });
}

template <class T>
DecodeStatus decode_record(Reader& r, T& value) {
  // Starts as success, so a record without fields, such as a Unit variant, decodes from zero
  // bytes. The lambda returns false after a failing field so the walk can stop, and status carries
  // that error out.
  DecodeStatus status;
  all_fields<T>([&](const auto& f) {
    status = decode_value(r, f.of(value));
    return status.has_value();
  });
  return status;
}

template <class E, class Alt>
DecodeStatus decode_alternative(Reader& r, E& value) {
  // Replaces whatever alternative the value held with a default-constructed Alt, then fills its
  // fields in place.
  auto& alt = value.as_variant().template emplace<Alt>();
  return decode_record(r, alt);
}

template <class E, std::size_t... I>
constexpr auto alternative_decoders(std::index_sequence<I...>) {
  using Fn = DecodeStatus (*)(Reader&, E&);
  return std::array<Fn, sizeof...(I)>{
      &decode_alternative<E, std::variant_alternative_t<I, typename E::Variant>>...};
}

template <class T>
constexpr std::size_t min_record_size() {
  // The sum of the fields' minimum sizes; a record without fields sums to 0.
  std::size_t total = 0;
  for_each_field<T>([&](const auto& f) {
    total += min_encoded_size<typename std::remove_cvref_t<decltype(f)>::value_type>();
  });
  return total;
}

}  // namespace codec_detail

template <class T>
constexpr std::size_t min_encoded_size() {
  using namespace codec_detail;
  // Each of these types takes at least one byte, and floats take their full size.
  if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, std::uint8_t> || is_varint_integer<T>) {
    return 1;
  } else if constexpr (std::is_floating_point_v<T>) {
    return sizeof(T);
  } else if constexpr (std::is_same_v<T, std::string> || IsVector<T>::value || IsOptional<T>::value ||
                       PlainEnum<T> || DataEnumType<T>) {
    // Strings, lists, optionals and both kinds of enum always begin with at least a one-byte
    // length, count, tag or index. For example, a record of a uint64 and a string has a minimum of
    // 2.
    return 1;
  } else if constexpr (IsByteArray<T>::value) {
    return std::tuple_size_v<T>;
  } else if constexpr (IsBox<T>::value) {
    return min_encoded_size<std::remove_cvref_t<decltype(*std::declval<T&>())>>();
  } else if constexpr (Record<T>) {
    return min_record_size<T>();
  } else {
    static_assert(dependent_false<T>, "type has no compact binary form");
    return 0;
  }
}

template <class Sink, class T>
void encode_value(Sink& sink, const T& value) {
  using namespace codec_detail;
  if constexpr (std::is_same_v<T, bool>) {
    // Bools are written as 0 or 1, and decode_value rejects any other byte.
    sink.byte(value ? 1 : 0);
  } else if constexpr (std::is_same_v<T, std::uint8_t>) {
    sink.byte(value);
  } else if constexpr (is_varint_integer<T>) {
    encode_integer(sink, value);
  } else if constexpr (std::is_floating_point_v<T>) {
    encode_float(sink, value);
  } else if constexpr (std::is_same_v<T, std::string>) {
    // The length comes first, then the raw bytes, with no terminator.
    sink.varint(value.size());
    sink.bytes(reinterpret_cast<const std::uint8_t*>(value.data()), value.size());
  } else if constexpr (std::is_same_v<T, Bytes>) {
    sink.varint(value.size());
    sink.bytes(value.data(), value.size());
  } else if constexpr (IsVector<T>::value) {
    sink.varint(value.size());
    for (const auto& element : value) encode_value(sink, element);
  } else if constexpr (IsByteArray<T>::value) {
    sink.bytes(value.data(), value.size());
  } else if constexpr (IsOptional<T>::value) {
    // A tag byte (0 absent, 1 present) comes before the value. For example, an optional uint32
    // holding 300 encodes as 1, 251, 0x2C, 0x01.
    sink.byte(value ? 1 : 0);
    if (value) encode_value(sink, *value);
  } else if constexpr (IsBox<T>::value) {
    // Box adds no bytes of its own; only the pointee is written.
    encode_value(sink, *value);
  } else if constexpr (PlainEnum<T>) {
    // Written as a varint of the underlying number. Decoding accepts only 0 to name count minus 1,
    // so enumerators must be numbered in that order.
    sink.varint(static_cast<std::uint32_t>(value));
  } else if constexpr (DataEnumType<T>) {
    // The variant index comes first, followed by the chosen alternative's fields.
    sink.varint(value.index());
    std::visit([&](const auto& alt) { encode_record(sink, alt); }, value.as_variant());
  } else if constexpr (Record<T>) {
    encode_record(sink, value);
  } else {
    static_assert(dependent_false<T>, "type has no compact binary form");
  }
}

template <class T>
DecodeStatus decode_value(Reader& r, T& value) {
  using namespace codec_detail;
  if constexpr (std::is_same_v<T, bool>) {
    std::uint8_t b = 0;
    if (auto s = r.byte(b); !s) return s;
    if (b > 1) return unexpected(DecodeError::invalid_bool(b));
    value = b == 1;
    return {};
  } else if constexpr (std::is_same_v<T, std::uint8_t>) {
    return r.byte(value);
  } else if constexpr (is_varint_integer<T>) {
    return decode_integer(r, value);
  } else if constexpr (std::is_floating_point_v<T>) {
    return decode_float(r, value);
  } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, Bytes>) {
    std::uint64_t length = 0;
    // take refuses the length before anything is copied. A string is checked as UTF-8 before it is
    // assigned, and the error reports the position within the string.
    if (auto s = r.varint(IntegerType::U64, length); !s) return s;
    const std::uint8_t* p = nullptr;
    if (auto s = r.take(length, p); !s) return s;
    if constexpr (std::is_same_v<T, std::string>) {
      if (auto bad = find_invalid_utf8(p, static_cast<std::size_t>(length))) {
        return unexpected(DecodeError::invalid_utf8(*bad));
      }
      value.assign(reinterpret_cast<const char*>(p), static_cast<std::size_t>(length));
    } else {
      value.assign(p, p + length);
    }
    return {};
  } else if constexpr (IsVector<T>::value) {
    using Element = typename T::value_type;
    constexpr std::size_t min_size = min_encoded_size<Element>();
    static_assert(min_size > 0, "a list of values without bytes cannot bound its count");
    std::uint64_t count = 0;
    if (auto s = r.varint(IntegerType::U64, count); !s) return s;
    // This is the same test as count × min_size > remaining, done without multiplying. With 4-byte
    // floats, 10 bytes left and a count of 3, the check fails and reports 12 − 10 = 2 missing. The
    // product saturates at UINT64_MAX so that the error value cannot wrap.
    if (count > r.remaining() / min_size) {
      const std::uint64_t needed =
          count > UINT64_MAX / min_size ? UINT64_MAX : count * min_size;
      return unexpected(DecodeError::unexpected_end(needed - r.remaining()));
    }
    // Elements are built into a local list, so a failing element leaves value unchanged.
    T elements;
    elements.reserve(static_cast<std::size_t>(count));
    for (std::uint64_t i = 0; i < count; ++i) {
      Element element{};
      if (auto s = decode_value(r, element); !s) return s;
      elements.push_back(std::move(element));
    }
    value = std::move(elements);
    return {};
  } else if constexpr (IsByteArray<T>::value) {
    const std::uint8_t* p = nullptr;
    if (auto s = r.take(value.size(), p); !s) return s;
    std::memcpy(value.data(), p, value.size());
    return {};
  } else if constexpr (IsOptional<T>::value) {
    std::uint8_t tag = 0;
    if (auto s = r.byte(tag); !s) return s;
    if (tag == 0) {
      value.reset();
      return {};
    }
    // Only 0 and 1 are tags. Anything else fails as an "Option" variant with allowed range 0..1.
    if (tag != 1) return unexpected(DecodeError::unexpected_variant("Option", 1, tag));
    typename T::value_type inner{};
    if (auto s = decode_value(r, inner); !s) return s;
    value = std::move(inner);
    return {};
  } else if constexpr (IsBox<T>::value) {
    return decode_value(r, *value);
  } else if constexpr (PlainEnum<T>) {
    std::uint64_t index = 0;
    if (auto s = r.varint(IntegerType::U32, index); !s) return s;
    constexpr auto d = enum_description<T>();
    // For example, with two names a 2 is refused with allowed_max 1.
    if (index >= d.names.size()) {
      return unexpected(
          DecodeError::unexpected_variant(d.type_name, static_cast<std::uint32_t>(d.names.size() - 1), index));
    }
    value = static_cast<T>(index);
    return {};
  } else if constexpr (DataEnumType<T>) {
    std::uint64_t index = 0;
    if (auto s = r.varint(IntegerType::U32, index); !s) return s;
    if (index >= T::variant_count) {
      return unexpected(
          DecodeError::unexpected_variant(T::type_name, static_cast<std::uint32_t>(T::variant_count - 1), index));
    }
    // The table is built once per DataEnum type. The bounds check above guarantees that the index
    // is in range.
    static constexpr auto decoders = alternative_decoders<T>(std::make_index_sequence<T::variant_count>{});
    return decoders[static_cast<std::size_t>(index)](r, value);
  } else if constexpr (Record<T>) {
    return decode_record(r, value);
  } else {
    static_assert(dependent_false<T>, "type has no compact binary form");
  }
}

template <class T>
std::size_t encoded_size(const T& value) {
  // Runs only the counting pass; nothing is allocated.
  codec_detail::SizeSink sizer;
  encode_value(sizer, value);
  return sizer.size();
}

// The complete byte form of a value, in one exactly sized allocation.
template <class T>
Bytes encode_to_bytes(const T& value) {
  Bytes out;
  // The reservation is exactly what the write pass will append, so the buffer is never
  // reallocated.
  out.reserve(encoded_size(value));
  codec_detail::WriteSink writer(out);
  encode_value(writer, value);
  return out;
}

// One value of type T read from the front of the input, with the bytes used.
// A failure returns no partial value.
template <class T>
Expected<Decoded<T>, DecodeError> decode_from_bytes(std::span<const std::uint8_t> input) {
  Reader reader(input);
  // Starts from a default value. On failure only the error is returned, so a partly filled value
  // never reaches the caller.
  Decoded<T> result{};
  if (auto s = decode_value(reader, result.value); !s) return unexpected(std::move(s).error());
  // The reader's position is the number of bytes used, which may be fewer than the input when
  // trailing bytes follow.
  result.consumed = reader.position();
  return result;
}

}  // namespace quorvanta::types
