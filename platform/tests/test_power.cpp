/*
 * Tests starting detached programs and the power actions built on them. SpawnDetached runs
 * spawn_detached for real in a private /tmp folder. It checks that arguments pass through
 * untouched, that start failures come back as error texts, and that no child of this process
 * remains. power_command is checked as a pure mapping from action, session id and uid to a command
 * line, and make_logind_power_control with a recording spawner, so nothing is shut down.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "quorvanta/platform/fake_power.hpp"
#include "quorvanta/platform/power.hpp"
#include "quorvanta/platform/spawn.hpp"

namespace quorvanta::platform {
namespace {

namespace fs = std::filesystem;

class SpawnDetached : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/qv-spawn-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The file's text once the detached program has written it.
  std::string wait_for(const fs::path& file) {
    // Polls up to 500 times 10 ms apart, about 5 s; the shell's redirect can create the file empty
    // before printf writes, so only non-empty text counts.
    for (int i = 0; i < 500; ++i) {
      std::ifstream in(file);
      std::stringstream text;
      text << in.rdbuf();
      if (!text.str().empty()) return text.str();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return {};
  }

  // True when this process has no child left, running or zombie.
  static bool no_child_left() {
    int status = 0;
    // waitpid on any child without blocking fails with ECHILD only when there is no child at all;
    // a running child gives 0 and a zombie its pid.
    return ::waitpid(-1, &status, WNOHANG) < 0 && errno == ECHILD;
  }

  fs::path dir_;
};

TEST_F(SpawnDetached, ArgumentsArriveVerbatimAndNoChildIsLeft) {
  const fs::path out = dir_ / "args";
  // The shell here is the program under test's stand-in; what matters is that
  // the arguments after it reach it one by one, uninterpreted.
  const auto started =
      spawn_detached({"sh", "-c", "printf '%s|' \"$@\" > \"$0\"", out.string(), "a b", "--x", "$(id)", "*"});
  // sh takes the path as $0 and the rest as $@; the blank, the option-like --x, $(id) and * each
  // arrive as one unexpanded argument.
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(wait_for(out), "a b|--x|$(id)|*|");
  EXPECT_TRUE(no_child_left());
}

TEST_F(SpawnDetached, FailuresToStartAreTexts) {
  const fs::path plain = dir_ / "not-executable";
  // 0600 leaves no execute bit, so starting the file fails with Permission denied.
  std::ofstream(plain) << "#!/bin/sh\n";
  ::chmod(plain.c_str(), 0600);

  struct Case {
    std::vector<std::string> argv;
    std::string error;
  };
  // An empty vector or empty program name is refused up front; a bare name not found on the search
  // path reports not found, while a path reports the system's error text.
  const std::vector<Case> cases = {
      {{}, "spawn failed: empty argument vector"},
      {{""}, "spawn failed: empty argument vector"},
      {{"qv-no-such-program", "x"}, "spawn failed: qv-no-such-program: not found"},
      {{plain.string()}, "spawn failed: " + plain.string() + ": Permission denied"},
      {{(dir_ / "missing").string()}, "spawn failed: " + (dir_ / "missing").string() + ": No such file or directory"},
  };
  for (const auto& c : cases) {
    const auto started = spawn_detached(c.argv);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), c.error);
  }
  EXPECT_TRUE(no_child_left());
}

TEST(PowerCommand, LogindCommandLines) {
  using V = std::vector<std::string>;
  // Shutdown and reboot ignore the session id and uid.
  EXPECT_EQ(*power_command(PowerAction::Shutdown, "3", 1000), (V{"systemctl", "poweroff"}));
  EXPECT_EQ(*power_command(PowerAction::Reboot, std::nullopt, 0), (V{"systemctl", "reboot"}));
  EXPECT_EQ(*power_command(PowerAction::Logout, "c2", 1000), (V{"loginctl", "terminate-session", "c2"}));
  // No usable session id: the account's sessions, never root's.
  EXPECT_EQ(*power_command(PowerAction::Logout, std::nullopt, 1000), (V{"loginctl", "terminate-user", "1000"}));
  // An option-like or empty session id is not usable and falls back to ending that uid's sessions.
  EXPECT_EQ(*power_command(PowerAction::Logout, "--all", 1000), (V{"loginctl", "terminate-user", "1000"}));
  EXPECT_EQ(*power_command(PowerAction::Logout, "", 1000), (V{"loginctl", "terminate-user", "1000"}));
  // With uid 0 there is no fallback, and a session id containing a blank is not usable either.
  EXPECT_EQ(power_command(PowerAction::Logout, std::nullopt, 0).error(), "no login session to end");
  EXPECT_EQ(power_command(PowerAction::Logout, "2 3", 0).error(), "no login session to end");
}

TEST(PowerControl, StartsTheCommandThroughTheSpawner) {
  std::vector<std::vector<std::string>> started;
  auto control = make_logind_power_control([&](const std::vector<std::string>& argv) -> Expected<void, std::string> {
    started.push_back(argv);
    // Only reboot is refused, and its error text must come back unchanged.
    if (argv[1] == "reboot") return unexpected(std::string("spawn failed: systemctl: not found"));
    return {};
  });
  EXPECT_TRUE(control->request(PowerAction::Shutdown));
  const auto refused = control->request(PowerAction::Reboot);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "spawn failed: systemctl: not found");
  // The refused request still reached the spawner.
  ASSERT_EQ(started.size(), 2U);
  EXPECT_EQ(started[0], (std::vector<std::string>{"systemctl", "poweroff"}));

  fakes::FakePowerControl fake;
  EXPECT_TRUE(fake.request(PowerAction::Logout));
  fake.refuse = true;
  // The fake records a request even when it refuses it.
  EXPECT_FALSE(fake.request(PowerAction::Reboot));
  EXPECT_EQ(fake.requests(), (std::vector<PowerAction>{PowerAction::Logout, PowerAction::Reboot}));
}

}  // namespace
}  // namespace quorvanta::platform
