// The program's start-up and the glue of the desktop shell: logging, the panic
// hook, the configuration cache, the application with its single-instance
// check, autostart entry, setup hook, command dispatcher and run events, and
// the three shell listeners.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "quorvanta/base/expected.hpp"
#include "quorvanta/ui/app_state.hpp"
#include "quorvanta/ui/commands/dispatcher.hpp"
#include "quorvanta/ui/webview/app_handle.hpp"
#include "quorvanta/ui/webview/assets.hpp"

namespace quorvanta::async {
class Runtime;
}

namespace quorvanta::ui::client_ui {

// The console filter when the log-filter variable names none, from start-up's
// first step on: the program's own lines from INFO on (self-update, the
// geometry guard, the page's forwarded lines, the connection, ...), and DEBUG
// too from the webview layer (webview::...), the engine (quorvanta_client::...)
// and the shell (quorvanta_client_ui::...). Every target of this log is the
// program's own: no library's records are routed into it (GLib, GTK and
// WebKit print through GLib's own handler, which keeps back their info and
// debug messages unless G_MESSAGES_DEBUG asks for them), so the bare level
// needs no list of the program's targets to keep up. A library routed in
// later gets "<its target>=warn" here.
inline constexpr std::string_view kFirstConsoleFilter =
    "info,webview=debug,quorvanta_client=debug,quorvanta_client_ui=debug";

struct ConfigSummary {
  std::string server_host;
  std::uint32_t server_tcp_port = 0;
};

// The security settings loaded at start and handed to the client start task
// (a stores::security_cache::SecurityConfig); opaque to the shell.
using SecuritySettings = std::shared_ptr<const void>;

// What start-up needs of the other subsystems. `program_hooks` fills every
// entry with what exists today; each subsystem replaces its entries as it lands.
struct ShellHooks {
  // Logging: the console logger of step 1, the log folder, the file and
  // console layers, and the console layer alone after a failure.
  std::function<void()> install_console_logger;
  std::function<std::filesystem::path()> default_log_dir;
  std::function<Expected<void, std::string>(const std::filesystem::path&)> init_logging;
  std::function<void()> init_console_only;
  // Configuration store: loads the cache, answers the configured server address.
  std::function<ConfigSummary()> init_config;
  // Self-update: removes leftovers of earlier updates (runs on its own thread).
  std::function<void()> cleanup_stale_update_temp;
  // Security-settings cache: the cached settings or their defaults.
  std::function<SecuritySettings()> load_security_config;
  // The engine and its shared handle (`Client::new_shared`), on the program's
  // runtime, which `run` owns and stops at exit.
  std::function<std::shared_ptr<EngineHandle>(const webview::AppPtr&, async::Runtime&)> new_engine;
  // The client start task: spawned once, never awaited.
  std::function<void(webview::AppPtr, std::shared_ptr<EngineHandle>, SecuritySettings)> spawn_client_start_task;
  // Game-account layer: the logout listener's body and the server grant listener.
  std::function<void(const AppState&, webview::AppPtr, bool session_still_active)> terminate_game_licenses_on_logout;
  std::function<void(const webview::AppPtr&)> register_server_initiated_launch;
  // Stopped when the event loop ends.
  std::function<void()> shutdown_mdns_daemon;
  std::function<void()> shutdown_beacon_listener;
  // The command bodies of the other subsystems.
  std::function<void(commands::Dispatcher&)> register_commands;
};

ShellHooks program_hooks();

// Runs the program; returns only with the exit status of an ended event loop,
// after the shutdown: the dispatcher takes no more invocations, the runtime's
// threads are stopped and joined, the managed state is released, and the
// runtime with the tasks still suspended on it is destroyed.
int run(ShellHooks hooks, webview::AssetTable assets);

// "session_still_active" of a "game-license-session-ending" payload: false
// when the payload is not JSON, not an object or has no boolean under the key.
bool session_still_active(const std::string& payload_json);

}  // namespace quorvanta::ui::client_ui
