// Application inventory records: processes, windows, startup items,
// installed applications and services the client reports, the per-application
// state the heartbeat carries, and the server's terminate and shutdown orders.
#pragma once

#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "quorvanta/types/record.hpp"

namespace quorvanta::types::client_server {

// One process.
struct AppInfo {
  std::string name;
  std::string path;   // empty when unknown
  std::string title;  // empty in process lists
  std::uint64_t start_time = 0;  // Unix seconds
  std::uint64_t run_time = 0;    // seconds
  std::uint32_t pid = 0;
  float cpu_usage = 0;  // percent of one core
  std::uint64_t cpu_acu = 0;  // CPU time used, milliseconds
  std::uint64_t memory_usage = 0;  // resident bytes
  std::string user_id;  // numeric owner id as text; empty when unknown
  std::optional<std::string> icon;

  QV_RECORD(AppInfo, name, path, title, start_time, run_time, pid, cpu_usage, cpu_acu, memory_usage, user_id, icon)
};

// One application with an open window, tracked during a session. Counters
// are whole seconds and stop at their largest value.
struct RunningAppState {
  std::string app_name;
  std::string app_exec;
  std::string app_title;
  std::uint32_t pid = 0;
  bool is_windowed = false;
  std::optional<std::string> icon;
  std::uint64_t run_time = 0;
  std::uint64_t used_time = 0;
  std::int64_t start_time = 0;  // first seen, Unix seconds
  bool live = false;
  bool is_active = false;
  bool is_unknown = false;
  bool user_owned = false;
  std::uint64_t session_run_time = 0;
  std::uint64_t session_used_time = 0;

  QV_RECORD(RunningAppState, app_name, app_exec, app_title, pid, is_windowed, icon, run_time, used_time, start_time,
            live, is_active, is_unknown, user_owned, session_run_time, session_used_time)
};

// The `AppInfo` the engine takes as its foreground application from a state
// the server sent: a negative start time becomes 0; usage figures are 0.
AppInfo app_info_from_state(const RunningAppState& state);

// Two windows of one program share a signature: the name trimmed and
// ASCII-lower-cased; the path trimmed, backslashes made slashes, and
// ASCII-lower-cased.
struct AppSignature {
  std::string name;
  std::string path;
  friend auto operator<=>(const AppSignature&, const AppSignature&) = default;
};

AppSignature app_signature(std::string_view name, std::string_view path);
inline AppSignature app_signature(const RunningAppState& state) {
  return app_signature(state.app_name, state.app_exec);
}

// The open windows and running applications shared by the apps watcher and
// the engine (in memory only; a copy shares nothing with its source).
struct AppsSnapshot {
  std::map<AppSignature, RunningAppState> running_apps;
  std::optional<AppInfo> foreground_app;
  std::set<AppSignature> baseline_signatures;  // windows open when the session began
  std::set<AppSignature> window_signatures;    // windows seen at the latest sweep
  friend bool operator==(const AppsSnapshot&, const AppsSnapshot&) = default;
};

// An application icon; height comes before width.
struct WindowIcon {
  std::string data;  // "data:image/png;base64,..."
  std::uint32_t height = 0;
  std::uint32_t width = 0;

  QV_RECORD(WindowIcon, data, height, width)
};

// One open window.
struct WindowedAppsInfo {
  std::uint32_t pid = 0;
  std::string name;
  std::string path;
  std::string title;
  std::optional<WindowIcon> icon;

  QV_RECORD(WindowedAppsInfo, pid, name, path, title, icon)
};

// One program started automatically.
struct StartupAppsInfo {
  std::string name;
  std::string path;
  std::string source;  // "launchdaemon", "launchagent", "user-launchagent"
  bool enabled = false;
  std::optional<std::string> icon;

  QV_RECORD(StartupAppsInfo, name, path, source, enabled, icon)
};

// One installed application.
struct InstalledAppsInfo {
  std::optional<std::string> app_id;
  std::string name;
  std::optional<std::string> version;
  std::optional<std::string> publisher;
  std::optional<std::string> install_location;
  std::optional<std::string> launch;
  std::optional<std::string> icon;
  std::optional<std::string> category;
  std::optional<std::int64_t> installed_at;
  std::optional<std::uint64_t> size;

  QV_RECORD(InstalledAppsInfo, app_id, name, version, publisher, install_location, launch, icon, category,
            installed_at, size)
};

// One operating-system service (this client always sends an empty list).
struct WindowsServicesInfo {
  std::string service_name;
  std::string display_name;
  std::string status;
  std::string start_type;
  std::optional<std::string> binary_path;
  std::optional<std::string> account;
  std::optional<std::string> icon;

  QV_RECORD(WindowsServicesInfo, service_name, display_name, status, start_type, binary_path, account, icon)
};

// Which applications to terminate.
struct TerminateAppsData
    : DataEnum<TerminateAppsData, Unit<"AllApps">, Unit<"RunningApps">,
               Newtype<"SelectedApps", std::vector<std::uint32_t>>, Unit<"ActiveApp">> {
  using DataEnum::DataEnum;
  using AllApps = Unit<"AllApps">;
  using RunningApps = Unit<"RunningApps">;
  using SelectedApps = Newtype<"SelectedApps", std::vector<std::uint32_t>>;  // process ids
  using ActiveApp = Unit<"ActiveApp">;
  static constexpr std::string_view type_name = "TerminateAppsData";
};

// What a system shutdown does to the machine.
enum class ShutdownData : std::uint32_t { Shutdown, Reboot, Logout };
QV_ENUM_NAMES(ShutdownData, Shutdown, Reboot, Logout)

}  // namespace quorvanta::types::client_server
