// The table of server commands: one entry per tag of the catalogue, and the
// handled commands routed to their own handlers.
#include <gtest/gtest.h>

#include <set>

#include "quorvanta/engine/server_commands.hpp"

namespace quorvanta::engine {
namespace {

namespace cs = types::client_server;

TEST(ServerCommandTable, EveryTagOnceInCatalogueOrder) {
  const CommandTable& table = server_command_table();
  ASSERT_EQ(table.size(), 125U);
  std::set<std::string_view> names;
  for (std::size_t tag = 0; tag < table.size(); ++tag) {
    EXPECT_EQ(table[tag].name, cs::Command::variant_names[tag]) << tag;
    EXPECT_NE(table[tag].handler, nullptr) << tag;
    names.insert(table[tag].name);
  }
  EXPECT_EQ(names.size(), 125U);
}

TEST(ServerCommandTable, HandledCommandsHaveTheirOwnHandlerAndTheRestTheDefault) {
  const CommandTable& table = server_command_table();
  const std::set<std::size_t> handled{cs::Command::index_of<cs::commands::Logout>,
                                      cs::Command::index_of<cs::commands::SendFiles>};
  const CommandHandler fallback = table[cs::Command::index_of<cs::commands::Pause>].handler;
  for (std::size_t tag : handled) {
    EXPECT_TRUE(table[tag].handled) << table[tag].name;
    EXPECT_NE(table[tag].handler, fallback) << table[tag].name;
  }
  for (std::size_t tag = 0; tag < table.size(); ++tag) {
    if (handled.contains(tag)) continue;
    EXPECT_FALSE(table[tag].handled) << table[tag].name;
    EXPECT_EQ(table[tag].handler, fallback) << table[tag].name;
  }
}

}  // namespace
}  // namespace quorvanta::engine
