#include "quorvanta/ui/commands/command_table.hpp"

#include "quorvanta/ui/commands/command_decls.hpp"

namespace quorvanta::ui::commands {
namespace {

// The rows, derived at compile time from the declarations in command_decls.hpp.
constexpr const auto& kTable = TableOf<AllCommands>::rows;

}  // namespace

std::span<const CommandSpec> command_table() { return kTable; }

const CommandSpec* find_command(std::string_view name) {
  for (const CommandSpec& spec : kTable) {
    if (spec.name == name) return &spec;
  }
  return nullptr;
}

}  // namespace quorvanta::ui::commands
