/*
 * Tests that loading the security cache yields the disabled default, with a logged reason,
 * whenever the file is missing, empty, cut, malformed, not UTF-8 or a directory, or its folder
 * cannot be resolved, and otherwise returns exactly what was last written. The tests write files
 * under the fixture's root_ and check lines in the captured log_. Writes through write_cache_text
 * replace the file whole. A hook that returns false stops the write before the rename, which
 * leaves the previous cache readable. The last test checks how the data and config folders are
 * chosen from an injected environment lookup.
 */
#include "quorvanta/stores/security_cache.hpp"

#include <gtest/gtest.h>

#include "quorvanta/types/json/write.hpp"
#include "store_fixture.hpp"

namespace quorvanta::stores::security_cache {
namespace {

using security_record::UsbProtectionMode;

class SecurityCache : public testing::StoreTest {
 protected:
  // The resolver always succeeds with root_, so every load reads the cache from the fixture's own
  // folder.
  SecurityConfig load() {
    return load_security_config([this]() -> Expected<std::filesystem::path, std::string> { return root_; });
  }
  // Compares against a default-built SecurityConfig and also checks both enabled flags directly.
  // On failure, the whole log is dumped to show which line was missing.
  void expect_default_with(const SecurityConfig& config, const std::string& line) {
    EXPECT_EQ(config, SecurityConfig{});
    EXPECT_FALSE(config.enabled);
    EXPECT_FALSE(config.usb_monitor.enabled);
    EXPECT_TRUE(log_->contains(line)) << log_->dump();
  }
};

TEST_F(SecurityCache, FirstStartHasNoFile) {
  expect_default_with(load(),
                      "WARN quorvanta_client_ui::shell::security_cache: [security-cache] no cache file yet — using default "
                      "(disabled)");
}

TEST_F(SecurityCache, EmptyOrCutFileIsAParseError) {
  SecurityConfig sent;
  sent.enabled = true;
  const std::string whole = types::to_json_text(sent, types::JsonStyle::Pretty);
  // The three inputs are an empty text, the first half of the pretty JSON, and an object without
  // the top-level enabled field. Each must be reported as a parse error.
  for (const std::string& text : {std::string(), whole.substr(0, whole.size() / 2), std::string(R"({"usb_monitor":{}})")}) {
    // Cleared each round so that a line logged in an earlier round cannot satisfy this round's
    // check.
    log_->clear();
    write(root_ / kCacheFileName, text);
    expect_default_with(load(), "ERROR quorvanta_client_ui::shell::security_cache: [security-cache] parse error: ");
    EXPECT_TRUE(log_->contains("— using default (disabled)"));
  }
}

TEST_F(SecurityCache, LoadsWhatTheServerSentLast) {
  SecurityConfig sent;
  sent.enabled = true;
  sent.process_protection.enabled = true;
  sent.usb_monitor = {true, true, false, UsbProtectionMode::Block, 9};
  // The form the server's settings are cached in.
  write(root_ / kCacheFileName, types::to_json_text(sent, types::JsonStyle::Pretty));
  const auto config = load();
  EXPECT_EQ(config, sent);
  EXPECT_TRUE(log_->contains("DEBUG quorvanta_client_ui::shell::security_cache: [security-cache] loaded from disk (enabled=true)"))
      << log_->dump();
}

TEST_F(SecurityCache, WrittenCacheReplacesTheOldOneWhole) {
  // The 4096 bytes of 'x' are written before the cache. The later load equalling sent shows that
  // none of the old content survived.
  write(root_ / kCacheFileName, std::string(4096, 'x'));
  SecurityConfig sent;
  sent.enabled = true;
  sent.usb_monitor = {true, false, true, UsbProtectionMode::ReadOnly, 3};
  ASSERT_TRUE(write_cache_text(root_, types::to_json_text(sent, types::JsonStyle::Pretty)).has_value());
  EXPECT_EQ(load(), sent);
  // No temporary sibling is left beside it.
  std::size_t entries = 0;
  // Counts only regular files, so exactly one, the cache itself, means no temporary file remains.
  for (const auto& entry : std::filesystem::directory_iterator(root_)) entries += entry.is_regular_file() ? 1 : 0;
  EXPECT_EQ(entries, 1U);
  // A folder that does not exist is the system's error.
  EXPECT_FALSE(write_cache_text(root_ / "missing", "{}").has_value());
}

// The file cut at every length is refused whole (the defaults, with the
// reader's reason); a crash between writing the temporary file and its rename
// keeps the last whole cache, and the next write clears the leftover.
TEST_F(SecurityCache, CutAtEveryLengthOrCrashBeforeTheRenameNeverGivesHalfASetting) {
  SecurityConfig sent;
  sent.enabled = true;
  sent.process_protection.enabled = true;
  sent.usb_monitor = {true, true, false, UsbProtectionMode::Block, 9};
  const std::string whole = types::to_json_text(sent, types::JsonStyle::Pretty);
  // Lengths run from 0 to size minus 1, so every strict prefix, including the empty one, is tried
  // and the whole text never is.
  for (std::size_t length = 0; length < whole.size(); ++length) {
    log_->clear();
    write(root_ / kCacheFileName, whole.substr(0, length));
    expect_default_with(load(), "[security-cache] parse error: ");
  }

  ASSERT_TRUE(write_cache_text(root_, whole).has_value());
  SecurityConfig next;
  next.enabled = true;
  const std::string next_text = types::to_json_text(next, types::JsonStyle::Compact);
  // Used as the write hook: it receives a path, and returning false makes write_cache_text stop
  // before the rename with the error checked below.
  const auto crash = [](const std::filesystem::path&) { return false; };
  EXPECT_EQ(write_cache_text(root_, next_text, crash).error(), "stopped before rename");
  EXPECT_EQ(load(), sent);
  const auto files_here = [this] {
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(root_)) count += entry.is_regular_file() ? 1 : 0;
    return count;
  };
  EXPECT_EQ(files_here(), 2U);  // the cache and the leftover temporary
  // A successful write after the interrupted one removes the leftover temporary file, bringing the
  // count back to one.
  ASSERT_TRUE(write_cache_text(root_, next_text).has_value());
  EXPECT_EQ(load(), next);
  EXPECT_EQ(files_here(), 1U);
}

TEST_F(SecurityCache, ParseErrorNamesTheReadersError) {
  write(root_ / kCacheFileName, R"({"process_protection":{"enabled":false},"system_protection":{"enabled":false}})");
  // The column number is not matched, since the expected line ends at "column ".
  expect_default_with(load(), "[security-cache] parse error: missing field `enabled` at line 1 column ");
  log_->clear();
  // Without "usb_monitor" the USB settings take their defaults.
  write(root_ / kCacheFileName,
        R"({"enabled":true,"process_protection":{"enabled":false},"system_protection":{"enabled":false}})");
  const auto config = load();
  EXPECT_TRUE(config.enabled);
  EXPECT_EQ(config.usb_monitor, security_record::UsbMonitorConfig{});
}

TEST_F(SecurityCache, UnreadableFile) {
  std::filesystem::create_directory(root_ / kCacheFileName);
  expect_default_with(load(), "ERROR quorvanta_client_ui::shell::security_cache: [security-cache] read error: Is a directory — "
                              "using default (disabled)");
  std::filesystem::remove(root_ / kCacheFileName);
  log_->clear();
  // The byte 0xFF never occurs in UTF-8, so the read fails before parsing and is logged as a read
  // error, not a parse error.
  write(root_ / kCacheFileName, "{\"enabled\":\xFF}");
  expect_default_with(load(), "[security-cache] read error: stream did not contain valid UTF-8 — using default");
}

TEST_F(SecurityCache, FolderCannotBeResolved) {
  const auto config = load_security_config(
      []() -> Expected<std::filesystem::path, std::string> { return unexpected(std::string("no home")); });
  expect_default_with(config, "ERROR quorvanta_client_ui::shell::security_cache: [security-cache] cannot resolve "
                              "app_local_data_dir: no home");
}

TEST(StorePaths, XdgFolders) {
  // Builds a lookup over a fixed map, returning nullopt for any unset name, so no test depends on
  // the real environment.
  const auto env = [](std::map<std::string, std::string> vars) {
    return [vars = std::move(vars)](const char* name) -> std::optional<std::string> {
      auto it = vars.find(name);
      if (it == vars.end()) return std::nullopt;
      return it->second;
    };
  };
  // An absolute XDG_DATA_HOME is used as given. A relative one is ignored in favour of
  // HOME/.local/share. With neither set, there is no result. An explicit folder wins over
  // everything.
  EXPECT_EQ(*app_local_data_dir(std::nullopt, env({{"XDG_DATA_HOME", "/d"}, {"HOME", "/h"}})), "/d/Quorvanta");
  EXPECT_EQ(*app_local_data_dir(std::nullopt, env({{"XDG_DATA_HOME", "rel"}, {"HOME", "/h"}})),
            "/h/.local/share/Quorvanta");
  EXPECT_FALSE(app_local_data_dir(std::nullopt, env({})));
  EXPECT_EQ(*app_local_data_dir(std::filesystem::path("/o"), env({})), "/o");
  EXPECT_EQ(config_dir(std::nullopt, env({{"XDG_CONFIG_HOME", "/c"}})), "/c/Quorvanta");
  EXPECT_EQ(config_dir(std::nullopt, env({{"HOME", "/h"}})), "/h/.config/Quorvanta");
  // With no variables set, config_dir falls back to the relative "./Quorvanta", whereas
  // app_local_data_dir gives no value.
  EXPECT_EQ(config_dir(std::nullopt, env({})), "./Quorvanta");
  EXPECT_EQ(config_dir(std::filesystem::path("/o"), env({{"HOME", "/h"}})), "/o");
}

}  // namespace
}  // namespace quorvanta::stores::security_cache
