// The program's hooks: the logging and the local stores as they are built,
// and, until the engine joins the program, an engine that knows no display
// mode and a start task that reports what an engine without a server reports
// (connecting, then a failed connection on the engine's back-off of 1 s
// doubling to 10 s), so the interface reaches its lock screen.
#include <chrono>
#include <thread>

#include "quorvanta/logging/log.hpp"
#include "quorvanta/logging/setup.hpp"
#include "quorvanta/stores/client_config.hpp"
#include "quorvanta/stores/security_cache.hpp"
#include "quorvanta/ui/client_ui.hpp"
#include "quorvanta/ui/webview/paths.hpp"

namespace quorvanta::ui::client_ui {
namespace {

constexpr std::string_view kFirstConsoleFilter = "warn,webview=debug,quorvanta_client=debug";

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

class NoEngine final : public EngineHandle {
 public:
  std::optional<ClientDisplayMode> display_mode() override { return std::nullopt; }
};

void offline_start_task(webview::AppPtr app) {
  (void)app->emit("client-runtime-state", R"({"type":"connecting"})");
  std::chrono::seconds backoff{1};
  for (;;) {
    std::this_thread::sleep_for(backoff);
    (void)app->emit("client-runtime-state", R"({"type":"connection_failed"})");
    backoff = std::min(backoff * 2, std::chrono::seconds{10});
  }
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
  hooks.new_engine = [](const webview::AppPtr&) { return std::make_shared<NoEngine>(); };
  hooks.spawn_client_start_task = [](webview::AppPtr app, std::shared_ptr<EngineHandle>, SecuritySettings) {
    std::thread(offline_start_task, std::move(app)).detach();
  };
  hooks.terminate_game_licenses_on_logout = [](const AppState&, webview::AppPtr, bool) {};
  hooks.register_server_initiated_launch = [](const webview::AppPtr&) {};
  hooks.shutdown_mdns_daemon = [] {};
  hooks.shutdown_beacon_listener = [] {};
  hooks.register_commands = [](commands::Dispatcher&) {};
  return hooks;
}

}  // namespace quorvanta::ui::client_ui
