#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "quorvanta/machine/health.hpp"
#include "quorvanta/platform/fakes.hpp"

namespace quorvanta::machine {
namespace {

using platform::MountedVolume;
using platform::TemperatureSensor;
using Temp = std::optional<float>;

TEST(HealthTemperatures, HighestValidReadingPerKind) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const struct {
    const char* what;
    std::vector<TemperatureSensor> sensors;
    Temp cpu;
    Temp gpu;
  } cases[] = {
      {"no sensors", {}, std::nullopt, std::nullopt},
      {"cpu and tdie: the higher",
       {{"CPU coretemp Package id 0", 48.5F}, {"k10temp Tdie", 51.0F}},
       51.0F,
       std::nullopt},
      {"gpu and core: only the gpu", {{"GPU Core", 60.0F}, {"cpu", 40.0F}}, 40.0F, 60.0F},
      {"bounds excluded",
       {{"cpu a", 5.0F}, {"cpu b", 125.0F}, {"gpu a", 5.0F}, {"gpu b", 125.0F}},
       std::nullopt,
       std::nullopt},
      {"just inside the bounds", {{"cpu a", 5.1F}, {"cpu b", 124.9F}, {"radeon", 5.1F}}, 124.9F, 5.1F},
      {"not finite", {{"cpu", nan}, {"cpu", inf}, {"NVIDIA", -inf}}, std::nullopt, std::nullopt},
      {"invalid first, valid later", {{"SOC", 130.0F}, {"Tctl", 70.0F}}, 70.0F, std::nullopt},
      {"without a reading or a known word",
       {{"cpu", std::nullopt}, {"nvme Composite", 45.0F}, {"acpitz temp1", 30.0F}},
       std::nullopt,
       std::nullopt},
      {"graphics words", {{"Graphics", 50.0F}, {"AMDGPU edge", 55.0F}, {"nvidia", 52.0F}}, std::nullopt, 55.0F},
  };
  for (const auto& c : cases) {
    const Temperatures t = highest_temperatures(c.sensors);
    EXPECT_EQ(t.cpu, c.cpu) << c.what;
    EXPECT_EQ(t.gpu, c.gpu) << c.what;
  }
  EXPECT_TRUE(is_gpu_temperature_label("AMD Radeon Core"));
  EXPECT_FALSE(is_gpu_temperature_label("Package id 0"));
}

TEST(HealthVolumes, FilterTypesSizesReadOnlyAndDuplicates) {
  constexpr std::uint64_t GiB = 1ULL << 30;
  const std::vector<MountedVolume> volumes = {
      {"/", "ext4", false, 100 * GiB, 40 * GiB},
      {"/boot/efi", "vfat", false, GiB - 1, GiB - 1},      // below 1 GiB
      {"/data", "XFS", false, GiB, 1},                     // exactly 1 GiB
      {"/etc/hosts", "ext4", false, 100 * GiB, 40 * GiB},  // the root volume again
      {"/usr", "ext4", true, 50 * GiB, 1},                 // read-only
      {"/dev/shm", "tmpfs", false, 8 * GiB, 8 * GiB},
      {"/run/user/1000/doc", "fuse.portal", false, 8 * GiB, 2},
      {"/mnt/win", "fuseblk", false, 8 * GiB, 3},
      {"/var/lib/docker/x", "Overlay", false, 8 * GiB, 4},
      {"/snap/core", "squashfs", false, 8 * GiB, 5},
      {"/mnt/\xFF", "ext4", false, 2 * GiB, 6},
  };
  const auto disks = kept_volumes(volumes);
  ASSERT_EQ(disks.size(), 3U);
  EXPECT_EQ(disks[0].mount, "/");
  EXPECT_EQ(disks[0].total, 100 * GiB);
  EXPECT_EQ(disks[0].available, 40 * GiB);
  EXPECT_EQ(disks[1].mount, "/data");
  EXPECT_EQ(disks[2].mount, "/mnt/\xEF\xBF\xBD");
}

TEST(HealthReport, FilledFromTheFacts) {
  platform::fakes::FakeHealthFacts facts;
  facts.ram = {(16ULL << 30) + 1023, (2ULL << 30) + 1023, (12ULL << 30) + 5, (4ULL << 30) + 1};
  facts.mounts = {{"/", "ext4", false, 100ULL << 30, 40ULL << 30}, {"/proc", "proc", false, 0, 0}};
  facts.sensors = {{"CPU coretemp Core 0", 55.0F}, {"GPU amdgpu edge", 61.0F}};
  facts.os.release = {"Debian GNU/Linux", "12", std::string("  ")};
  const auto report = gather_health_report(facts, "cafe", true);
  EXPECT_EQ(facts.cpu_intervals, (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(200)}));
  EXPECT_EQ(report.cpu_usage, 12.5F);
  // memory: total, free, available, used (bytes) -> used, available, free, total (KiB, rounded down)
  EXPECT_EQ(report.ram.total, 16ULL << 20);
  EXPECT_EQ(report.ram.free, 2ULL << 20);
  EXPECT_EQ(report.ram.available, (12ULL << 20));
  EXPECT_EQ(report.ram.used, 4ULL << 20);
  ASSERT_EQ(report.disks.size(), 1U);
  EXPECT_EQ(report.process_count, 321U);
  EXPECT_EQ(report.uptime_secs, 3600U);
  EXPECT_EQ(report.os.os, "Debian GNU/Linux");
  EXPECT_EQ(report.os.os_user, "cafe");
  EXPECT_EQ(report.os.os_version, "12");
  EXPECT_EQ(report.os.platform, "Linux");
  EXPECT_EQ(report.os.distro, "Debian GNU/Linux 12 (bookworm)");  // a blank edition does not count
  EXPECT_EQ(report.cpu_temp_c, 55.0F);
  EXPECT_EQ(report.gpu_temp_c, 61.0F);
  EXPECT_FALSE(report.security.defender_enabled);
  EXPECT_FALSE(report.security.firewall_enabled);
  EXPECT_TRUE(report.security.config_applied);

