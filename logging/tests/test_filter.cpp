/*
 * Checks LevelFilter directive parsing: a comma-separated list of an optional default level and
 * target=level items, where a target also covers its ::-separated children and the most specific
 * target decides. It also covers max_level, off, bare target names, refusal of malformed items and
 * parse_or's fallback.
 */
#include "quorvanta/logging/filter.hpp"

#include <gtest/gtest.h>

namespace quorvanta::logging {
namespace {

struct FilterCase {
  Level level;
  const char* target;
  bool enabled;
};

// Runs each case against one filter and labels failures with the directive string, the level name
// and the target.
void expect_cases(const LevelFilter& filter, std::initializer_list<FilterCase> cases, const char* directives) {
  for (const auto& c : cases) {
    EXPECT_EQ(filter.enabled(c.level, c.target), c.enabled)
        << directives << " / " << level_name(c.level) << " " << c.target;
  }
}

TEST(LevelFilter, FileDirectives) {
  const char* directives = "warn,client_update=info,geometry_guard=info";
  const auto filter = LevelFilter::parse(directives);
  ASSERT_TRUE(filter);
  // client_update's info also covers client_update::download, but client_updater only shares
  // leading characters, so it falls back to the default warn.
  expect_cases(*filter,
               {
                   {Level::Error, "engine", true},
                   {Level::Warn, "engine::login", true},
                   {Level::Info, "engine", false},
                   {Level::Info, "geometry_guard", true},
                   {Level::Info, "client_update", true},
                   {Level::Info, "client_update::download", true},
                   {Level::Info, "client_updater", false},
                   {Level::Debug, "client_update", false},
                   {Level::Debug, "engine", false},
               },
               directives);
  // max_level is the most verbose level any item allows: info from the target items, even though
  // the default is warn.
  EXPECT_EQ(filter->max_level(), Level::Info);
}

TEST(LevelFilter, MostSpecificTargetWins) {
  const char* directives = "info,engine=debug,engine::heartbeat=warn,ui";
  const auto filter = LevelFilter::parse(directives);
  ASSERT_TRUE(filter);
  // engine::heartbeat=warn overrides engine=debug for itself and its children, the bare ui gives
  // that target every level, and other targets keep the default info.
  expect_cases(*filter,
               {
                   {Level::Debug, "engine::login", true},
                   {Level::Info, "engine::heartbeat", false},
                   {Level::Warn, "engine::heartbeat::tick", true},
                   {Level::Trace, "ui", true},
                   {Level::Debug, "other", false},
                   {Level::Info, "other", true},
               },
               directives);
  EXPECT_EQ(filter->max_level(), Level::Trace);
}

TEST(LevelFilter, OffAndTargetsOnly) {
  const auto off = LevelFilter::parse("off");
  ASSERT_TRUE(off);
  EXPECT_FALSE(off->enabled(Level::Error, "x"));
  EXPECT_TRUE(off->allows_nothing());

  // Level names match regardless of case and a blank after a comma is allowed; with no default
  // item, targets that are not named get nothing.
  const auto only = LevelFilter::parse("engine=WARN, ui=off");
  ASSERT_TRUE(only);
  expect_cases(*only, {{Level::Warn, "engine", true}, {Level::Error, "ui", false}, {Level::Error, "other", false}},
               "engine=WARN, ui=off");
}

TEST(LevelFilter, MalformedIsRefused) {
  // Each is refused: an unknown level, an empty target or level, a bracketed span, a blank inside
  // a target and a second '='.
  for (const char* bad : {"engine=loud", "=info", "engine[span]=info", "a b=info", "engine=", "engine=info=x"}) {
    EXPECT_FALSE(LevelFilter::parse(bad)) << bad;
  }
  // The console takes "info" when its variable holds something else.
  const auto fallback = LevelFilter::parse_or("engine=loud", "info");
  // parse_or builds its filter from the fallback text when the first string fails to parse.
  EXPECT_TRUE(fallback.enabled(Level::Info, "engine"));
  EXPECT_FALSE(fallback.enabled(Level::Debug, "engine"));
  // A bare word that is no level names a target with every level.
  const auto bare = LevelFilter::parse("loud");
  ASSERT_TRUE(bare);
  EXPECT_TRUE(bare->enabled(Level::Trace, "loud"));
  EXPECT_FALSE(bare->enabled(Level::Error, "other"));
  // Empty items are skipped.
  EXPECT_TRUE(LevelFilter::parse("warn,,engine=info,"));
}

}  // namespace
}  // namespace quorvanta::logging
