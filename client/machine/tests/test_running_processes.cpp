/*
 * Tests how the running-process list turns two reads of a process table into app records. A
 * scripted table answers each list call with the next prepared table. An injected sleep records
 * the interval between the reads. Together they let CPU usage, run time and field conversion be
 * checked without a real clock.
 */
#include <gtest/gtest.h>

#include <deque>

#include "quorvanta/machine/running_processes.hpp"

namespace quorvanta::machine {
namespace {

using platform::ProcessEntry;

// Answers each list() with the next prepared table.
class ScriptedProcessTable final : public platform::ProcessTable {
 public:
  std::deque<std::vector<ProcessEntry>> reads;
  // Hands out the tables in the order they were pushed; a test must queue one table for each list
  // call it causes.
  std::vector<ProcessEntry> list() override {
    auto next = reads.front();
    reads.pop_front();
    return next;
  }
  std::optional<ProcessEntry> find(std::uint32_t) override { return std::nullopt; }
  std::uint32_t own_pid() override { return 1; }
  std::uint64_t now_ticks() override { return 0; }
};

// Builds an entry whose exe path is the name under /usr/bin, with a fixed start time, resident
// size and uid.
ProcessEntry process(std::uint32_t pid, std::string name, std::uint64_t start_ticks, std::uint64_t cpu_ms) {
  ProcessEntry entry;
  entry.pid = pid;
  entry.name = std::move(name);
  entry.comm = entry.name;
  entry.exe_path = "/usr/bin/" + entry.name;
  entry.start_time = 1'700'000'000;
  entry.start_ticks = start_ticks;
  entry.cpu_time_ms = cpu_ms;
  entry.resident_bytes = 4096;
  entry.uid = 1000;
  return entry;
}

TEST(RunningProcesses, ReadsTwiceAroundTheSleepAndKeepsTheSecondReadsOrder) {
  ScriptedProcessTable table;
  table.reads.push_back({process(7, "busy", 100, 1000), process(8, "gone", 50, 10)});
  table.reads.push_back({process(9, "new", 300, 400), process(7, "busy", 100, 1500)});
  std::vector<std::chrono::milliseconds> slept;
  // The output follows the second read. 'gone' is dropped, and 'new' gets 0% because it has no
  // first sample. 'busy' used 1500 - 1000 = 500 ms of CPU in 1000 ms, which is 50%.
  const auto apps = running_process_list(
      table, [&](std::chrono::milliseconds d) { slept.push_back(d); }, std::chrono::milliseconds(1000));
  EXPECT_EQ(slept, std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(1000)});
  ASSERT_EQ(apps.size(), 2U);
  EXPECT_EQ(apps[0].name, "new");
  EXPECT_EQ(apps[0].cpu_usage, 0.0F);  // not there at the first read
  EXPECT_EQ(apps[1].name, "busy");
  EXPECT_FLOAT_EQ(apps[1].cpu_usage, 50.0F);
  EXPECT_EQ(apps[1].cpu_acu, 1500U);
  EXPECT_GT(apps[1].run_time, 0U);
}

TEST(RunningProcesses, FillsEveryFieldFromTheTable) {
  auto busy = process(7, "busy", 100, 3000);
  auto reused = process(8, "reused", 900, 5000);  // pid 8 was another process at the first read
  auto future = process(9, "future", 200, 0);
  future.start_time = 2'000'000'100;
  future.uid.reset();
  auto odd = process(10, "na\xFFme", 300, 0);
  odd.exe_path = "/opt/\xFE";
  // Usage is the CPU-time delta over the interval, matched by pid and start_ticks. busy gives
  // (3000 - 1000) / 1000 = 200%. Pid 8's start ticks moved from 800 to 900, so it counts as a new
  // process. run_time is now minus start_time: 2,000,000,000 - 1,700,000,000 = 300,000,000.
  const auto apps = process_app_infos({process(7, "busy", 100, 1000), process(8, "old", 800, 10)},
                                      {busy, reused, future, odd}, std::chrono::milliseconds(1000), 2'000'000'000);
  ASSERT_EQ(apps.size(), 4U);

  types::client_server::AppInfo expected;
  expected.name = "busy";
  expected.path = "/usr/bin/busy";
  expected.start_time = 1'700'000'000;
  expected.run_time = 300'000'000;
  expected.pid = 7;
  expected.cpu_usage = 200.0F;  // two cores' worth
  expected.cpu_acu = 3000;
  expected.memory_usage = 4096;
  expected.user_id = "1000";
  EXPECT_EQ(apps[0], expected);

  EXPECT_EQ(apps[1].cpu_usage, 0.0F);
  EXPECT_EQ(apps[1].cpu_acu, 5000U);
  // A start time later than now yields a run time of 0 rather than a wrapped value.
  EXPECT_EQ(apps[2].run_time, 0U);
  EXPECT_EQ(apps[2].start_time, 2'000'000'100U);
  EXPECT_EQ(apps[2].user_id, "");
  // An invalid byte in the name is replaced, while a path containing an invalid byte is emptied.
  EXPECT_EQ(apps[3].name, "na\xEF\xBF\xBDme");
  EXPECT_EQ(apps[3].path, "");
  for (const auto& app : apps) {
    EXPECT_EQ(app.title, "");
    EXPECT_FALSE(app.icon);
  }
}

}  // namespace
}  // namespace quorvanta::machine
