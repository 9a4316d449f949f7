/*
 * Checks the Linux health readers: the parsers for /proc/stat, mountinfo and uptime text, the
 * hwmon sensor walk over a folder tree built on disk, and the reader that joins them through
 * LinuxHealthSources. TempTree gives each test a private folder and removes it afterwards, so
 * fixture files never touch the real /proc or /sys. The last test also runs the reader against
 * this machine, so it checks only that values are present, not what they are.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "quorvanta/platform/health_facts.hpp"

namespace quorvanta::platform {
namespace {

namespace fs = std::filesystem;

// Owns a fresh mkdtemp folder for the object's lifetime; the destructor deletes it recursively and
// ignores errors, so teardown cannot throw.
struct TempTree {
  fs::path root;
  TempTree() {
    std::string pattern = (fs::temp_directory_path() / "qv-health-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) root = pattern;
  }
  ~TempTree() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
  // Creates any missing parent folders first; the unnamed ofstream is flushed and closed at the
  // end of the statement, so the file is complete before the next call.
  void write(const fs::path& relative, const std::string& content) const {
    fs::create_directories((root / relative).parent_path());
    std::ofstream(root / relative) << content;
  }
};

TEST(HealthFacts, ProcStatLoadBetweenTwoReadings) {
  const auto before = parse_proc_stat_cpu(
      "cpu  100 10 50 800 40 0 0 0 20 0\n"
      "cpu0 50 5 25 400 20 0 0 0 0 0\n");
  ASSERT_TRUE(before);
  // user nice system idle iowait irq softirq steal; guest is part of user.
  EXPECT_EQ(*before, (CpuTimes{160, 1000}));
  const auto after = parse_proc_stat_cpu("cpu  130 10 60 860 40 0 0 0 20 0\n");
  ASSERT_TRUE(after);
  // After: busy 200 and total 1100, so the deltas of 40 over 100 give 40 percent.
  EXPECT_FLOAT_EQ(cpu_load_percent(*before, *after), 40.0F);
  // Equal readings give a zero total delta, and readings in the wrong order give 0 rather than a
  // negative load.
  EXPECT_EQ(cpu_load_percent(*before, *before), 0.0F);
  EXPECT_EQ(cpu_load_percent(*after, *before), 0.0F);
  // Only the aggregate cpu line counts, and a non-numeric field or empty text gives no reading.
  EXPECT_FALSE(parse_proc_stat_cpu("cpu0 1 2 3 4\n"));
  EXPECT_FALSE(parse_proc_stat_cpu("cpu 1 2 x 4\n"));
  EXPECT_FALSE(parse_proc_stat_cpu(""));
}

TEST(HealthFacts, MountinfoPointsTypesAndReadOnly) {
  const auto volumes = parse_mountinfo(
      "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw,errors=remount-ro\n"
      "23 22 0:5 / /proc rw,nosuid - proc proc rw\n"
      "24 22 8:2 / /mnt/My\\040Disk ro,relatime - vfat /dev/sda2 rw\n"
      "25 22 8:3 / /srv rw master:2 shared:3 - xfs /dev/sda3 ro,attr2\n"
      "broken line\n"
      "26 22 8:4 / /no-type rw -\n");
  // The broken line and the one with nothing after the separator are dropped, leaving four
  // volumes.
  ASSERT_EQ(volumes.size(), 4U);
  // errors=remount-ro in the super options does not mark the root read-only, so ro must be a whole
  // option; the last two fields stay 0 from parsing alone.
  EXPECT_EQ(volumes[0], (MountedVolume{"/", "ext4", false, 0, 0}));
  EXPECT_EQ(volumes[1].fs_type, "proc");
  // \040 in the mount point is decoded to a space, and ro in the mount options marks it read-only.
  EXPECT_EQ(volumes[2], (MountedVolume{"/mnt/My Disk", "vfat", true, 0, 0}));
  // Two optional fields before the separator are skipped; here ro comes from the super options,
  // not the mount options.
  EXPECT_EQ(volumes[3], (MountedVolume{"/srv", "xfs", true, 0, 0}));
}

TEST(HealthFacts, Uptime) {
  // The first number is truncated to whole seconds; the second number on the line is ignored.
  EXPECT_EQ(parse_uptime("12345.67 54321.00\n"), 12345U);
  EXPECT_FALSE(parse_uptime("abc 1\n"));
  EXPECT_FALSE(parse_uptime(""));
}

TEST(HealthFacts, HwmonSensorsCarryTheirKindInTheLabel) {
  TempTree tree;
  tree.write("hwmon0/name", "acpitz\n");
  tree.write("hwmon0/temp1_input", "27800\n");
  tree.write("hwmon1/name", "coretemp\n");
  tree.write("hwmon1/temp10_input", "51000\n");
  tree.write("hwmon1/temp10_label", "Core 8\n");
  tree.write("hwmon1/temp1_input", "55500\n");
  tree.write("hwmon1/temp1_label", "Package id 0\n");
  tree.write("hwmon1/temp1_max", "100000\n");
  tree.write("hwmon2/name", "amdgpu\n");
  tree.write("hwmon2/temp1_input", "garbage\n");
  tree.write("hwmon2/temp1_label", "edge\n");
  tree.write("hwmon3/name", "k10temp\n");
  tree.write("hwmon3/temp1_input", "-5000\n");
  tree.write("hwmon4/temp1_input", "30000\n");  // no name file
  const auto sensors = read_hwmon_sensors(tree.root);
  // Readings are millidegrees, so 27800 gives 27.8. A label is CPU or GPU for the drivers shown
  // here, then the name file, then the sensor's label or else tempN. temp1 sorts before temp10, an
  // unparsable reading stays empty, temp1_max adds no sensor, and a folder with no name file gives
  // only tempN.
  const std::vector<TemperatureSensor> expected = {
      {"acpitz temp1", 27.8F},           {"CPU coretemp Package id 0", 55.5F}, {"CPU coretemp Core 8", 51.0F},
      {"GPU amdgpu edge", std::nullopt}, {"CPU k10temp temp1", -5.0F},         {"temp1", 30.0F},
  };
  EXPECT_EQ(sensors, expected);
  // A missing root gives an empty list rather than an error.
  EXPECT_TRUE(read_hwmon_sensors(tree.root / "missing").empty());
}

TEST(HealthFacts, LinuxReaderOnAFixtureProcAndThisMachine) {
  TempTree tree;
  tree.write("proc/stat", "cpu  100 0 100 800 0 0 0 0 0 0\n");
  tree.write("proc/uptime", "3600.99 100.0\n");
  tree.write("proc/1/status", "x");
  tree.write("proc/42/status", "x");
  tree.write("proc/self/mountinfo", "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n");
  tree.write("proc/sys/x", "x");
  std::vector<std::chrono::milliseconds> slept;
  // The sleep hook records each pause and rewrites proc/stat, so the second reading differs: busy
  // goes from 200 to 300, total from 1000 to 1200.
  LinuxHealthSources sources{tree.root / "proc", tree.root / "hwmon", [&](std::chrono::milliseconds d) {
                               slept.push_back(d);
                               tree.write("proc/stat", "cpu  150 0 150 900 0 0 0 0 0 0\n");
                             }};
  auto facts = make_linux_health_facts(sources);
  // 100 busy ticks over 200 total give 50 percent, from exactly one sleep of the requested length.
  EXPECT_FLOAT_EQ(facts->cpu_usage(std::chrono::milliseconds(200)), 50.0F);
  EXPECT_EQ(slept, (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(200)}));
  EXPECT_EQ(facts->uptime_secs(), 3600U);
  EXPECT_EQ(facts->process_count(), 2U);  // the numeric folders: 1 and 42
  // No hwmon folder was written, so there are no sensors.
  EXPECT_TRUE(facts->temperatures().empty());
  const auto volumes = facts->volumes();
  ASSERT_EQ(volumes.size(), 1U);
  EXPECT_GT(volumes[0].total, 0U);  // statvfs of this machine's root

  // Default sources read this machine's own files, so only presence is checked.
  auto real = make_linux_health_facts();
  EXPECT_GT(real->process_count(), 0U);
  EXPECT_GT(real->uptime_secs(), 0U);
  EXPECT_GT(real->memory().total, 0U);
  EXPECT_FALSE(real->volumes().empty());
  EXPECT_FALSE(real->system_info().platform_name().empty());
}

}  // namespace
}  // namespace quorvanta::platform
