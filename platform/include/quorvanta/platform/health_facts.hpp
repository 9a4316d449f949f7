// The figures of a health report: processor load, memory, mounted volumes,
// process count, uptime, temperature sensors and the operating system's
// texts, each read fresh when asked.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvanta/platform/system_info.hpp"

namespace quorvanta::platform {

struct MountedVolume {
  std::string mount;    // the mount point as the system names it (bytes, not checked for UTF-8)
  std::string fs_type;  // "ext4", "tmpfs", "fuse.sshfs"
  bool read_only = false;
  std::uint64_t total = 0;      // bytes
  std::uint64_t available = 0;  // bytes an unprivileged user may still write
  friend bool operator==(const MountedVolume&, const MountedVolume&) = default;
};

struct TemperatureSensor {
  // The driver's name and the sensor's own label, with "CPU" or "GPU" in
  // front for the drivers known to measure one ("CPU k10temp Tctl",
  // "GPU amdgpu edge", "nvme Composite").
  std::string label;
  std::optional<float> celsius;
  friend bool operator==(const TemperatureSensor&, const TemperatureSensor&) = default;
};

// Busy and total jiffies of all processors since boot.
struct CpuTimes {
  std::uint64_t busy = 0;
  std::uint64_t total = 0;
  friend bool operator==(const CpuTimes&, const CpuTimes&) = default;
};

class HealthFacts {
 public:
  virtual ~HealthFacts() = default;
  // Load of all processors together in percent (0 to 100) over `interval`;
  // blocks for it.
  virtual float cpu_usage(std::chrono::milliseconds interval) = 0;
  virtual MemoryFigures memory() = 0;
  virtual std::uint32_t process_count() = 0;
  // In the order the system lists its mounts.
  virtual std::vector<MountedVolume> volumes() = 0;
  virtual std::uint64_t uptime_secs() = 0;
  virtual std::vector<TemperatureSensor> temperatures() = 0;
  // The operating system's texts (as the heartbeat's reader gives them).
  virtual SystemInfo& system_info() = 0;
};

struct LinuxHealthSources {
  std::filesystem::path proc = "/proc";
  std::filesystem::path hwmon = "/sys/class/hwmon";
  // How the processor measurement waits; tests pass one that returns at once.
  std::function<void(std::chrono::milliseconds)> sleep;
};

// /proc/stat, /proc/meminfo, /proc/self/mountinfo with statvfs, the numeric
// folders of /proc, /proc/uptime and /sys/class/hwmon.
std::unique_ptr<HealthFacts> make_linux_health_facts(LinuxHealthSources sources = {});

// The parsers the Linux reader uses, for tests on fixtures.
std::optional<CpuTimes> parse_proc_stat_cpu(std::string_view text);
// Load in percent between two readings; 0 when nothing was counted between them.
float cpu_load_percent(const CpuTimes& before, const CpuTimes& after);
// Mount point (octal escapes resolved), file-system type and read-only flag
// of each line; sizes are left 0.
std::vector<MountedVolume> parse_mountinfo(std::string_view text);
std::optional<std::uint64_t> parse_uptime(std::string_view text);
// The sensors of an hwmon tree (hwmonN/name, tempK_input in millidegrees,
// tempK_label), folders and sensors in name order.
std::vector<TemperatureSensor> read_hwmon_sensors(const std::filesystem::path& root);

}  // namespace quorvanta::platform
