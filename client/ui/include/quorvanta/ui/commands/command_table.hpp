// The fixed table of the 56 commands the web interface may invoke: names,
// argument keys with their JSON types, where the body runs and which
// framework-supplied parameters it declares.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace quorvanta::ui::commands {

enum class ArgType : std::uint8_t {
  Text,        // JSON string
  I64,         // JSON integer within signed 64 bits
  U32,         // JSON integer within unsigned 32 bits
  Bool,        // JSON boolean
  Record,      // JSON object (or array) in a record's JSON form
  RecordList,  // JSON array of records
};

struct ArgSpec {
  std::string_view key;
  ArgType type;
  bool optional = false;          // an absent key and null both mean none
  std::string_view record = {};   // the record's name, for the reader's messages
};

enum class Runs : std::uint8_t { Sync, Async };
enum class EngineLock : std::uint8_t { No, Brief, Exchange };

// Parameters the webview layer supplies, never sent by the page.
enum Supplied : std::uint8_t { kNone = 0, kState = 1, kAppHandle = 2 };

struct CommandSpec {
  std::string_view name;
  std::span<const ArgSpec> args;
  Runs runs;
  EngineLock lock;
  std::uint8_t supplied;
};

std::span<const CommandSpec> command_table();

// The entry whose name equals `name` byte for byte, or null.
const CommandSpec* find_command(std::string_view name);

}  // namespace quorvanta::ui::commands
