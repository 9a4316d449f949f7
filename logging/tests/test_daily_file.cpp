/*
 * Tests DailyFileWriter and delete_old_logs in a TempDir folder, with the time supplied by a
 * FakeClock whose now the tests set by hand. Files are named prefix.YYYY-MM-DD.suffix after the
 * UTC date. The tests cover rollover at UTC midnight, appending to an existing file of the day,
 * the error reported when the path is a folder, which files retention removes by modification
 * time, and maintain running retention at most once per UTC day.
 */
#include "quorvanta/logging/daily_file.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "temp_dir.hpp"

namespace quorvanta::logging {
namespace {

using namespace std::chrono_literals;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Hours, minutes and seconds default to zero, so utc(2025, 3, 4) is midnight UTC of that day.
SystemClock::time_point utc(int y, unsigned m, unsigned d, int hh = 0, int mm = 0, int ss = 0) {
  return std::chrono::sys_days{std::chrono::year{y} / m / d} + std::chrono::hours{hh} + std::chrono::minutes{mm} +
         std::chrono::seconds{ss};
}

void set_mtime(const std::filesystem::path& path, SystemClock::time_point at) {
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(at.time_since_epoch()).count();
  // Access and modification times are set alike, in whole seconds; AT_SYMLINK_NOFOLLOW sets the
  // times of a link itself, not of its target.
  struct timespec times[2] = {{secs, 0}, {secs, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

struct FakeClock {
  SystemClock::time_point now;
  // The lambda captures this, so the FakeClock must outlive the writer; each change to now is what
  // the writer reads next.
  ClockFn fn() {
    return [this] { return now; };
  }
};

std::unique_ptr<DailyFileWriter> open_writer(const std::filesystem::path& dir, FakeClock& clock) {
  DailyFileWriter::Options options;
  options.dir = dir;
  options.clock = clock.fn();
  std::string error;
  auto writer = DailyFileWriter::open(std::move(options), error);
  // EXPECT is used here because ASSERT cannot appear in a function that returns a value; the
  // callers ASSERT on the result.
  EXPECT_TRUE(writer) << error;
  return writer;
}

TEST(DailyFile, RollsOverAtUtcMidnight) {
  TempDir dir;
  FakeClock clock{utc(2025, 3, 4, 23, 59, 59)};
  auto writer = open_writer(dir.path(), clock);
  ASSERT_TRUE(writer);
  const auto day1 = dir.path() / "quorvanta-client.2025-03-04.log";
  const auto day2 = dir.path() / "quorvanta-client.2025-03-05.log";
  EXPECT_EQ(writer->current_path(), day1);
  EXPECT_TRUE(std::filesystem::exists(day1));  // opened at once

  ASSERT_TRUE(writer->write_line("first"));
  // 23:59:59 plus one second is 2025-03-05T00:00:00, the first second of day2.
  clock.now += 1s;  // 00:00:00 UTC
  ASSERT_TRUE(writer->write_line("second"));
  EXPECT_EQ(writer->current_path(), day2);
  // A clock set back by the server: the line goes to the file of its own date.
  clock.now = utc(2025, 3, 4, 12);
  ASSERT_TRUE(writer->write_line("third"));

  EXPECT_EQ(read_file(day1), "first\nthird\n");
  EXPECT_EQ(read_file(day2), "second\n");
}

TEST(DailyFile, AppendsToAnExistingFileOfTheDay) {
  TempDir dir;
  write_file(dir.path() / "quorvanta-client.2025-03-04.log", "earlier\n");
  FakeClock clock{utc(2025, 3, 4, 10)};
  auto writer = open_writer(dir.path(), clock);
  ASSERT_TRUE(writer);
  ASSERT_TRUE(writer->write_line("later"));
  EXPECT_EQ(read_file(dir.path() / "quorvanta-client.2025-03-04.log"), "earlier\nlater\n");
}

TEST(DailyFile, OpenFailureIsReported) {
  TempDir dir;
  // A folder with today's file name makes the open fail; the expected text is the system's message
  // for that error.
  std::filesystem::create_directory(dir.path() / "quorvanta-client.2025-03-04.log");
  FakeClock clock{utc(2025, 3, 4, 10)};
  DailyFileWriter::Options options;
  options.dir = dir.path();
  options.clock = clock.fn();
  std::string error;
  EXPECT_FALSE(DailyFileWriter::open(std::move(options), error));
  EXPECT_EQ(error, "Is a directory");
}

TEST(Retention, DeletesOnlyOldFilesOfTheFamily) {
  TempDir dir;
  const auto now = utc(2025, 3, 10, 12);
  struct Entry {
    const char* name;
    std::chrono::hours age;
    bool kept;
  };
  // Only family names older than seven days go: the 8-day and the 7-day-1-hour files are deleted,
  // which makes the 2 at the check, and the 6-day file stays. Other names, a .gz suffix and a name
  // that is not valid UTF-8 stay however old they are.
  const Entry entries[] = {
      {"quorvanta-client.2020-01-01.log", 8 * 24h, false},
      {"quorvanta-client.2020-01-02.log", 6 * 24h, true},
      {"quorvanta-client.log", 7 * 24h + 1h, false},
      {"notes.log", 30 * 24h, true},
      {"quorvanta-client.txt", 30 * 24h, true},
      {"quorvanta-client.2020-01-01.log.gz", 30 * 24h, true},
      {"quorvanta-client.\xFF.log", 30 * 24h, true},  // not valid UTF-8
  };
  for (const auto& e : entries) {
    write_file(dir.path() / e.name, "x");
    set_mtime(dir.path() / e.name, now - e.age);
  }
  // A folder of the same name is not a log file.
  std::filesystem::create_directory(dir.path() / "quorvanta-client.old.log");
  set_mtime(dir.path() / "quorvanta-client.old.log", now - 30 * 24h);

  EXPECT_EQ(delete_old_logs(dir.path(), "quorvanta-client", "log", now), 2U);
  for (const auto& e : entries) {
    EXPECT_EQ(std::filesystem::exists(dir.path() / e.name), e.kept) << e.name;
  }
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "quorvanta-client.old.log"));
  // A missing folder is no error.
  EXPECT_EQ(delete_old_logs(dir.path() / "missing", "quorvanta-client", "log", now), 0U);
}

// The program runs for weeks: old files go once a day, not only at start.
TEST(Retention, RunsOncePerDayWhileRunning) {
  TempDir dir;
  FakeClock clock{utc(2025, 3, 10, 9)};
  auto writer = open_writer(dir.path(), clock);
  ASSERT_TRUE(writer);
  const auto old_file = dir.path() / "quorvanta-client.2025-03-03.log";
  write_file(old_file, "x");
  set_mtime(old_file, utc(2025, 3, 3, 20));  // 6 days 13 hours old

  writer->maintain();
  EXPECT_TRUE(std::filesystem::exists(old_file));

  clock.now = utc(2025, 3, 11, 0, 0, 1);  // next UTC day: now 7 days 4 hours old
  writer->maintain();
  EXPECT_FALSE(std::filesystem::exists(old_file));

  // Once per day: a file that turns old later the same day waits for the next day.
  const auto other = dir.path() / "quorvanta-client.2025-03-04.log";
  write_file(other, "x");
  set_mtime(other, utc(2025, 3, 4, 6));
  // At 08:00 on 03-11 this file is 7 days 2 hours old, but retention already ran at 00:00:01 that
  // day, so it stays until the run on 03-12.
  clock.now = utc(2025, 3, 11, 8);
  writer->maintain();
  EXPECT_TRUE(std::filesystem::exists(other));
  clock.now = utc(2025, 3, 12, 0, 5);
  writer->maintain();
  EXPECT_FALSE(std::filesystem::exists(other));
}

}  // namespace
}  // namespace quorvanta::logging