  facts.sensors.clear();
  facts.mounts.clear();
  facts.os.release = {"Debian GNU/Linux", "", std::string("Server")};
  facts.os.distro = std::nullopt;
  const auto bare = gather_health_report(facts, "cafe", false);
  EXPECT_FALSE(bare.cpu_temp_c);
  EXPECT_FALSE(bare.gpu_temp_c);
  EXPECT_TRUE(bare.disks.empty());
  EXPECT_FALSE(bare.security.config_applied);
  EXPECT_EQ(bare.os.os_version, "Unknown");
  EXPECT_EQ(bare.os.distro, "Server");
  EXPECT_EQ(os_distro_label({"x", "1", std::nullopt}, std::nullopt, "Linux"), "Unknown Linux");
}

TEST(HealthReport, DisplaySizeOrZero) {
  platform::fakes::FakeDisplayInfo display;
  EXPECT_EQ(get_display_info(display).w, 1920U);
  EXPECT_EQ(get_display_info(display).h, 1080U);
  display.size = std::nullopt;
  EXPECT_EQ(get_display_info(display).w, 0U);
  EXPECT_EQ(get_display_info(display).h, 0U);
}

// This machine's own figures (the processor interval really passes).
TEST(HealthReport, GatheredOnThisMachine) {
  const auto report = gather_health_report("cafe", false);
  EXPECT_GE(report.cpu_usage, 0.0F);
  EXPECT_LE(report.cpu_usage, 100.0F);
  EXPECT_GT(report.ram.total, 0U);
  EXPECT_GT(report.process_count, 0U);
  EXPECT_GT(report.uptime_secs, 0U);
  EXPECT_EQ(report.os.platform, "Linux");
  EXPECT_EQ(report.os.os_user, "cafe");
}

}  // namespace
}  // namespace quorvanta::machine
