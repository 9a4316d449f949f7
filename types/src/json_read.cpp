// The non-template parts of the record readers: error texts and scalars.
#include <charconv>
#include <cmath>
#include <limits>

#include "quorvanta/types/json/output.hpp"
#include "quorvanta/types/json/read.hpp"

namespace quorvanta::types::json_detail {

namespace {

// Wraps a name in backticks, so messages read like "missing field `id`".
std::string quoted_name(std::string_view name) {
  std::string text = "`";
  text += name;
  text += '`';
  return text;
}

JsonError single_key_expected(const JsonInput& in) {
  return in.error("invalid value: map, expected map with a single key");
}

}  // namespace

// Joins kind and name with a space, and puts "owner::" before the name only when owner is not
// empty.
std::string Expecting::text() const {
  std::string result(kind);
  result += ' ';
  if (!owner.empty()) {
    result += owner;
    result += "::";
  }
  result += name;
  return result;
}

std::string Expecting::with_elements(std::size_t n) const {
  return text() + " with " + std::to_string(n) + " elements";
}

JsonError invalid_type(JsonInput& in, std::string_view expected) {
  // If describing the next value fails, for example because of a syntax error, that error is
  // returned instead of the type error.
  auto found = in.describe_next();
  if (!found) return std::move(found).error();
  return in.error("invalid type: " + *found + ", expected " + std::string(expected));
}

JsonError invalid_length(const JsonInput& in, std::size_t count, std::string expected) {
  return in.error("invalid length " + std::to_string(count) + ", expected " + expected);
}

JsonError invalid_number(const JsonInput& in, const JsonNumber& number, std::string_view expected) {
  std::string text;
  // A float is reported as a wrong type, while an integer of either sign is reported as a wrong
  // value of the right type.
  switch (number.kind) {
    case JsonNumber::Kind::Unsigned:
      text = "invalid value: integer `" + std::to_string(number.unsigned_value) + "`";
      break;
    case JsonNumber::Kind::Negative:
      text = "invalid value: integer `" + std::to_string(number.negative_value) + "`";
      break;
    case JsonNumber::Kind::Float:
      text = "invalid type: floating point `";
      append_json_number(text, number.float_value);
      text += '`';
      break;
  }
  return in.error(text + ", expected " + std::string(expected));
}

JsonError missing_field(const JsonInput& in, std::string_view name) {
  return in.error("missing field " + quoted_name(name));
}

JsonError duplicate_field(const JsonInput& in, std::string_view name) {
  return in.error("duplicate field " + quoted_name(name));
}

JsonError unknown_variant(const JsonInput& in, std::string_view name, std::span<const std::string_view> names) {
  std::string text = "unknown variant " + quoted_name(name) + ", ";
  // The wording depends on how many variants there are: none, one, "`a` or `b`" for two, or a
  // comma-separated list for three or more.
  if (names.empty()) {
    text += "there are no variants";
  } else if (names.size() == 1) {
    text += "expected " + quoted_name(names[0]);
  } else if (names.size() == 2) {
    text += "expected " + quoted_name(names[0]) + " or " + quoted_name(names[1]);
  } else {
    text += "expected one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (i) text += ", ";
      text += quoted_name(names[i]);
    }
  }
  return in.error(std::move(text));
}

JsonError unit_variant_given(const JsonInput& in, VariantShape shape) {
  const char* expected = shape == VariantShape::Newtype ? "newtype variant"
                         : shape == VariantShape::Tuple ? "tuple variant"
                                                        : "struct variant";
  return in.error(std::string("invalid type: unit variant, expected ") + expected);
}

JsonStatus read_bool(JsonInput& in, bool& out) {
  // Peeking first means a value of the wrong kind gets a type error that names what was found,
  // rather than the reader's own syntax error.
  auto kind = in.peek();
  if (!kind) return fail(kind);
  if (*kind != JsonKind::Bool) return unexpected(invalid_type(in, "a boolean"));
  auto value = in.read_bool();
  if (!value) return fail(value);
  out = *value;
  return {};
}

JsonStatus read_string(JsonInput& in, std::string& out) {
  auto kind = in.peek();
  if (!kind) return fail(kind);
  if (*kind != JsonKind::String) return unexpected(invalid_type(in, "a string"));
  return in.read_string(out);
}

JsonStatus read_unit(JsonInput& in) {
  auto kind = in.peek();
  if (!kind) return fail(kind);
  if (*kind != JsonKind::Null) return unexpected(invalid_type(in, "unit"));
  return in.read_null();
}

namespace {

template <class F>
JsonStatus read_floating(JsonInput& in, F& out, std::string_view name) {
  auto kind = in.peek();
  if (!kind) return fail(kind);
  if (*kind != JsonKind::Number) return unexpected(invalid_type(in, name));
  auto number = in.read_number();
  if (!number) return fail(number);
  // Text input carries the number's digits, while a tree gives an empty text, so only the double
  // in float_value is available there.
  const std::string_view text = number->text;
  // From the text itself where there is one, so an f32 is rounded once.
  if (!text.empty()) {
    F value{};
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars fails on text that is out of range for F. Such text then goes through the double
    // below.
    if (result.ec == std::errc{}) {
      out = value;
      return {};
    }
  }
  // A number too small for the type rounds to zero; one too large for it is
  // refused rather than read as an infinity that no writer gives back.
  const double wide = number->float_value;
  // For an f32, "1e-50" is out of range, yet as a double it is finite and under FLT_MAX, so it is
  // narrowed to zero. "1e39" exceeds FLT_MAX and is refused.
  if (!std::isfinite(wide) || std::fabs(wide) > static_cast<double>(std::numeric_limits<F>::max())) {
    std::string shown = "invalid value: floating point `";
    if (text.empty()) {
      append_json_number(shown, wide);
    } else {
      shown += text;
    }
    return unexpected(in.error(shown + "`, expected " + std::string(name)));
  }
  out = static_cast<F>(wide);
  return {};
}

}  // namespace

JsonStatus read_float(JsonInput& in, double& out) { return read_floating(in, out, "f64"); }
JsonStatus read_float(JsonInput& in, float& out) { return read_floating(in, out, "f32"); }

JsonResult<VariantName> read_variant_name(JsonInput& in, std::span<const std::string_view> names,
                                          std::string_view enum_name) {
  auto kind = in.peek();
  if (!kind) return fail(kind);
  VariantName result;
  std::string name;
  // A bare string is the name-only form. An object must open with the variant name as its first
  // key, and its value is left for the caller to read.
  if (*kind == JsonKind::String) {
    QV_JSON_TRY(in.read_string(name));
  } else if (*kind == JsonKind::Object) {
    QV_JSON_TRY(in.begin_object());
    auto more = in.next_key(name);
    if (!more) return fail(more);
    if (!*more) return unexpected(single_key_expected(in));
    // in_object tells the caller that the object is still open, so end_variant_object must follow
    // once the variant's content is read.
    result.in_object = true;
  } else {
    return unexpected(invalid_type(in, Expecting{"enum", enum_name}.text()));
  }
  // The result is the position of the name in names. The first equal entry wins.
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) {
      result.index = i;
      return result;
    }
  }
  return unexpected(unknown_variant(in, name, names));
}

JsonStatus end_variant_object(JsonInput& in) {
  std::string key;
  // Run after the variant's content, this must find the object's closing brace. A second key gets
  // the same single-key error as an empty object.
  auto more = in.next_key(key);
  if (!more) return fail(more);
  if (*more) return unexpected(single_key_expected(in));
  return {};
}

}  // namespace quorvanta::types::json_detail
