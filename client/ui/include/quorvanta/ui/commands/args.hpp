// Command arguments once taken out of the invocation and checked against the
// table: every required key is present with its type, so the getters of a body
// cannot fail for the keys its table entry lists.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json_fwd.hpp>

#include "quorvanta/base/expected.hpp"
#include "quorvanta/ui/commands/command_table.hpp"

namespace quorvanta::ui::commands {

// A record argument, kept as its JSON text for the record's own reader.
struct JsonText {
  std::string text;
};

using ArgValue = std::variant<std::monostate, std::string, std::int64_t, std::uint32_t, bool, JsonText>;

class Args {
 public:
  const std::string& text(std::string_view key) const;
  std::optional<std::string> opt_text(std::string_view key) const;
  std::int64_t i64(std::string_view key) const;
  std::uint32_t u32(std::string_view key) const;
  bool boolean(std::string_view key) const;
  std::optional<bool> opt_boolean(std::string_view key) const;
  std::optional<std::string> json(std::string_view key) const;

  void set(std::string_view key, ArgValue value) { values_[std::string(key)] = std::move(value); }

 private:
  const ArgValue& get(std::string_view key) const;
  std::map<std::string, ArgValue, std::less<>> values_;
};

// Bounds on what a page may hand a command: no text or record the interface
// sends comes near them, and they keep a runaway or hostile page from making
// a body log, store or recurse through megabytes.
inline constexpr std::size_t kMaxArgBytes = 4 * 1024 * 1024;  // a text or a record's JSON text (transcripts reach 2 MB)
inline constexpr std::size_t kMaxArgDepth = 64;           // nested arrays and objects

// Takes the arguments of `spec` out of `args` in the table's order. The first
// failure answers the rejection text:
//   "invalid args `{key}` for command `{name}`: command {name} missing required key {key}"
//   "invalid args `{key}` for command `{name}`: {the JSON reader's message}"
//   "invalid args `{key}` for command `{name}`: longer than 4194304 bytes"
//   "invalid args `{key}` for command `{name}`: nested deeper than 64 levels"
Expected<Args, std::string> take_args(const CommandSpec& spec, const nlohmann::json& args);

// What of `args` a task keeps for take_args: the listed keys only (take_args
// ignores the others). A listed value nested deeper than kMaxArgDepth is
// refused here with take_args's own text, before anything is copied: a copy
// recurses as deep as the value nests.
Expected<nlohmann::json, std::string> task_args(const CommandSpec& spec, const nlohmann::json& args);

// The JSON reader's message for a value that is not of `type` ("invalid type:
// string \"x\", expected i64"), or none when it is.
std::optional<std::string> type_mismatch(const nlohmann::json& value, const ArgSpec& spec);

}  // namespace quorvanta::ui::commands
