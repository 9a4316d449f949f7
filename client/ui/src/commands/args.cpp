/*
 * Checks a webview command's JSON arguments against its CommandSpec and turns them into typed
 * Args, with error texts worded like the JSON reader's own. take_args walks the spec's table in
 * order: a missing or null optional key becomes empty and a missing required key fails. Every
 * present value then passes an oversize-text check, a type check and a size check before it is
 * stored, and records are kept as their JSON text. task_args instead passes the listed keys
 * through as raw JSON and checks only nesting depth. The Args accessors read the values back by
 * key and type.
 */
#include "quorvanta/ui/commands/args.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <utility>
#include <vector>

#include "quorvanta/base/quote.hpp"

namespace quorvanta::ui::commands {
namespace {

using nlohmann::json;

// A float the way the JSON reader prints it in its messages: shortest digits,
// "1.0" for whole numbers, exponent form ("1e300", "1.5e-7") outside 1e-5..1e16.
std::string float_text(double value) {
  char buffer[64];
  // Scientific form with the shortest round-trip digits gives one digit before the point plus the
  // exponent; for example, 12.5 becomes "1.25e+01".
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  if (ec != std::errc()) return "NaN";
  std::string sci(buffer, end);
  // Infinities and NaN are returned as to_chars spells them.
  if (sci == "inf" || sci == "-inf" || sci == "nan" || sci == "-nan") return sci;
  const bool negative = sci.front() == '-';
  if (negative) sci.erase(0, 1);
  const auto e = sci.find('e');
  std::string digits = sci.substr(0, e);
  digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
  const int exponent = std::stoi(sci.substr(e + 1));
  const int length = static_cast<int>(digits.size());
  // For "1.25e+01", digits is "125", exponent is 1 and point is 2.
  const int point = exponent + 1;  // digits before the decimal point
  std::string out;
  // A whole number with at most 16 digits before the point: 100.0 is "1e+02", with digits "1" and
  // point 3, which gives "1" + "00" + ".0" = "100.0".
  if (point >= 0 && point <= 16 && length <= point) {
    out = digits + std::string(static_cast<std::size_t>(point - length), '0') + ".0";
  } else if (point > 0 && point <= 16) {
    out = digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
  } else if (point > -5 && point <= 0) {
    out = "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else {
    out = digits.substr(0, 1);
    if (length > 1) out += "." + digits.substr(1);
    out += "e" + std::to_string(point - 1);
  }
  if (negative) out.insert(out.begin(), '-');
  return out;
}

// Names the value as the reader's messages do: its kind, with the value itself for scalars and
// quoted text for strings.
std::string unexpected_text(const json& value) {
  switch (value.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
    case json::value_t::number_integer: return fmt::format("integer `{}`", value.get<std::int64_t>());
    case json::value_t::number_unsigned: return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case json::value_t::number_float: return fmt::format("floating point `{}`", float_text(value.get<double>()));
    case json::value_t::string: return "string " + base::quoted_text(value.get_ref<const std::string&>());
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return "unexpected value";
  }
}

std::string expected_text(const ArgSpec& spec) {
  switch (spec.type) {
    case ArgType::Text: return "a string";
    case ArgType::I64: return "i64";
    case ArgType::U32: return "u32";
    case ArgType::Bool: return "a boolean";
    case ArgType::Record: return fmt::format("struct {}", spec.record);
    case ArgType::RecordList: return "a sequence";
  }
  return "a value";
}

std::string invalid_type(const json& value, const ArgSpec& spec) {
  return fmt::format("invalid type: {}, expected {}", unexpected_text(value), expected_text(spec));
}

std::string invalid_value(const json& value, const ArgSpec& spec) {
  return fmt::format("invalid value: {}, expected {}", unexpected_text(value), expected_text(spec));
}

// Whether the value nests arrays and objects more than `limit` deep; walked
// with a stack of its own, since the value may be nested arbitrarily deep.
bool nested_deeper_than(const json& value, std::size_t limit) {
  // The top value is at depth 1 and each nested array or object adds one, so [[1]] is at depth 2;
  // scalars add nothing.
  std::vector<std::pair<const json*, std::size_t>> pending{{&value, 1}};
  while (!pending.empty()) {
    const auto [node, depth] = pending.back();
    pending.pop_back();
    if (depth > limit) return true;
    for (const json& child : *node) {
      if (child.is_structured()) pending.emplace_back(&child, depth + 1);
    }
  }
  return false;
}

// The bytes of the texts (keys too) inside a record, counted before its JSON
// text is written, so a huge record is refused without writing it out.
std::size_t text_bytes(const json& value) {
  std::size_t total = 0;
  std::vector<const json*> pending{&value};
  while (!pending.empty()) {
    const json* node = pending.back();
    pending.pop_back();
    // Only strings and keys are counted, not numbers or punctuation, so the written text can still
    // be longer, and take_args checks it again.
    if (node->is_string()) total += node->get_ref<const std::string&>().size();
    if (node->is_object()) {
      for (auto it = node->begin(); it != node->end(); ++it) {
        total += it.key().size();
        pending.push_back(&it.value());
      }
    } else if (node->is_array()) {
      for (const json& child : *node) pending.push_back(&child);
    }
  }
  return total;
}

std::string too_long() { return fmt::format("longer than {} bytes", kMaxArgBytes); }

// A text over the bound is refused as such whatever the key's type: the
// reader's message for a wrong type would quote all of it.
std::optional<std::string> text_refusal(const json& value) {
  if (value.is_string() && value.get_ref<const std::string&>().size() > kMaxArgBytes) return too_long();
  return std::nullopt;
}

// The bound a value of the right type breaks, if any.
std::optional<std::string> size_refusal(const json& value, const ArgSpec& spec) {
  switch (spec.type) {
    case ArgType::Text:
      return std::nullopt;  // text_refusal has looked
    case ArgType::Record:
    case ArgType::RecordList:
      if (nested_deeper_than(value, kMaxArgDepth)) return fmt::format("nested deeper than {} levels", kMaxArgDepth);
      if (text_bytes(value) > kMaxArgBytes) return too_long();
      return std::nullopt;
    case ArgType::I64:
    case ArgType::U32:
    case ArgType::Bool:
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> type_mismatch(const json& value, const ArgSpec& spec) {
  switch (spec.type) {
    case ArgType::Text:
      if (!value.is_string()) return invalid_type(value, spec);
      return std::nullopt;
    case ArgType::Bool:
      if (!value.is_boolean()) return invalid_type(value, spec);
      return std::nullopt;
    case ArgType::I64:
      // The reader stores non-negative numbers as unsigned, so those are range-checked: values up
      // to INT64_MAX pass, larger ones are an invalid value, and floats are an invalid type.
      if (value.is_number_integer() && !value.is_number_unsigned()) return std::nullopt;
      if (value.is_number_unsigned()) {
        if (value.get<std::uint64_t>() <= std::uint64_t{std::numeric_limits<std::int64_t>::max()}) return std::nullopt;
        return invalid_value(value, spec);
      }
      return invalid_type(value, spec);
    case ArgType::U32:
      // For example, 4294967295 passes and 4294967296 is an invalid value; -1 goes to the signed
      // branch below and is an invalid value too.
      if (value.is_number_unsigned()) {
        if (value.get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
        return invalid_value(value, spec);
      }
      if (value.is_number_integer()) {
        const auto number = value.get<std::int64_t>();
        if (number >= 0 && number <= std::int64_t{std::numeric_limits<std::uint32_t>::max()}) return std::nullopt;
        return invalid_value(value, spec);
      }
      return invalid_type(value, spec);
    case ArgType::Record:
      // Arrays pass as well; whether one fits the record is left to the record's reader.
      if (value.is_object() || value.is_array()) return std::nullopt;
      return invalid_type(value, spec);
    case ArgType::RecordList:
      if (!value.is_array()) return invalid_type(value, spec);
      // A first element that is no record fails here as the record reader
      // words it. Later ones are left to the reader, which reports the first
      // element that fails: an earlier one may have a fault of its own.
      if (!value.empty() && !value.front().is_object() && !value.front().is_array()) {
        return fmt::format("invalid type: {}, expected struct {}", unexpected_text(value.front()), spec.record);
      }
      return std::nullopt;
  }
  return std::nullopt;
}

Expected<Args, std::string> take_args(const CommandSpec& spec, const json& args) {
  Args out;
  for (const ArgSpec& arg : spec.args) {
    const json* value = nullptr;
    // Args that are not an object leave every key missing.
    if (args.is_object()) {
      auto it = args.find(arg.key);
      if (it != args.end()) value = &*it;
    }
    // A null counts as missing only for an optional key; a required key set to null goes on and
    // fails the type check, for example with "invalid type: null, expected a string".
    if (value == nullptr || (arg.optional && value->is_null())) {
      if (!arg.optional) {
        return unexpected(fmt::format("invalid args `{0}` for command `{1}`: command {1} missing required key {0}",
                                      arg.key, spec.name));
      }
      out.set(arg.key, std::monostate{});
      continue;
    }
    // Oversized text is checked first, so a type message never has to quote a huge string.
    auto refusal = text_refusal(*value);
    if (!refusal) refusal = type_mismatch(*value, arg);
    if (!refusal) refusal = size_refusal(*value, arg);
    if (refusal) return unexpected(fmt::format("invalid args `{}` for command `{}`: {}", arg.key, spec.name, *refusal));
    switch (arg.type) {
      case ArgType::Text: out.set(arg.key, value->get<std::string>()); break;
      case ArgType::I64: out.set(arg.key, value->get<std::int64_t>()); break;
      // Read as signed, which holds any value that type_mismatch let through for u32.
      case ArgType::U32: out.set(arg.key, static_cast<std::uint32_t>(value->get<std::int64_t>())); break;
      case ArgType::Bool: out.set(arg.key, value->get<bool>()); break;
      case ArgType::Record:
      case ArgType::RecordList: {
        std::string text = value->dump();
        // text_bytes leaves out numbers, punctuation and escapes, so the written text is checked
        // against the bound again.
        if (text.size() > kMaxArgBytes) {
          return unexpected(fmt::format("invalid args `{}` for command `{}`: longer than {} bytes", arg.key, spec.name,
                                        kMaxArgBytes));
        }
        out.set(arg.key, JsonText{std::move(text)});
        break;
      }
    }
  }
  return out;
}

Expected<json, std::string> task_args(const CommandSpec& spec, const json& args) {
  json out = json::object();
  // Args that are not an object give an empty object, and keys the spec does not list are dropped.
  if (!args.is_object()) return out;
  for (const ArgSpec& arg : spec.args) {
    auto it = args.find(arg.key);
    if (it == args.end()) continue;
    // The full check runs before depth is reported, so an error it finds for an earlier key in
    // table order is returned instead.
    if (nested_deeper_than(*it, kMaxArgDepth)) {
      auto taken = take_args(spec, args);
      if (!taken) return unexpected(std::move(taken).error());
      return unexpected(fmt::format("invalid args `{}` for command `{}`: nested deeper than {} levels", arg.key,
                                    spec.name, kMaxArgDepth));
    }
    out[std::string(arg.key)] = *it;
  }
  return out;
}

const ArgValue& Args::get(std::string_view key) const {
  auto it = values_.find(key);
  // A body asked for a key its table entry does not list: a programming error.
  if (it == values_.end()) throw std::logic_error("command argument not in the table: " + std::string(key));
  return it->second;
}

// std::get throws bad_variant_access if the key holds another type, such as an optional text left
// empty; opt_text reads that case.
const std::string& Args::text(std::string_view key) const { return std::get<std::string>(get(key)); }

// Empty for an optional key that was missing or null, and for any value that is not text.
std::optional<std::string> Args::opt_text(std::string_view key) const {
  const ArgValue& value = get(key);
  if (const auto* text = std::get_if<std::string>(&value)) return *text;
  return std::nullopt;
}

std::int64_t Args::i64(std::string_view key) const { return std::get<std::int64_t>(get(key)); }
std::uint32_t Args::u32(std::string_view key) const { return std::get<std::uint32_t>(get(key)); }
bool Args::boolean(std::string_view key) const { return std::get<bool>(get(key)); }

std::optional<bool> Args::opt_boolean(std::string_view key) const {
  const ArgValue& value = get(key);
  if (const auto* flag = std::get_if<bool>(&value)) return *flag;
  return std::nullopt;
}

// Gives the stored JSON text of a record or record list, and empty for any other value.
std::optional<std::string> Args::json(std::string_view key) const {
  const ArgValue& value = get(key);
  if (const auto* text = std::get_if<JsonText>(&value)) return text->text;
  return std::nullopt;
}

}  // namespace quorvanta::ui::commands
