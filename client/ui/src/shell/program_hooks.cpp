// The program's hooks: the logging, the local stores and the engine as they
// are built. The engine runs on its own runtime threads; its events reach the
// pages through the application's emit, which hands them to the main loop.
#include "quorvanta/engine/beacon_listener.hpp"
#include "quorvanta/engine/discovery.hpp"
#include "quorvanta/logging/log.hpp"
#include "quorvanta/logging/setup.hpp"
#include "quorvanta/stores/client_config.hpp"
#include "quorvanta/stores/security_cache.hpp"
#include "quorvanta/ui/client_ui.hpp"
#include "quorvanta/ui/engine_link.hpp"
#include "quorvanta/ui/start_task.hpp"
#include "quorvanta/ui/webview/paths.hpp"

namespace quorvanta::ui::client_ui {
namespace {

// The console logger of start-up's first step: the filter from the log-filter
// variable, else warnings from everything and debug from the webview layer and
// the engine; colours unless NO_COLOR.
void install_console_logger() {
  logging::LoggingOptions options;
  const auto directives = options.env(logging::kConsoleFilterVariable);
  const logging::LevelFilter filter =
      logging::LevelFilter::parse_or(directives.value_or(std::string(kFirstConsoleFilter)), kFirstConsoleFilter);
  const auto no_color = options.env(logging::kNoColorVariable);
  logging::install_sinks({std::make_shared<logging::ConsoleSink>(filter, !(no_color && !no_color->empty()),
                                                                 options.console, options.clock)});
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

}  // namespace

ShellHooks program_hooks() {
  ShellHooks hooks;
  hooks.install_console_logger = install_console_logger;
  hooks.default_log_dir = [] { return logging::default_log_dir(); };
  hooks.init_logging = [](const std::filesystem::path& dir) -> Expected<void, std::string> {
    auto result = logging::init_logging(dir);
    if (!result.ok) return unexpected(result.error);
    return {};
  };
  hooks.init_console_only = [] { logging::init_console_only(); };
  hooks.init_config = [] {
    const stores::ClientConfig config = stores::init_config();
    return ConfigSummary{config.server_host, config.server_tcp_port};
  };
  hooks.cleanup_stale_update_temp = [] {};
  hooks.load_security_config = [] {
    webview::PathResolver paths;
    return SecuritySettings(std::make_shared<const stores::security_cache::SecurityConfig>(
        stores::security_cache::load_security_config([&paths] { return paths.app_local_data_dir(); })));
  };
  hooks.new_engine = [](const webview::AppPtr& app, async::Runtime& runtime) -> std::shared_ptr<EngineHandle> {
    return new_program_engine(app, runtime);
  };
  hooks.spawn_client_start_task = [](webview::AppPtr app, std::shared_ptr<EngineHandle> engine,
                                     SecuritySettings security) { spawn_start_task(app, engine, security); };
  hooks.terminate_game_licenses_on_logout = [](const AppState&, webview::AppPtr, bool) {};
  hooks.register_server_initiated_launch = [](const webview::AppPtr&) {};
  hooks.shutdown_mdns_daemon = [] { engine::shutdown_mdns_daemon(); };
  hooks.shutdown_beacon_listener = [] { engine::shutdown_beacon_listener(); };
  hooks.register_commands = [](commands::Dispatcher&) {};
  return hooks;
}

}  // namespace quorvanta::ui::client_ui
