// The one table of server commands: a handler per `Command` variant, indexed
// by tag. Commands listed in `kRoutes` have a handler of their own; every
// other tag gets the default one.
#include <cstddef>
#include <utility>

#include "families.hpp"
#include "quorvanta/logging/log.hpp"
#include "quorvanta/types/text_form.hpp"

namespace quorvanta::engine {
namespace {

using types::client_server::Command;
namespace sc = server_commands;
namespace commands = types::client_server::commands;

template <class Alt>
using TypedHandler = asio::awaitable<void> (*)(CommandContext&, Alt);

// Hands the handler its own alternative, moved out of the command.
template <class Alt, TypedHandler<Alt> Handler>
asio::awaitable<void> call_typed(CommandContext& context, Command& command) {
  return Handler(context, std::move(*command.get_if<Alt>()));
}

struct Route {
  std::size_t tag;
  CommandHandler handler;
};

template <class Alt, TypedHandler<Alt> Handler>
constexpr Route route() {
  return Route{Command::index_of<Alt>, &call_typed<Alt, Handler>};
}

// One line per command with a handler of its own, grouped by family.
constexpr Route kRoutes[] = {
    // session
    route<commands::Logout, &sc::logout>(),
    // files
    route<commands::SendFiles, &sc::send_files>(),
};

constexpr bool routes_are_distinct_tags() {
  std::array<bool, Command::variant_count> seen{};
  for (const Route& r : kRoutes) {
    if (r.tag >= Command::variant_count || seen[r.tag]) return false;
    seen[r.tag] = true;
  }
  return true;
}
static_assert(routes_are_distinct_tags(), "each command has at most one route, and only tags of the catalogue");

constexpr CommandTable build_table() {
  CommandTable table{};
  for (std::size_t tag = 0; tag < table.size(); ++tag) {
    table[tag] = CommandEntry{Command::variant_names[tag], &sc::unhandled, false};
  }
  for (const Route& r : kRoutes) {
    table[r.tag].handler = r.handler;
    table[r.tag].handled = true;
  }
  return table;
}

constexpr CommandTable kTable = build_table();
static_assert(kTable.size() == 125 && kTable.front().name == "Ping" && kTable.back().name == "CardLogin");

}  // namespace

namespace server_commands {

void log_command_data(const Command& command) {
  QV_LOG_DEBUG(kServerCommandTarget, "DATA: {}", types::to_text_form(command));
}

asio::awaitable<void> unhandled(CommandContext& context, Command& command) {
  (void)context;
  log_command_data(command);
  co_return;
}

}  // namespace server_commands

const CommandTable& server_command_table() {
  return kTable;
}

asio::awaitable<void> dispatch_server_command(CommandContext& context, Command& command) {
  return kTable[command.index()].handler(context, command);
}

}  // namespace quorvanta::engine
