// What the engine needs of the world around it, injected so that tests run it
// on short or virtual time against fakes: the executors it spawns on, the
// platform readers, the wall clock, and the few operations of neighbouring
// subsystems it starts (window listing, application termination).
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvanta/base/expected.hpp"
#include "quorvanta/engine/remote_stream.hpp"
#include "quorvanta/machine/access_log.hpp"
#include "quorvanta/platform/display.hpp"
#include "quorvanta/platform/print_jobs.hpp"
#include "quorvanta/platform/usb_devices.hpp"
#include "quorvanta/platform/network_interfaces.hpp"
#include "quorvanta/platform/system_clock.hpp"
#include "quorvanta/platform/system_info.hpp"
#include "quorvanta/stores/paths.hpp"
#include "quorvanta/base/expected.hpp"
#include "quorvanta/types/client_server/apps.hpp"
#include "quorvanta/types/client_server/sync_update.hpp"
#include "quorvanta/types/client_server/usage_health.hpp"

namespace quorvanta::types::client_server {
struct Command;
struct ServerResponse;
}  // namespace quorvanta::types::client_server

namespace quorvanta::engine {

struct SharedAppsSnapshot;

// The clocks the engine reads: Unix time, the local time of day, the
// monotonic clock of its rate limits and the one of the session time. Tests
// drive a fake one.
class WallClock {
 public:
  virtual ~WallClock() = default;
  virtual std::int64_t unix_millis() = 0;
  // "%H:%M:%S" of the local time.
  virtual std::string local_hms() = 0;

  // The monotonic clock of the rate limits.
  virtual std::chrono::steady_clock::time_point steady_now() { return std::chrono::steady_clock::now(); }
  // Milliseconds on a clock that steps of the wall clock do not move but that,
  // like the wall clock, goes on while the machine sleeps (CLOCK_BOOTTIME):
  // what a running session segment grows by.
  virtual std::int64_t monotonic_millis();

