// The program's hooks: the logging, the local stores and the engine as they
// are built. The engine runs on its own runtime threads; its events reach the
// pages through the application's emit, which hands them to the main loop.
#include <mutex>

#include "quorvanta/async/runtime.hpp"
#include "quorvanta/engine/beacon_listener.hpp"
#include "quorvanta/engine/discovery.hpp"
#include "quorvanta/engine/environment.hpp"
#include "quorvanta/platform/processes.hpp"
#include "quorvanta/ui/commands/game_license_commands.hpp"
#include "quorvanta/ui/game_license/game_licenses.hpp"
#include "quorvanta/logging/log.hpp"
#include "quorvanta/logging/setup.hpp"
#include "quorvanta/stores/client_config.hpp"
#include "quorvanta/stores/security_cache.hpp"
#include "quorvanta/sync/pushed_files.hpp"
#include "quorvanta/sync/update_installer.hpp"
#include "quorvanta/ui/client_ui.hpp"
#include "quorvanta/ui/engine_link.hpp"
#include "quorvanta/ui/start_task.hpp"
#include "quorvanta/ui/webview/paths.hpp"

namespace quorvanta::ui::client_ui {
namespace {

// The program's console: the filter from the log-filter variable, else
// kFirstConsoleFilter; colours unless NO_COLOR. The same for the console
// logger of start-up's first step and for the console layer that replaces it.
logging::LoggingOptions logging_options() {
  logging::LoggingOptions options;
  options.default_console_filter = kFirstConsoleFilter;
  return options;
}

void install_console_logger() {
  logging::install_sinks({logging::make_console_sink(logging_options())});
}

constexpr std::string_view kTarget = "quorvanta_client_ui::client_ui";

// The client start task on the engine's runtime, with the engine's events
// going to the application.
void spawn_start_task(const webview::AppPtr& app, const std::shared_ptr<EngineHandle>& handle,
                      const SecuritySettings& security) {
  const auto link = std::dynamic_pointer_cast<EngineLink>(handle);
  if (!link) {
    QV_LOG_ERROR(kTarget, "client start task not started: the engine is not the program's");
    return;
  }
  using stores::security_cache::SecurityConfig;
  const auto* settings = static_cast<const SecurityConfig*>(security.get());
  spawn_client_start_task(std::make_shared<AppEvents>(app), link->client(), settings ? *settings : SecurityConfig{});
}

// The program's lent game accounts, made with the runtime (after the
// commands are registered, before any can run).
struct ProgramGameLicenses {
  std::mutex mutex;
  std::shared_ptr<game_license::GameLicenses> service;
};

ProgramGameLicenses& program_game_licenses() {
  static ProgramGameLicenses* const instance = new ProgramGameLicenses();  // tasks may use it until the process ends
  return *instance;
}

std::shared_ptr<game_license::GameLicenses> game_licenses() {
  ProgramGameLicenses& holder = program_game_licenses();
  std::lock_guard lock(holder.mutex);
  return holder.service;
}

void make_game_licenses(async::Runtime& runtime) {
  // Machine control's termination, with its protected names and identity checks.
  const engine::ClientEnvironment machine =
      engine::ClientEnvironment::linux_defaults(runtime.executor(), runtime.blocking_executor());
  game_license::Services services;
  services.executor = runtime.executor();
  services.blocking = runtime.blocking_executor();
  services.processes = platform::make_linux_process_table();
  services.terminate_pid = machine.terminate_pid;
  services.starter = game_license::system_game_starter();
  ProgramGameLicenses& holder = program_game_licenses();
  std::lock_guard lock(holder.mutex);
  holder.service = game_license::GameLicenses::create(std::move(services));
}

// The server's own grants: the listener only hands the payload to a task.
void register_server_grants(const webview::AppPtr& app) {
  std::weak_ptr<webview::AppHandle> weak = app;
  app->listen(std::string(game_license::kServerGrantEvent), [weak](const std::string& payload) {
    const auto handle = weak.lock();
    const auto service = game_licenses();
    if (!handle || !service) return;
    const auto state = handle->state().get<AppState>();
    if (!state || !state->client) return;
    service->launch_server_grant(state->client, weak, payload);
  });
}

}  // namespace

ShellHooks program_hooks() {
  ShellHooks hooks;
  hooks.install_console_logger = install_console_logger;
  hooks.default_log_dir = [] { return logging::default_log_dir(); };
  hooks.init_logging = [](const std::filesystem::path& dir) -> Expected<void, std::string> {
    auto result = logging::init_logging(dir, logging_options());
    if (!result.ok) return unexpected(result.error);
    return {};
  };
  hooks.init_console_only = [] { logging::init_console_only(logging_options()); };
  hooks.init_config = [] {
    const stores::ClientConfig config = stores::init_config();
    return ConfigSummary{config.server_host, config.server_tcp_port};
  };
  // Leftovers of earlier updates, and of pushed files whose transfer a crash ended.
  hooks.cleanup_stale_update_temp = [] {
    sync::cleanup_stale_update_temp();
    sync::cleanup_stale_pushed_file_parts(sync::user_downloads_folder());
  };
  hooks.load_security_config = [] {
    webview::PathResolver paths;
    return SecuritySettings(std::make_shared<const stores::security_cache::SecurityConfig>(
        stores::security_cache::load_security_config([&paths] { return paths.app_local_data_dir(); })));
  };
  hooks.new_engine = [](const webview::AppPtr& app, async::Runtime& runtime) -> std::shared_ptr<EngineHandle> {
    auto engine = new_program_engine(app, runtime);
    make_game_licenses(runtime);
    return engine;
  };
  hooks.spawn_client_start_task = [](webview::AppPtr app, std::shared_ptr<EngineHandle> engine,
                                     SecuritySettings security) { spawn_start_task(app, engine, security); };
  hooks.terminate_game_licenses_on_logout = [](const AppState& state, webview::AppPtr app, bool session_still_active) {
    const auto service = game_licenses();
    if (service && state.client) service->terminate_on_logout(state.client, app, session_still_active);
  };
  hooks.register_server_initiated_launch = register_server_grants;
  hooks.shutdown_mdns_daemon = [] { engine::shutdown_mdns_daemon(); };
  hooks.shutdown_beacon_listener = [] { engine::shutdown_beacon_listener(); };
  hooks.register_commands = [](commands::Dispatcher& dispatcher) {
    commands::register_game_license_commands(dispatcher, game_licenses);
  };
  return hooks;
}

}  // namespace quorvanta::ui::client_ui
