// The machine's real facts and actions behind the engine's seams, for the
// desktop program (`ClientEnvironment::linux_defaults`). Tests build their
// environment without these, so they never end a process, power off the
// machine or open a link.
#include <unistd.h>

#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "machine_environment.hpp"
#include "quorvanta/display_capture/screenshot.hpp"
#include "quorvanta/engine/state/apps.hpp"
#include "quorvanta/machine/access_log.hpp"
#include "quorvanta/machine/app_lists.hpp"
#include "quorvanta/machine/apps_watcher.hpp"
#include "quorvanta/machine/delayed_tasks.hpp"
#include "quorvanta/machine/foreground.hpp"
#include "quorvanta/machine/health.hpp"
#include "quorvanta/machine/running_processes.hpp"
#include "quorvanta/machine/termination.hpp"
#include "quorvanta/machine/windowed_apps.hpp"
#include "quorvanta/platform/desktop_windows.hpp"
#include "quorvanta/platform/power.hpp"
#include "quorvanta/platform/print_jobs.hpp"
#include "quorvanta/platform/usb_devices.hpp"
#include "quorvanta/platform/processes.hpp"
#include "quorvanta/platform/launcher.hpp"
#include "quorvanta/platform/remote_input.hpp"
#include "quorvanta/platform/screen_grabber.hpp"
#include "quorvanta/remote/control_input.hpp"
#include "quorvanta/remote/stream_session.hpp"
#include "quorvanta/platform/spawn.hpp"
#include "quorvanta/async/task.hpp"
#include "quorvanta/logging/log.hpp"
#include "quorvanta/stores/paths.hpp"
#include "quorvanta/sync/self_update.hpp"
#include "quorvanta/sync/sync_release.hpp"
#include "quorvanta/sync/update_installer.hpp"

namespace quorvanta::engine {
namespace {

namespace cs = types::client_server;

// One set of readers for the life of the process: the delayed termination
// steps and the apps watcher run until the process ends, so what they use is
// never destroyed.
struct MachineServices {
  std::shared_ptr<platform::DesktopWindows> desktop = platform::make_x11_desktop_windows();
  std::shared_ptr<platform::ProcessTable> processes = platform::make_linux_process_table();
  std::shared_ptr<platform::ProcessSignaller> signaller = platform::make_linux_process_signaller();
  std::unique_ptr<platform::PowerControl> power = platform::make_logind_power_control();
  // Kept: a display connection and a shared segment cost more than a capture.
  std::shared_ptr<platform::ScreenGrabber> screen = std::move(*platform::make_x11_screen_grabber());
  // Owns the clipboard text a remote operator set, for as long as it is the selection.
  std::shared_ptr<platform::ClipboardText> clipboard = platform::make_x11_clipboard();
  machine::DelayedTaskRunner runner;
  machine::AppTerminator terminator{processes, signaller, desktop, runner.handle()};
  std::mutex watcher_mutex;
  std::jthread watcher;
};

MachineServices& services() {
  static MachineServices* const instance = new MachineServices();  // never destroyed: see above
  return *instance;
}

// A running remote stream with the input devices of its session. Dropping it
// waits for the stream's thread (at most one frame).
class LiveRemoteStream final : public RemoteStreamHandle {
 public:
  LiveRemoteStream(RemoteStreamStart start, remote::InputDevices devices)
      : session_id_(start.session_id),
        shared_(std::make_shared<remote::StreamShared>(remote::RemoteStreamControl::from_preset(start.preset))),
        devices_(std::move(devices)) {
    stream_ = remote::RemoteStream::start(std::move(start.host), start.udp_port, start.session_id, shared_);
  }
  void stop() override { stream_->stop(); }
  std::uint64_t session_id() const override { return session_id_; }
  void apply_control(const types::remote_management::RemoteControlMessage& message) override {
    remote::apply_control(*shared_, session_id_, message, devices_);
  }
  bool full_control() const override {
    auto control = shared_->control.get();
    return control && control->mode == types::remote_management::RemoteMode::FullControl;
  }

