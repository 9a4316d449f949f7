// Reading records from JSON, driven by their declarations.
//
// A record is an object (keys compared exactly; unknown keys skipped; a repeated
// key refused; at the end an absent optional is absent, an absent
// `.default_if_missing()` field keeps its default, any other absent field is
// "missing field `x`", the first in declaration order) or an array of its field
// values in declaration order. A record whose missing keys take other values
// than its default value declares them as a whole with
//   static T json_defaults();
// the reader then starts from that value instead of T{}. Enumerations are read from the forms
// json/write.hpp writes. A failed read hands back the error alone.
#pragma once

#include <array>
#include <charconv>
#include <concepts>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "quorvanta/types/codec.hpp"
#include "quorvanta/types/json/input.hpp"
#include "quorvanta/types/record.hpp"

namespace quorvanta::types {

template <class T>
JsonStatus read_json_value(JsonInput& in, T& out);

namespace json_detail {

template <class R>
Unexpected<JsonError> fail(R& result) {
  return unexpected(std::move(result).error());
}

// What a reader expected, for error texts: "struct X", "struct variant E::V".
struct Expecting {
  std::string_view kind;
  std::string_view name;
  std::string_view owner{};
  std::string text() const;
  // "struct X with N elements"
  std::string with_elements(std::size_t n) const;
};

JsonError invalid_type(JsonInput& in, std::string_view expected);
JsonError invalid_length(const JsonInput& in, std::size_t count, std::string expected);
JsonError invalid_number(const JsonInput& in, const JsonNumber& number, std::string_view expected);
JsonError missing_field(const JsonInput& in, std::string_view name);
JsonError duplicate_field(const JsonInput& in, std::string_view name);
JsonError unknown_variant(const JsonInput& in, std::string_view name, std::span<const std::string_view> names);
JsonError unit_variant_given(const JsonInput& in, VariantShape shape);

JsonStatus read_bool(JsonInput& in, bool& out);
JsonStatus read_string(JsonInput& in, std::string& out);
JsonStatus read_unit(JsonInput& in);
JsonStatus read_float(JsonInput& in, double& out);
JsonStatus read_float(JsonInput& in, float& out);

template <class I>
constexpr std::string_view integer_name() {
  if constexpr (std::is_same_v<I, std::uint8_t>) return "u8";
  if constexpr (std::is_same_v<I, std::uint16_t>) return "u16";
  if constexpr (std::is_same_v<I, std::uint32_t>) return "u32";
  if constexpr (std::is_same_v<I, std::uint64_t>) return "u64";
  if constexpr (std::is_same_v<I, std::int32_t>) return "i32";
  if constexpr (std::is_same_v<I, std::int64_t>) return "i64";
}

template <class I>
JsonStatus read_integer(JsonInput& in, I& out) {
  auto kind = in.peek();
  if (!kind) return fail(kind);
  if (*kind != JsonKind::Number) return unexpected(invalid_type(in, integer_name<I>()));
  auto number = in.read_number();
  if (!number) return fail(number);
  const JsonNumber& n = *number;
  if (n.kind == JsonNumber::Kind::Unsigned && n.unsigned_value <= std::uint64_t{std::numeric_limits<I>::max()}) {
    out = static_cast<I>(n.unsigned_value);
    return {};
  }
  if constexpr (std::is_signed_v<I>) {
    if (n.kind == JsonNumber::Kind::Negative && n.negative_value >= std::int64_t{std::numeric_limits<I>::min()}) {
      out = static_cast<I>(n.negative_value);
      return {};
    }
  }
  return unexpected(invalid_number(in, n, integer_name<I>()));
}

// A variant named as "Name" or as the one key of {"Name": value}; in the
// second form the value comes next and end_variant_object closes the object.
struct VariantName {
  std::size_t index = 0;
  bool in_object = false;
};
JsonResult<VariantName> read_variant_name(JsonInput& in, std::span<const std::string_view> names,
                                          std::string_view enum_name);
JsonStatus end_variant_object(JsonInput& in);

template <class T>
struct RecordTable {
  static constexpr std::size_t count = field_count<T>();
  using Reader = JsonStatus (*)(JsonInput&, T&);

  template <std::size_t I>
  static JsonStatus read_field(JsonInput& in, T& out) {
    return read_json_value(in, std::get<I>(T::fields()).of(out));
  }
  template <std::size_t... I>
  static constexpr auto make_keys(std::index_sequence<I...>) {
    return std::array<std::string_view, count>{std::get<I>(T::fields()).json_key()...};
  }
  template <std::size_t... I>
  static constexpr auto make_optional(std::index_sequence<I...>) {
    return std::array<bool, count>{
        codec_detail::IsOptional<typename std::tuple_element_t<I, decltype(T::fields())>::value_type>::value...};
  }
  template <std::size_t... I>
  static constexpr auto make_defaulted(std::index_sequence<I...>) {
    return std::array<bool, count>{std::get<I>(T::fields()).default_when_missing...};
  }
  template <std::size_t... I>
  static constexpr auto make_readers(std::index_sequence<I...>) {
    return std::array<Reader, count>{&read_field<I>...};
  }

