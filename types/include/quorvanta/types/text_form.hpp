// The text form of records for log lines: the type name and its fields as
// name and value pairs in braces, in declaration order, texts quoted; a variant
// is its name followed by its payload in parentheses. Fields declared secret
// print as "***", so no log line can show them whatever logs the record.
// Nothing parses this form.
#pragma once

#include <charconv>
#include <string>
#include <string_view>
#include <type_traits>

#include "quorvanta/base/quote.hpp"
#include "quorvanta/types/codec.hpp"
#include "quorvanta/types/record.hpp"

namespace quorvanta::types {

using base::append_quoted_text;
void append_float_text(std::string& out, double value, bool single_precision);

// Byte lists longer than this print their length instead of every byte.
inline constexpr std::size_t kTextFormByteLimit = 64;

template <class T>
void append_text_form(std::string& out, const T& value);

namespace text_detail {

template <class T>
void append_fields(std::string& out, const T& value) {
  bool first = true;
  for_each_field<T>([&](const auto& f) {
    out += first ? " { " : ", ";
    first = false;
    out += f.name;
    out += ": ";
    if (f.is_secret) {
      out += "\"***\"";
    } else {
      append_text_form(out, f.of(value));
    }
  });
  if (!first) out += " }";
}

template <class Alt>
void append_alternative(std::string& out, const Alt& alt) {
  out += variant_name_of<Alt>();
  constexpr VariantShape shape = variant_shape_of<Alt>();
  if constexpr (shape == VariantShape::Newtype || shape == VariantShape::Tuple) {
    out += '(';
    bool first = true;
    for_each_field<Alt>([&](const auto& f) {
      if (!first) out += ", ";
      first = false;
      if (f.is_secret) {
        out += "\"***\"";
      } else {
        append_text_form(out, f.of(alt));
      }
    });
    out += ')';
  } else if constexpr (shape == VariantShape::Struct) {
    append_fields(out, alt);
  }
}

}  // namespace text_detail

template <class T>
void append_text_form(std::string& out, const T& value) {
  using namespace codec_detail;
  if constexpr (std::is_same_v<T, bool>) {
    out += value ? "true" : "false";
  } else if constexpr (std::is_integral_v<T>) {
    char buffer[24];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, end);
  } else if constexpr (std::is_floating_point_v<T>) {
    append_float_text(out, static_cast<double>(value), std::is_same_v<T, float>);
  } else if constexpr (std::is_same_v<T, std::string>) {
    append_quoted_text(out, value);
  } else if constexpr (std::is_same_v<T, Bytes> || IsByteArray<T>::value) {
    if (value.size() > kTextFormByteLimit) {
      out += "<" + std::to_string(value.size()) + " bytes>";
      return;
    }
    out += '[';
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (i) out += ", ";
      out += std::to_string(value[i]);
    }
    out += ']';
  } else if constexpr (IsVector<T>::value) {
    out += '[';
    bool first = true;
    for (const auto& element : value) {
      if (!first) out += ", ";
      first = false;
      append_text_form(out, element);
    }
    out += ']';
  } else if constexpr (IsOptional<T>::value) {
    if (!value) {
      out += "None";
    } else {
      out += "Some(";
      append_text_form(out, *value);
      out += ')';
    }
  } else if constexpr (IsBox<T>::value) {
    append_text_form(out, *value);
  } else if constexpr (PlainEnum<T>) {
    out += enum_name(value);
  } else if constexpr (DataEnumType<T>) {
    std::visit([&](const auto& alt) { text_detail::append_alternative(out, alt); }, value.as_variant());
  } else if constexpr (Record<T>) {
    out += T::type_name;
    text_detail::append_fields(out, value);
  } else {
    static_assert(dependent_false<T>, "type has no text form");
  }
}

template <class T>
std::string to_text_form(const T& value) {
  std::string out;
  append_text_form(out, value);
  return out;
}

}  // namespace quorvanta::types
