#include "quorvanta/logging/setup.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <map>
#include <mutex>
#include <vector>

#include "temp_dir.hpp"

namespace quorvanta::logging {
namespace {

using namespace std::chrono_literals;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

EnvLookup env_of(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

// Before start-up installs the layers, warnings go to standard error, masked.
// (Defined first: the tests below install the process-wide layers.)
TEST(BeforeStartUp, FallbackMasksToo) {
  ::testing::internal::CaptureStderr();
  QV_LOG_WARN("engine", "login with password={} failed", "hunter2");
  QV_LOG_INFO("engine", "not shown");
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "WARN engine: login with password=*** failed\n");
}

TEST(DefaultLogDir, FollowsTheXdgRules) {
  EXPECT_EQ(default_log_dir(std::filesystem::path("/tmp/override"), env_of({{"XDG_STATE_HOME", "/s"}})),
            "/tmp/override");
  EXPECT_EQ(default_log_dir(std::nullopt, env_of({{"XDG_STATE_HOME", "/s"}, {"HOME", "/h"}})), "/s/Quorvanta-Client");
  // A relative XDG value is ignored, as is an empty one.
  EXPECT_EQ(default_log_dir(std::nullopt, env_of({{"XDG_STATE_HOME", "rel"}, {"HOME", "/h"}})),
            "/h/.local/state/Quorvanta-Client");
  EXPECT_EQ(default_log_dir(std::nullopt, env_of({{"XDG_STATE_HOME", ""}, {"HOME", "/h"}})),
            "/h/.local/state/Quorvanta-Client");
  EXPECT_EQ(default_log_dir(std::nullopt, env_of({})), std::filesystem::current_path() / "logs");
}

// The whole start-up in one process: a failed attempt installs nothing, the
// successful one writes the day's file and the console, later attempts change
// nothing.
TEST(InitLogging, StartUpSequence) {
  TempDir root;
  struct Captured {
    std::mutex mutex;
    std::vector<std::string> lines;
  } console;
  const auto now = std::chrono::sys_days{std::chrono::year{2025} / 3 / 10} + 12h;
  LoggingOptions options;
  options.clock = [now] { return now; };
  options.env = env_of({{"NO_COLOR", "1"}});
  options.console = [&console](std::string_view line) {
    std::lock_guard lock(console.mutex);
    console.lines.emplace_back(line);
  };

  // A folder that cannot be created.
  write_file(root.path() / "file", "x");
  auto failed = init_logging(root.path() / "file" / "logs", options);
  EXPECT_FALSE(failed.ok);
  EXPECT_FALSE(failed.error.empty());
  // The day's file cannot be opened.
  std::filesystem::create_directories(root.path() / "blocked" / "quorvanta-client.2025-03-10.log");
  failed = init_logging(root.path() / "blocked", options);
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.error, "rolling appender: Is a directory");
  EXPECT_FALSE(enabled(Level::Info, "engine"));  // nothing installed

  // Missing parents are created; old files of the family go at once.
  const auto dir = root.path() / "state" / "Quorvanta-Client";
  std::filesystem::create_directories(dir);
  const auto old_file = dir / "quorvanta-client.2020-01-01.log";
  write_file(old_file, "old");
  const auto old_secs = std::chrono::duration_cast<std::chrono::seconds>((now - 8 * 24h).time_since_epoch()).count();
  struct timespec times[2] = {{old_secs, 0}, {old_secs, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, old_file.c_str(), times, 0), 0);

  const auto ok = init_logging(dir, options);
  ASSERT_TRUE(ok.ok) << ok.error;
  EXPECT_FALSE(std::filesystem::exists(old_file));

  QV_LOG_WARN("engine::login", "login refused for {} password={}", "bo", "hunter2");
  QV_LOG_INFO("geometry_guard", "window moved back");
  QV_LOG_INFO("engine", "heartbeat ok");
  QV_LOG_DEBUG("engine", "not shown");
  ASSERT_TRUE(LOG_GUARD.get());
  LOG_GUARD.get()->flush();

  const std::string file = read_file(dir / "quorvanta-client.2025-03-10.log");
  EXPECT_EQ(file,
            "2025-03-10T12:00:00.000000Z  WARN engine::login: login refused for bo password=***\n"
            "2025-03-10T12:00:00.000000Z  INFO geometry_guard: window moved back\n");
  {
    std::lock_guard lock(console.mutex);
    ASSERT_EQ(console.lines.size(), 3U);
    EXPECT_EQ(console.lines[0], "2025-03-10T12:00:00.000000Z  WARN engine::login: login refused for bo password=***");
    EXPECT_EQ(console.lines[2], "2025-03-10T12:00:00.000000Z  INFO engine: heartbeat ok");
  }

  // Later installations change nothing.
  const auto writer = LOG_GUARD.get();
  EXPECT_TRUE(init_logging(root.path() / "second", options).ok);
  init_console_only(options);
  EXPECT_EQ(LOG_GUARD.get(), writer);
  QV_LOG_WARN("engine", "still here");
  LOG_GUARD.get()->flush();
  EXPECT_NE(read_file(dir / "quorvanta-client.2025-03-10.log").find("still here"), std::string::npos);
  EXPECT_EQ(read_file(root.path() / "second" / "quorvanta-client.2025-03-10.log"), "");
}

}  // namespace
}  // namespace quorvanta::logging