  static constexpr auto keys = make_keys(std::make_index_sequence<count>{});
  static constexpr auto optional = make_optional(std::make_index_sequence<count>{});
  static constexpr auto defaulted = make_defaulted(std::make_index_sequence<count>{});
  static constexpr auto readers = make_readers(std::make_index_sequence<count>{});

  static std::size_t find(std::string_view key) {
    for (std::size_t i = 0; i < count; ++i) {
      if (keys[i] == key) return i;
    }
    return count;
  }
};

template <class T>
JsonStatus read_record_object(JsonInput& in, T& out) {
  using Table = RecordTable<T>;
  QV_JSON_TRY(in.begin_object());
  std::array<bool, Table::count> seen{};
  std::string key;
  for (;;) {
    auto more = in.next_key(key);
    if (!more) return fail(more);
    if (!*more) break;
    const std::size_t index = Table::find(key);
    if (index == Table::count) {
      QV_JSON_TRY(in.skip_value());
      continue;
    }
    if (seen[index]) return unexpected(duplicate_field(in, key));
    seen[index] = true;
    QV_JSON_TRY(Table::readers[index](in, out));
  }
  for (std::size_t i = 0; i < Table::count; ++i) {
    if (!seen[i] && !Table::optional[i] && !Table::defaulted[i]) {
      return unexpected(missing_field(in, Table::keys[i]));
    }
  }
  return {};
}

template <class T>
JsonStatus read_record_array(JsonInput& in, T& out, const Expecting& what) {
  using Table = RecordTable<T>;
  QV_JSON_TRY(in.begin_array());
  for (std::size_t i = 0; i < Table::count; ++i) {
    auto more = in.next_element();
    if (!more) return fail(more);
    if (!*more) {
      // The array ended early: the remaining fields must have defaults.
      for (std::size_t j = i; j < Table::count; ++j) {
        if (!Table::defaulted[j]) return unexpected(invalid_length(in, i, what.with_elements(Table::count)));
      }
      return {};
    }
    QV_JSON_TRY(Table::readers[i](in, out));
  }
  auto more = in.next_element();
  if (!more) return fail(more);
  if (*more) return unexpected(in.too_many_elements());
  return {};
}

template <class T>
JsonStatus read_record(JsonInput& in, T& out, const Expecting& what) {
  auto kind = in.peek();
  if (!kind) return fail(kind);
  if constexpr (requires { { T::json_defaults() } -> std::same_as<T>; }) {
    out = T::json_defaults();
  } else {
    out = T{};
  }
  if (*kind == JsonKind::Object) return read_record_object(in, out);
  if (*kind == JsonKind::Array) return read_record_array(in, out, what);
  return unexpected(invalid_type(in, what.text()));
}

}  // namespace json_detail
}  // namespace quorvanta::types

#include "quorvanta/types/json/read_enum.hpp"

namespace quorvanta::types {

template <class T>
JsonStatus read_json_value(JsonInput& in, T& out) {
  using namespace codec_detail;
  using namespace json_detail;
  if constexpr (std::is_same_v<T, bool>) {
    return json_detail::read_bool(in, out);
  } else if constexpr (is_varint_integer<T> || std::is_same_v<T, std::uint8_t>) {
    return read_integer(in, out);
  } else if constexpr (std::is_floating_point_v<T>) {
    return read_float(in, out);
  } else if constexpr (std::is_same_v<T, std::string>) {
    return json_detail::read_string(in, out);
  } else if constexpr (IsVector<T>::value) {
    return read_list(in, out);
  } else if constexpr (IsByteArray<T>::value) {
    return read_byte_array(in, out);
  } else if constexpr (IsOptional<T>::value) {
    auto kind = in.peek();
    if (!kind) return fail(kind);
    if (*kind == JsonKind::Null) {
      out.reset();
      return in.read_null();
    }
    if (!out) out.emplace();
    return read_json_value(in, *out);
  } else if constexpr (IsBox<T>::value) {
    return read_json_value(in, *out);
  } else if constexpr (PlainEnum<T>) {
    return read_plain_enum(in, out);
  } else if constexpr (DataEnumType<T>) {
    return read_data_enum(in, out);
  } else if constexpr (Record<T>) {
    return read_record(in, out, Expecting{"struct", T::type_name});
  } else {
    static_assert(dependent_false<T>, "type has no JSON form");
  }
}

// Reads one value of type T from a JSON text; only white space may follow it.
template <class T>
JsonResult<T> from_json_text(std::string_view text) {
  TextInput in(text);
  T value{};
  QV_JSON_TRY(read_json_value(in, value));
  QV_JSON_TRY(in.finish());
  return value;
}

}  // namespace quorvanta::types
