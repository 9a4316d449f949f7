// What start-up uses until the engine, the configuration store and the file
// logging exist: a console logger, the default server address, an engine that
// knows no display mode, and a start task that reports what an engine without
// a server reports (connecting, then a failed connection on the engine's
// back-off of 1 s doubling to 10 s), so the interface reaches its lock screen.
#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <thread>

#include "quorvanta/logging/log.hpp"
#include "quorvanta/ui/client_ui.hpp"

namespace quorvanta::ui::client_ui {
namespace {

// Debug for the webview layer and the engine, info for the rest.
class ConsoleSink final : public logging::LogSink {
 public:
  bool enabled(logging::Level level, std::string_view target) const override {
    if (level <= logging::Level::Info) return true;
    return level == logging::Level::Debug && (target.rfind("webview", 0) == 0 || target.rfind("quorvanta_client", 0) == 0);
  }

  void write(const logging::LogRecord& record) override {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto micros =
        std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count() % 1000000;
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    std::string line = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z {:>5} {}: {}", utc.tm_year + 1900,
                                   utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, micros,
                                   logging::level_name(record.level), record.target, record.message);
    for (const auto& field : record.fields) line += fmt::format(" {}={}", field.key, field.value);
    line += '\n';
    std::lock_guard lock(mutex_);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  }

 private:
  std::mutex mutex_;
};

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

ShellHooks stand_in_hooks() {
  ShellHooks hooks;
  hooks.install_console_logger = [] { logging::install_sinks({std::make_shared<ConsoleSink>()}); };
  hooks.default_log_dir = [] { return std::filesystem::path(); };
  // Console output only until the daily log files exist.
  hooks.init_logging = [](const std::filesystem::path&) -> Expected<void, std::string> { return {}; };
  hooks.init_console_only = [] {};
  hooks.init_config = [] { return ConfigSummary{"localhost", 5001}; };
  hooks.cleanup_stale_update_temp = [] {};
  hooks.load_security_config = [] { return SecuritySettings(); };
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