  // Whole seconds, 0 before 1970.
  std::uint64_t unix_seconds() {
    const std::int64_t ms = unix_millis();
    return ms > 0 ? static_cast<std::uint64_t>(ms / 1000) : 0;
  }
};
std::shared_ptr<WallClock> system_wall_clock();

// Every interval and wait the engine owns; tests shorten them.
struct EngineTimings {
  std::chrono::milliseconds session_timer_period{1000};
  std::chrono::milliseconds close_linger{150};  // close_server_connection's wait under the lock
  std::chrono::seconds usage_batch_every{15};
  std::chrono::seconds feature_blocked_window{900};
  // The wait before a long-lived task (connection loop, session timer, beacon
  // listener, client start task) that failed is started again.
  std::chrono::milliseconds task_restart_delay{1000};
  // The foreground watcher's pause while a session runs, and while it does not.
  std::chrono::milliseconds foreground_active_period{2000};
  std::chrono::milliseconds foreground_idle_period{3000};
  // The monitors: the wait after start, the USB monitor's pass while on and
  // while off, the print and copy passes, the report queue's retry base, and
  // what one second of the access-log snapshot interval lasts.
  std::chrono::milliseconds monitor_start_delay{25'000};
  std::chrono::milliseconds usb_pass_period{5000};
  std::chrono::milliseconds usb_off_period{30'000};
  // However soon a USB device is announced, no pass starts sooner than this
  // after the last one, measured on the engine clock (`WallClock::steady_now`).
  std::chrono::milliseconds usb_pass_spacing{5000};
  std::chrono::milliseconds print_pass_period{3000};
  std::chrono::milliseconds usb_copy_pass_period{5000};
  std::chrono::milliseconds report_retry_base{1000};
  std::chrono::milliseconds access_log_second{1000};
  // The remote-management handshake: its connect and its exchange, and the
  // clipboard sync task's period.
  std::chrono::milliseconds rm_connect_timeout{5000};
  std::chrono::milliseconds rm_handshake_timeout{5000};
  std::chrono::milliseconds clipboard_sync_period{350};
};

// Where a client update is fetched from: the server's file port.
struct UpdateSource {
  std::string server_host;
  std::uint16_t file_port = 0;
  std::string protocol_password;
  // The offer came over a link whose frames are authenticated.
  bool link_authenticated = false;
  // Whether the client is idle (locked, no session; takes the engine lock):
  // the installer ends the process only then.
  std::function<asio::awaitable<bool>()> client_idle;
};

// A sync release the server published, with what its runner needs from the
// engine: one request and its response on the link the trigger came over,
// whether that link's frames are authenticated, and whether the client is
// idle (locked, no session; takes the engine lock).
struct ClientSyncStart {
  std::string release_id;
  std::function<asio::awaitable<Expected<types::client_server::ServerResponse, std::string>>(
      types::client_server::Command)>
      exchange;
  bool link_authenticated = false;
  std::function<asio::awaitable<bool>()> client_idle;
};

struct ClientEnvironment {
  // Where the engine's tasks (events, the one-shot heartbeat, the timer) run.
  asio::any_io_executor executor;
  // Where slow operating-system work runs (window listing, hashing); the
  // executor above when unset.
  asio::any_io_executor blocking_executor;

  std::shared_ptr<platform::SystemInfo> system_info;
  std::shared_ptr<platform::DisplayInfo> display;
  std::shared_ptr<platform::IdleTime> idle_time;
  std::shared_ptr<platform::SystemClockSetter> clock_setter;
  // Whether this process may set the system clock (CAP_SYS_TIME); asked once,
  // before the first adjustment.
  std::function<bool()> may_set_clock;
  std::shared_ptr<platform::NetworkInterfaceLister> interfaces;
  std::shared_ptr<WallClock> clock;

  // The application configuration folder; the offline administrator store
  // lives in its "auth" folder. None when it cannot be resolved.
  std::function<std::optional<std::filesystem::path>()> app_config_dir;
  // Host and user names for the store's machine-bound key.
  stores::EnvLookup env = stores::process_env;

  // The application's local data folder (the security settings cache).
  std::function<Expected<std::filesystem::path, std::string>()> app_local_data_dir;

  // Starts the apps watcher on its own thread with the engine's snapshot.
  std::function<void(std::shared_ptr<SharedAppsSnapshot>)> start_apps_watcher;

  // --- machine facts and actions. Those marked blocking run on the blocking
  // executor; none of them may throw (a failure answers empty).
  // The process table (blocking).
  std::function<std::vector<types::client_server::AppInfo>()> running_process_list;
  // The open windows with a title, one entry per window, with the owning
  // application's icon when asked (blocking).
  std::function<std::vector<types::client_server::WindowedAppsInfo>(bool include_icons)> windowed_apps;
  // The startup items, or why they cannot be listed, and the installed
  // applications (blocking).
  std::function<Expected<std::vector<types::client_server::StartupAppsInfo>, std::string>()> startup_apps;
  std::function<std::vector<types::client_server::InstalledAppsInfo>()> installed_apps;
  // The health report for the OS user and the security switch (blocking).
  std::function<types::client_server::HealthReportData(const std::string& os_user, bool security_enabled)>
      health_report;
  // Starts ending the running applications in the background; returns at once.
  std::function<void()> terminate_running_apps;
  // Starts ending one process in the background; returns at once.
  std::function<void(std::uint32_t pid)> terminate_pid;
  // The process owning the active window; none without one (blocking).
  std::function<std::optional<std::uint32_t>()> active_window_pid;
  // The frontmost application; none when the query fails (blocking).
  std::function<std::optional<types::client_server::AppInfo>()> foreground_app;
  // Hands a link to the desktop's opener without waiting for it; fails with
  // "open failed: {reason}" when the opener cannot be started (blocking).
  std::function<Expected<void, std::string>(const std::string& target)> shell_open;
  // Starts the shutdown, restart or log-out of the machine; not waited for.
  std::function<void(types::client_server::ShutdownData kind)> power_action;
  // The image payloads of a screenshot (the request's flag) and of a window
  // capture (the process id); none when capturing failed (blocking). Unset:
  // no capture is made and nothing is sent.
  std::function<std::optional<types::Bytes>(bool flag)> capture_screenshot;
  std::function<std::optional<types::Bytes>(std::uint32_t pid)> capture_window;

  // --- what the monitors read (blocking; a failure answers empty)
  std::function<std::vector<platform::UsbDeviceEntry>()> usb_devices;
  // Announces USB devices coming and going, so the USB monitor may list them
  // again before its pass period is over, though never sooner than
  // `usb_pass_spacing` after its last pass; none (or one that fails) leaves
  // it on its pass period.
  std::shared_ptr<platform::UsbChangeSource> usb_changes;
  // The print queues' jobs; the reason when the print server cannot be read.
  std::function<Expected<std::vector<platform::PrintJob>, std::string>()> print_jobs;
  std::function<std::vector<platform::RemovableMount>()> removable_drives;
  // The public destinations of the machine's sockets, with the owners' names
  // when asked for.
  std::function<machine::ConnectionSnapshot(bool resolve_processes)> connection_snapshot;

  // --- work of neighbouring subsystems
  // Downloads and installs a client update offer; the reason on failure.
  std::function<asio::awaitable<Expected<void, std::string>>(UpdateSource source,
                                                             types::client_server::ClientUpdateOffer offer)>
      run_client_update;
  // Starts the sync of a release published by the server; returns at once.
  std::function<void(ClientSyncStart start)> start_client_sync;

  // Pushed files: the user's Downloads folder (XDG user dirs when unset) and
  // the desktop's opener for files the server asks to open (the path is one
  // argument, never a shell line; opening fails while it is unset).
  std::function<std::optional<std::filesystem::path>()> downloads_folder;
  std::function<Expected<void, std::string>(const std::string& path)> open_file;

  // --- remote management
  // Starts the screen stream of an accepted session and returns its handle at
  // once. Unset: no stream is started.
  std::function<std::shared_ptr<RemoteStreamHandle>(RemoteStreamStart start)> start_remote_stream;
  // The clipboard's plain text; none when it is empty, holds no text or
  // cannot be read (blocking). Unset: the clipboard is never sent.
  std::function<std::optional<std::string>()> read_clipboard_text;

  EngineTimings timings;

  // Called at the start of every run of a long-lived task with its name; an
  // exception it throws fails that run. Tests inject failures with it.
  std::function<void(std::string_view task)> on_long_lived_run;

  // The Linux readers and the real clock for every seam left unset; the
  // executors must be given.
  static ClientEnvironment linux_defaults(asio::any_io_executor executor, asio::any_io_executor blocking_executor);
};

// Text of the default `run_client_update`, until the installer is wired in.
inline constexpr const char* kNoUpdateInstaller = "client update installer not available on this build";

// Fills the unset seams with the Linux readers and quiet defaults (lists
// empty; termination, power actions and the sync runner do nothing; no
// foreground application or active window; no USB devices, print jobs,
// drives or sockets; opening fails with "open failed:
// no opener"; updates fail with kNoUpdateInstaller; configuration and data
// folders: the XDG ones). The capture seams stay unset.
void fill_defaults(ClientEnvironment& env);

}  // namespace quorvanta::engine
