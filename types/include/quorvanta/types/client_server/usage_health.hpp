// Two reports the client sends: how long each application ran and was in the
// foreground during the session, and the machine's health. Binary form only.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quorvanta/types/client_server/apps.hpp"
#include "quorvanta/types/client_server/heartbeat.hpp"
#include "quorvanta/types/record.hpp"

namespace quorvanta::types::client_server {

// This client only sends Final batches: the session's figures so far.
enum class AppUsageBatchKind : std::uint32_t { Delta, Final };
QV_ENUM_NAMES(AppUsageBatchKind, Delta, Final)

struct AppUsageEntryPayload {
  std::string app_name;
  std::string app_exec;
  std::string app_title;
  std::uint64_t run_time = 0;   // seconds it ran in the session
  std::uint64_t used_time = 0;  // seconds it was in the foreground in the session
  std::int64_t start_time = 0;  // first seen, Unix seconds
  std::int64_t end_time = 0;    // the batch's generated_at
  bool is_unknown = false;
  QV_RECORD(AppUsageEntryPayload, app_name, app_exec, app_title, run_time, used_time, start_time, end_time, is_unknown)
};

struct AppUsageBatchPayload {
  AppUsageBatchKind kind = AppUsageBatchKind::Final;
  std::string session_id;  // without a session: the MAC address followed by "-active"
  std::optional<std::string> member_id;
  std::string mac_address;
  std::int64_t generated_at = 0;
  std::vector<AppUsageEntryPayload> entries;
  QV_RECORD(AppUsageBatchPayload, kind, session_id, member_id, mac_address, generated_at, entries)
};

struct HealthDiskInfo {
  std::string mount;
  std::uint64_t total = 0;      // bytes
  std::uint64_t available = 0;  // bytes
  QV_RECORD(HealthDiskInfo, mount, total, available)
};

struct HealthSecurityInfo {
  std::optional<bool> defender_enabled;  // this client leaves it absent
  std::optional<bool> firewall_enabled;  // this client leaves it absent
  bool config_applied = false;           // the security configuration's `enabled`
  QV_RECORD(HealthSecurityInfo, defender_enabled, firewall_enabled, config_applied)
};

struct HealthReportData {
  float cpu_usage = 0;  // percent
  RamInfo ram;          // KiB
  std::vector<HealthDiskInfo> disks;
  std::uint32_t process_count = 0;
  std::uint64_t uptime_secs = 0;
  OsInfo os;
  HealthSecurityInfo security;
  std::optional<float> cpu_temp_c;
  std::optional<float> gpu_temp_c;
  QV_RECORD(HealthReportData, cpu_usage, ram, disks, process_count, uptime_secs, os, security, cpu_temp_c, gpu_temp_c)
};

// ---------------------------------------------------------------------------
// Building the reports.

// The name an application goes by in a batch: its name when not blank, else
// its trimmed title when not blank, else the last component of its executable
// path (split at "/" and "\") without its final extension; a component whose
// only period is its first character stays whole.
std::string app_usage_name(const RunningAppState& state);

// One entry made from a tracked application's session figures.
AppUsageEntryPayload app_usage_entry(const RunningAppState& state, std::int64_t generated_at);

// The batch of every application that ran or was used in the session; nothing
// when none did. `session_id` and `member_id` are those of the current session.
std::optional<AppUsageBatchPayload> app_usage_batch(std::span<const RunningAppState> states,
                                                    const std::optional<std::string>& session_id,
                                                    const std::optional<std::string>& member_id,
                                                    const std::string& mac_address, std::int64_t generated_at);

// One temperature sensor as the platform reports it.
struct TemperatureReading {
  std::string label;
  float celsius = 0;
};

// The highest finite reading above 5 and below 125 degrees among the sensors
// whose lower-cased label names a processor ("cpu", "package", "core", "tctl",
// "tdie", "soc") or a graphics processor ("gpu", "graphics", "nvidia",
// "radeon", "amdgpu"); nothing when there is none.
std::optional<float> cpu_temperature(std::span<const TemperatureReading> readings);
std::optional<float> gpu_temperature(std::span<const TemperatureReading> readings);

}  // namespace quorvanta::types::client_server
