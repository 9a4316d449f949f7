// What the engine needs of the world around it, injected so that tests run it
// on short or virtual time against fakes: the executors it spawns on, the
// platform readers, the wall clock, and the few operations of neighbouring
// subsystems it starts (window listing, application termination).
#pragma once

#include <asio/any_io_executor.hpp>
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
#include "quorvanta/platform/display.hpp"
#include "quorvanta/platform/network_interfaces.hpp"
#include "quorvanta/platform/system_clock.hpp"
#include "quorvanta/platform/system_info.hpp"
#include "quorvanta/stores/paths.hpp"
#include "quorvanta/types/client_server/apps.hpp"

namespace quorvanta::engine {

struct SharedAppsSnapshot;

// The clocks the engine reads: Unix time, the local time of day and the
// monotonic clock of its rate limits. Tests drive a fake one.
class WallClock {
 public:
  virtual ~WallClock() = default;
  virtual std::int64_t unix_millis() = 0;
  // "%H:%M:%S" of the local time.
  virtual std::string local_hms() = 0;

  // The monotonic clock of the rate limits.
  virtual std::chrono::steady_clock::time_point steady_now() { return std::chrono::steady_clock::now(); }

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
  std::shared_ptr<platform::NetworkInterfaceLister> interfaces;
  std::shared_ptr<WallClock> clock;

  // The application configuration folder; the offline administrator store
  // lives in its "auth" folder. None when it cannot be resolved.
  std::function<std::optional<std::filesystem::path>()> app_config_dir;
  // Host and user names for the store's machine-bound key.
  stores::EnvLookup env = stores::process_env;

  // Starts the apps watcher on its own thread with the engine's snapshot.
  std::function<void(std::shared_ptr<SharedAppsSnapshot>)> start_apps_watcher;
  // The open windows with a title (blocking; runs on the blocking executor).
  std::function<std::vector<types::client_server::WindowedAppsInfo>()> list_windows;
  // Starts ending the running applications in the background; returns at once.
  std::function<void()> terminate_running_apps;

  // Pushed files: the user's Downloads folder (XDG user dirs when unset) and
  // the desktop's opener for files the server asks to open (the path is one
  // argument, never a shell line; opening fails while it is unset).
  std::function<std::optional<std::filesystem::path>()> downloads_folder;
  std::function<Expected<void, std::string>(const std::string& path)> open_file;

  EngineTimings timings;

  // Called at the start of every run of a long-lived task with its name; an
  // exception it throws fails that run. Tests inject failures with it.
  std::function<void(std::string_view task)> on_long_lived_run;

  // The Linux readers and the real clock for every seam left unset; the
  // executors must be given.
  static ClientEnvironment linux_defaults(asio::any_io_executor executor, asio::any_io_executor blocking_executor);
};

// Fills the unset seams with the Linux readers (windows: none listed;
// termination: nothing to end; configuration folder: the XDG one).
void fill_defaults(ClientEnvironment& env);

}  // namespace quorvanta::engine
