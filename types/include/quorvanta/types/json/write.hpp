// The JSON form of records, written from their declarations.
//
//   record                      object, keys in declaration order (`.json("k")`
//                               renames, `.omit_if_absent()` leaves an absent
//                               optional out; otherwise absent is null)
//   integer / float / bool      number / number (null if not finite) / bool
//   text                        string
//   list, byte list, byte array array
//   optional, box               null or the value / the value
//   plain enumeration           string: the JSON name (QV_ENUM_JSON_NAMES)
//   DataEnum                    "Name", {"Name": value}, {"Name": [a, b]},
//                               {"Name": {fields}}; with `json_tag` one object,
//                               the tag first, then the variant's fields
#pragma once

#include <string>
#include <type_traits>

#include "quorvanta/types/codec.hpp"
#include "quorvanta/types/json/output.hpp"
#include "quorvanta/types/record.hpp"

namespace quorvanta::types {

template <class T>
void write_json_value(JsonOutput& out, const T& value);

namespace json_detail {

template <class T>
void write_members(JsonOutput& out, const T& value) {
  for_each_field<T>([&](const auto& f) {
    using V = typename std::remove_cvref_t<decltype(f)>::value_type;
    if constexpr (codec_detail::IsOptional<V>::value) {
      if (f.omit_when_absent && !f.of(value)) return;
    }
    out.key(f.json_key());
    write_json_value(out, f.of(value));
  });
}

template <class T>
void write_record(JsonOutput& out, const T& value) {
  out.begin_object();
  write_members(out, value);
  out.end_object();
}

template <class Alt>
void write_alternative(JsonOutput& out, const Alt& alt) {
  constexpr VariantShape shape = variant_shape_of<Alt>();
  if constexpr (shape == VariantShape::Unit) {
    out.string(variant_name_of<Alt>());
    return;
  } else {
    out.begin_object();
    out.key(variant_name_of<Alt>());
    if constexpr (shape == VariantShape::Newtype) {
      write_json_value(out, std::get<0>(Alt::fields()).of(alt));
    } else if constexpr (shape == VariantShape::Tuple) {
      out.begin_array();
      for_each_field<Alt>([&](const auto& f) { write_json_value(out, f.of(alt)); });
      out.end_array();
    } else {
      write_record(out, alt);
    }
    out.end_object();
  }
}

template <class Alt>
void write_tagged_alternative(JsonOutput& out, std::string_view tag, const Alt& alt) {
  constexpr VariantShape shape = variant_shape_of<Alt>();
  out.begin_object();
  out.key(tag);
  out.string(variant_name_of<Alt>());
  if constexpr (shape == VariantShape::Struct) {
    write_members(out, alt);
  } else if constexpr (shape == VariantShape::Newtype) {
    const auto& inner = std::get<0>(Alt::fields()).of(alt);
    static_assert(Record<std::remove_cvref_t<decltype(inner)>>, "a tagged variant with one field must hold a record");
    write_members(out, inner);
  } else {
    static_assert(shape == VariantShape::Unit, "a tagged enumeration cannot hold tuple variants");
  }
  out.end_object();
}

}  // namespace json_detail

template <class T>
void write_json_value(JsonOutput& out, const T& value) {
  using namespace codec_detail;
  if constexpr (std::is_same_v<T, bool>) {
    out.boolean(value);
  } else if constexpr (std::is_same_v<T, std::uint8_t> || std::is_same_v<T, std::uint16_t> ||
                       std::is_same_v<T, std::uint32_t> || std::is_same_v<T, std::uint64_t>) {
    out.unsigned_integer(value);
  } else if constexpr (std::is_same_v<T, std::int32_t> || std::is_same_v<T, std::int64_t>) {
    out.integer(value);
  } else if constexpr (std::is_same_v<T, float>) {
    out.f32(value);
  } else if constexpr (std::is_same_v<T, double>) {
    out.f64(value);
  } else if constexpr (std::is_same_v<T, std::string>) {
    out.string(value);
  } else if constexpr (IsVector<T>::value || IsByteArray<T>::value) {
    out.begin_array();
    for (const auto& element : value) write_json_value(out, element);
    out.end_array();
  } else if constexpr (IsOptional<T>::value) {
    if (value) {
      write_json_value(out, *value);
    } else {
      out.null();
    }
  } else if constexpr (IsBox<T>::value) {
    write_json_value(out, *value);
  } else if constexpr (PlainEnum<T>) {
    out.string(enum_json_name(value));
  } else if constexpr (TaggedDataEnum<T>) {
    std::visit([&](const auto& alt) { json_detail::write_tagged_alternative(out, T::json_tag, alt); },
               value.as_variant());
  } else if constexpr (DataEnumType<T>) {
    std::visit([&](const auto& alt) { json_detail::write_alternative(out, alt); }, value.as_variant());
  } else if constexpr (Record<T>) {
    json_detail::write_record(out, value);
  } else {
    static_assert(dependent_false<T>, "type has no JSON form");
  }
}

// The JSON text of a value: compact for events and command results, pretty
// for local files. Writing cannot fail.
template <class T>
std::string to_json_text(const T& value, JsonStyle style = JsonStyle::Compact) {
  std::string text;
  TextOutput out(text, style);
  write_json_value(out, value);
  return text;
}

}  // namespace quorvanta::types
