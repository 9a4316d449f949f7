// The Linux launcher with real child processes: a small program started by
// path and through a desktop entry writes a marker; a target that begins
// with "-" starts nothing; no started process is left as a zombie.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "quorvanta/platform/launcher.hpp"

namespace quorvanta::platform {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Each test gets a fresh folder holding an executable shell script that writes its arguments, each
// followed by |, to marker.tmp and then renames it to marker, so a reader never sees a
// half-written marker.
class LauncherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "qv-launcher-XXXXXX").string();
    dir_ = mkdtemp(pattern.data());
    program_ = dir_ / "write marker";  // a space: the path stays one argument
    std::ofstream(program_) << "#!/bin/sh\nprintf '%s|' \"$@\" > \"$(dirname \"$0\")/marker.tmp\"\n"
                               "mv \"$(dirname \"$0\")/marker.tmp\" \"$(dirname \"$0\")/marker\"\n";
    // owner_all gives the owner read, write and execute, which is all the exec needs.
    fs::permissions(program_, fs::perms::owner_all);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // The marker's text once the program has written it, "" after the limit.
  std::string marker(std::chrono::milliseconds limit = 5s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    // Polls every 10 ms because the child runs on its own; thanks to the script's rename, the
    // first open that succeeds already has the full text.
    while (std::chrono::steady_clock::now() < until) {
      std::ifstream in(dir_ / "marker");
      if (in) {
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
      }
      std::this_thread::sleep_for(10ms);
    }
    return "";
  }

  // Children of this process that have ended and were never reaped.
  static int zombie_children() {
    int zombies = 0;
    const std::string own = std::to_string(::getpid());
    // Every /proc entry is tried; entries that are not processes have no stat file and are
    // skipped.
    for (const auto& entry : fs::directory_iterator("/proc")) {
      std::ifstream stat(entry.path() / "stat");
      std::string line;
      if (!stat || !std::getline(stat, line)) continue;
      // The command name is in parentheses and may hold blanks or ')', so fields are read after
      // the last ')': state first, then parent pid.
      const auto close = line.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream rest(line.substr(close + 2));
      std::string state, ppid;
      rest >> state >> ppid;
      if (state == "Z" && ppid == own) ++zombies;
    }
    return zombies;
  }

  fs::path dir_;
  fs::path program_;
};

TEST_F(LauncherTest, AProgramByPathGetsItsArgumentsUnsplit) {
  auto started = spawn_program({program_.string(), "one two", "$(touch x)"});
  ASSERT_TRUE(started) << started.error();
  // Both arguments arrive unsplit and unexpanded; the absent file x shows that no shell ran
  // $(touch x).
  EXPECT_EQ(marker(), "one two|$(touch x)|");
  EXPECT_FALSE(fs::exists(dir_ / "x"));
  // Gives the exited child time to end before checking that it was reaped.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(zombie_children(), 0);
}

TEST_F(LauncherTest, ADesktopEntryStartsItsProgram) {
  const fs::path entry = dir_ / "marker.desktop";
  // The Exec path is quoted because the program's file name contains a space.
  std::ofstream(entry) << "[Desktop Entry]\nType=Application\nName=Marker\nExec=\"" << program_.string()
                       << "\" from-entry\n";
  auto started = launch_desktop_entry(entry.string());
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(marker(), "from-entry|");
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(zombie_children(), 0);
}

TEST_F(LauncherTest, OptionLikeAndMissingTargetsStartNothing) {
  struct Row {
    Expected<void, std::string> result;
    const char* prefix;
  };
  // Every call runs while the array is built, before any check, and each must fail with its own
  // function's prefix.
  const Row rows[] = {
      {spawn_program({"-" + program_.string()}), "spawn failed: "},
      {spawn_program({}), "spawn failed: "},
      {spawn_program({(dir_ / "missing").string()}), "spawn failed: "},
      {launch_desktop_entry("-marker.desktop"), "launch failed: "},
      {launch_desktop_entry((dir_ / "missing.desktop").string()), "launch failed: "},
      {open_with_default_handler("--version"), "open failed: "},
      {open_with_default_handler(""), "open failed: "},
  };
  for (const Row& row : rows) {
    ASSERT_FALSE(row.result);
    EXPECT_TRUE(row.result.error().starts_with(row.prefix)) << row.result.error();
  }
  // A short wait with no marker confirms that none of the calls started the program.
  EXPECT_EQ(marker(300ms), "");
}

}  // namespace
}  // namespace quorvanta::platform
