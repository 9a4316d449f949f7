// A record argument, or a list of records, read with the record's own reader
// before the body runs. The dispatcher has checked its JSON type (and, for a
// list, its first element); the reader finds the rest, the first failing
// element first. Its failure is the same argument error the dispatcher
// gives. The text stands for the value the page handed over, so an over-long
// array is worded as for a value ("invalid length N, expected fewer elements
// in array").
#pragma once

#include <fmt/format.h>

#include <string>
#include <string_view>

#include "quorvanta/base/expected.hpp"
#include "quorvanta/types/json/read.hpp"
#include "quorvanta/ui/commands/args.hpp"

namespace quorvanta::ui::commands {

// `absent` when the key is absent or null (an optional argument).
template <class T>
Expected<T, std::string> record_arg(const Args& args, std::string_view key, std::string_view command, T absent = {}) {
  auto text = args.json(key);
  if (!text) return absent;
  types::TextInput in(*text, types::TextInput::ExtraElements::InvalidLength);
  T value{};
  auto read = types::read_json_value(in, value);
  if (read) read = in.finish();
  if (!read) {
    return unexpected(fmt::format("invalid args `{}` for command `{}`: {}", key, command, read.error().describe()));
  }
  return value;
}

}  // namespace quorvanta::ui::commands
