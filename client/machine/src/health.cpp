#include "quorvanta/machine/health.hpp"

#include <cmath>

#include "quorvanta/machine/utf8_text.hpp"
#include "quorvanta/types/text.hpp"

namespace quorvanta::machine {
namespace cs = types::client_server;
namespace {

constexpr std::uint64_t kMinVolumeSize = 1ULL << 30;

bool contains_any(std::string_view text, std::initializer_list<std::string_view> words) {
  for (std::string_view word : words) {
    if (text.find(word) != std::string_view::npos) return true;
  }
  return false;
}

bool is_cpu_temperature_label(std::string_view label) {
  return contains_any(types::ascii_lowercase(label), {"cpu", "package", "core", "tctl", "tdie", "soc"});
}

bool valid_temperature(float t) {
  return std::isfinite(t) && t > 5.0F && t < 125.0F;
}

bool skipped_file_system(std::string_view fs_type) {
  std::string type = types::ascii_lowercase(fs_type);
  // FUSE mounts name their kind after a dot ("fuse.sshfs").
  if (type.starts_with("fuse.")) type = "fuse";
  for (std::string_view skipped : {"proc", "fuse", "none", "devfs", "tmpfs", "ramfs", "sysfs", "autofs", "nullfs",
                                   "overlay", "fuseblk", "devtmpfs", "squashfs"}) {
    if (type == skipped) return true;
  }
  return false;
}

}  // namespace

bool is_gpu_temperature_label(std::string_view label) {
  return contains_any(types::ascii_lowercase(label), {"gpu", "graphics", "nvidia", "radeon", "amdgpu"});
}

Temperatures highest_temperatures(const std::vector<platform::TemperatureSensor>& sensors) {
  Temperatures result;
  const auto combine = [](std::optional<float>& running, float t) {
    if (!valid_temperature(t)) return;
    running = running ? std::max(*running, t) : t;
  };
  for (const auto& sensor : sensors) {
    if (is_gpu_temperature_label(sensor.label)) continue;
    if (is_cpu_temperature_label(sensor.label) && sensor.celsius) combine(result.cpu, *sensor.celsius);
  }
  for (const auto& sensor : sensors) {
    if (is_gpu_temperature_label(sensor.label) && sensor.celsius) combine(result.gpu, *sensor.celsius);
  }
  return result;
}

std::vector<cs::HealthDiskInfo> kept_volumes(const std::vector<platform::MountedVolume>& volumes) {
  std::vector<cs::HealthDiskInfo> disks;
  for (const auto& volume : volumes) {
    if (volume.total < kMinVolumeSize || volume.read_only || skipped_file_system(volume.fs_type)) continue;
    bool seen = false;
    for (const auto& disk : disks) seen |= disk.total == volume.total && disk.available == volume.available;
    if (seen) continue;
    disks.push_back(cs::HealthDiskInfo{lossy_utf8(volume.mount), volume.total, volume.available});
  }
  return disks;
}

std::string os_distro_label(const platform::OsRelease& os, const std::optional<std::string>& distribution,
                            const std::string& platform_name) {
  if (os.edition && !types::trim_white_space(*os.edition).empty()) return *os.edition;
  if (distribution && !distribution->empty()) return *distribution;
  return "Unknown " + platform_name;
}

cs::HealthReportData gather_health_report(platform::HealthFacts& facts, const std::string& os_user,
                                          bool security_enabled, std::chrono::milliseconds cpu_interval) {
  cs::HealthReportData report;
  report.cpu_usage = facts.cpu_usage(cpu_interval);
  const platform::MemoryFigures memory = facts.memory();
  report.ram = cs::RamInfo{memory.used >> 10, memory.available >> 10, memory.free >> 10, memory.total >> 10};
  report.process_count = facts.process_count();
  report.disks = kept_volumes(facts.volumes());
  report.uptime_secs = facts.uptime_secs();

  platform::SystemInfo& system = facts.system_info();
  const platform::OsRelease release = system.os_release();
  const std::string platform_name = system.platform_name();
  report.os = cs::OsInfo{release.os_type, os_user, release.version.empty() ? "Unknown" : release.version, platform_name,
                         os_distro_label(release, system.distribution(), platform_name)};

  const Temperatures temperatures = highest_temperatures(facts.temperatures());
  report.cpu_temp_c = temperatures.cpu;
  report.gpu_temp_c = temperatures.gpu;

  report.security = cs::HealthSecurityInfo{std::nullopt, std::nullopt, security_enabled};
  return report;
}

cs::HealthReportData gather_health_report(const std::string& os_user, bool security_enabled) {
  const auto facts = platform::make_linux_health_facts();
  return gather_health_report(*facts, os_user, security_enabled);
}

cs::ScreenSize get_display_info(platform::DisplayInfo& displays) {
  const auto size = displays.first_display_size();
  if (!size) return {};
  return cs::ScreenSize{size->width, size->height};
}

}  // namespace quorvanta::machine
