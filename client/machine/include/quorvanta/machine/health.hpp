// The health report the server asks for with RunHealthCheck, gathered from
// the platform's figures, and the display size the heartbeat reports.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvanta/platform/display.hpp"
#include "quorvanta/platform/health_facts.hpp"
#include "quorvanta/types/client_server/heartbeat.hpp"
#include "quorvanta/types/client_server/usage_health.hpp"

namespace quorvanta::machine {

// The processor load is measured over this interval.
inline constexpr std::chrono::milliseconds kHealthCpuInterval{200};

// Blocks for the processor interval; never fails (readings that are not
// available give zeros, an empty disk list or absent temperatures).
types::client_server::HealthReportData gather_health_report(
    platform::HealthFacts& facts, const std::string& os_user, bool security_enabled,
    std::chrono::milliseconds cpu_interval = kHealthCpuInterval);

// The same with this platform's figures (`platform::make_linux_health_facts`).
types::client_server::HealthReportData gather_health_report(const std::string& os_user, bool security_enabled);

// The volumes a report lists: at least 1 GiB, writable, not a pseudo or
// in-memory file system, and not a second view (same capacity and free
// space) of a volume already listed.
std::vector<types::client_server::HealthDiskInfo> kept_volumes(const std::vector<platform::MountedVolume>& volumes);

// True when the label, in ASCII lower case, names a graphics processor.
bool is_gpu_temperature_label(std::string_view label);

struct Temperatures {
  std::optional<float> cpu;
  std::optional<float> gpu;
};
// The highest valid (5 < t < 125) processor and graphics-processor readings.
Temperatures highest_temperatures(const std::vector<platform::TemperatureSensor>& sensors);

// The edition when present and not blank, else the distribution's name, else
// "Unknown <platform>".
std::string os_distro_label(const platform::OsRelease& os, const std::optional<std::string>& distribution,
                            const std::string& platform_name);

// The first display's size; 0 x 0 when there is none.
types::client_server::ScreenSize get_display_info(platform::DisplayInfo& displays);

}  // namespace quorvanta::machine