 private:
  std::uint64_t session_id_;
  std::shared_ptr<remote::StreamShared> shared_;
  remote::InputDevices devices_;
  std::unique_ptr<remote::RemoteStream> stream_;
};

platform::PowerAction power_action_of(cs::ShutdownData kind) {
  switch (kind) {
    case cs::ShutdownData::Reboot:
      return platform::PowerAction::Reboot;
    case cs::ShutdownData::Logout:
      return platform::PowerAction::Logout;
    case cs::ShutdownData::Shutdown:
      break;
  }
  return platform::PowerAction::Shutdown;
}

// Sync releases never reach the client's own folders: its installation
// (changed only through the self-update), its configuration and its data.
sync::SyncTargetPolicy client_sync_policy() {
  sync::SyncTargetPolicy policy = sync::default_sync_target_policy();
  if (auto install = sync::current_install_dir()) policy.own_folders.push_back(*install);
  policy.own_folders.push_back(stores::config_dir());
  if (auto data = stores::app_local_data_dir()) policy.own_folders.push_back(*data);
  return policy;
}

// Starts quorvanta-updater from the installation folder with these
// arguments, then the path of the client's executable to start again. It runs
// detached, in a session of its own, so that it outlives the client and waits
// for this process to end.
Expected<void, std::string> start_updater(const std::filesystem::path& install_dir, std::vector<std::string> args) {
  args.insert(args.begin(), (install_dir / sync::kUpdaterProgramName).string());
  args.push_back(std::to_string(::getpid()));
  args.push_back(install_dir.string());
  args.push_back((install_dir / sync::kClientProgramName).string());
  return platform::spawn_detached(args);
}

// The updater installs the staged self-update, then starts the client again.
Expected<void, std::string> start_self_updater(const std::filesystem::path& install_dir) {
  return start_updater(install_dir, {});
}

// The updater exchanges the installation for the unpacked update, then starts
// the client again.
Expected<void, std::string> start_update_exchange(const std::filesystem::path& unpacked,
                                                  const std::filesystem::path& install_dir) {
  return start_updater(install_dir, {"--replace", unpacked.string()});
}

}  // namespace

void fill_machine_environment(ClientEnvironment& env) {
  MachineServices& s = services();
  if (!env.start_apps_watcher) {
    env.start_apps_watcher = [](std::shared_ptr<SharedAppsSnapshot> snapshot) {
      MachineServices& m = services();
      std::lock_guard lock(m.watcher_mutex);
      if (m.watcher.joinable()) return;  // one watcher per process
      m.watcher = std::jthread([snapshot = std::move(snapshot), desktop = m.desktop](std::stop_token stop) {
        machine::run_apps_watcher(
            snapshot->mutex, snapshot->value, *desktop, [desktop] { return machine::foreground_app(*desktop); },
            stop);
      });
    };
  }
  if (!env.windowed_apps) {
    env.windowed_apps = [desktop = s.desktop](bool icons) { return machine::get_windowed_apps(*desktop, icons); };
  }
  if (!env.running_process_list) {
    env.running_process_list = [table = s.processes] { return machine::running_process_list(*table); };
  }
  // Fails only without a home folder; the list task logs why and sends an empty list.
  if (!env.startup_apps) env.startup_apps = [] { return machine::get_startup_apps(); };
  if (!env.installed_apps) env.installed_apps = [] { return machine::list_installed_apps(); };
  if (!env.health_report) {
    env.health_report = [](const std::string& os_user, bool security_enabled) {
      return machine::gather_health_report(os_user, security_enabled);
    };
  }
  if (!env.terminate_running_apps) env.terminate_running_apps = [] { services().terminator.terminate_running_apps(); };
  if (!env.terminate_pid) env.terminate_pid = [](std::uint32_t pid) { services().terminator.terminate_pid(pid); };
  if (!env.active_window_pid) env.active_window_pid = [] { return services().terminator.active_window_pid(); };
  if (!env.foreground_app) {
    env.foreground_app = [desktop = s.desktop] { return machine::foreground_app(*desktop); };
  }
  // The desktop's default handler, the target one argument (never a shell line).
  if (!env.shell_open) env.shell_open = platform::open_with_default_handler;
  if (!env.open_file) env.open_file = platform::open_with_default_handler;
  // Each request captures with its own grabber; a failed capture sends nothing.
  if (!env.capture_screenshot) {
    env.capture_screenshot = [screen = s.screen](bool) -> std::optional<types::Bytes> {
      auto payload = display_capture::take_screenshot([screen]() -> Expected<std::unique_ptr<platform::ScreenGrabber>, std::string> {
        return platform::share_screen_grabber(screen);
      });
      if (!payload) return std::nullopt;
      return std::move(*payload);
    };
  }
  if (!env.capture_window) {
    env.capture_window = [desktop = s.desktop, screen = s.screen](std::uint32_t pid) -> std::optional<types::Bytes> {
      auto payload = display_capture::take_window_capture(*desktop, *screen, pid);
      if (!payload) return std::nullopt;
      return std::move(*payload);
    };
  }
  // Remote management: the stream, XTest input for each message, the X11 clipboard.
  if (!env.start_remote_stream) {
    env.start_remote_stream = [clipboard = s.clipboard](RemoteStreamStart start) -> std::shared_ptr<RemoteStreamHandle> {
      remote::InputDevices devices;
      devices.open_input = [] { return platform::open_x11_input_simulator(); };
      devices.clipboard = clipboard;
      return std::make_shared<LiveRemoteStream>(std::move(start), std::move(devices));
    };
  }
  if (!env.read_clipboard_text) {
    env.read_clipboard_text = [clipboard = s.clipboard]() -> std::optional<std::string> {
      auto text = clipboard->read();
      return text ? std::move(*text) : std::nullopt;
    };
  }
  // The monitors' readers: udev, CUPS and /proc (a failure answers empty; CUPS
  // says why, and the print monitor waits for a good read).
  if (!env.usb_devices) {
    env.usb_devices = [lister = std::shared_ptr<platform::UsbDeviceLister>(platform::make_udev_usb_device_lister())] {
      return lister->list();
    };
  }
  if (!env.usb_changes) env.usb_changes = platform::make_udev_usb_change_source();
  if (!env.print_jobs) {
    env.print_jobs = [lister = std::shared_ptr<platform::PrintJobLister>(platform::make_cups_print_job_lister())] {
      return lister->list();
    };
  }
  if (!env.removable_drives) {
    env.removable_drives =
        [lister = std::shared_ptr<platform::RemovableDriveLister>(platform::make_udev_removable_drive_lister())] {
          return lister->list();
        };
  }
  if (!env.connection_snapshot) {
    env.connection_snapshot = [](bool resolve_processes) {
      return machine::snapshot_connections("/proc", resolve_processes);
    };
  }
  if (!env.run_client_update) {
    env.run_client_update = [](UpdateSource source,
                               cs::ClientUpdateOffer offer) -> asio::awaitable<Expected<void, std::string>> {
      sync::ClientUpdateRequest request{std::move(source.server_host), source.file_port,
                                        std::move(source.protocol_password), source.link_authenticated,
                                        std::move(offer)};
      sync::ClientUpdateOptions options;
      options.start_updater = start_update_exchange;
      options.client_idle = std::move(source.client_idle);
      return sync::run_client_update(std::move(request), std::move(options));
    };
  }
  if (!env.start_client_sync) {
    env.start_client_sync = [executor = env.executor, pool = env.blocking_executor](ClientSyncStart start) {
      sync::SyncRunOptions options;
      options.blocking_executor = pool;
      options.policy = client_sync_policy();
      options.client_idle = std::move(start.client_idle);
      options.start_updater = start_self_updater;
      sync::SyncLink link{std::move(start.exchange), start.link_authenticated};
      async::spawn(executor, sync::run_sync_release_and_report(std::move(link), std::move(start.release_id),
                                                               std::move(options)),
                   [](std::exception_ptr failure) {
                     if (failure) QV_LOG_ERROR(sync::kSyncTarget, "sync release task ended by an exception");
                   });
    };
  }
  if (!env.power_action) {
    env.power_action = [](cs::ShutdownData kind) { (void)services().power->request(power_action_of(kind)); };
  }
}

}  // namespace quorvanta::engine
