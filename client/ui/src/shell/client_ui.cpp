#include "quorvanta/ui/client_ui.hpp"

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <system_error>
#include <thread>

#include "quorvanta/async/runtime.hpp"
#include "quorvanta/logging/log.hpp"
#include "quorvanta/ui/asset_cache.hpp"
#include "quorvanta/ui/autostart.hpp"
#include "quorvanta/ui/commands/admin_commands.hpp"
#include "quorvanta/machine/property_list.hpp"
#include "quorvanta/ui/commands/asset_commands.hpp"
#include "quorvanta/ui/commands/config_commands.hpp"
#include "quorvanta/ui/commands/log_commands.hpp"
#include "quorvanta/ui/commands/login_commands.hpp"
#include "quorvanta/ui/commands/launch_commands.hpp"
#include "quorvanta/ui/commands/service_commands.hpp"
#include "quorvanta/ui/commands/window_commands.hpp"
#include "quorvanta/ui/kiosk/presentation.hpp"
#include "quorvanta/ui/kiosk/quit_blocker.hpp"
#include "quorvanta/ui/panic.hpp"
#include "quorvanta/ui/webview/asset_scope.hpp"
#include "quorvanta/ui/webview/desktop_app.hpp"
#include "quorvanta/ui/windows/windows.hpp"

namespace quorvanta::ui::client_ui {
namespace {

namespace fs = std::filesystem;
using webview::AppPtr;

constexpr std::string_view kTarget = "quorvanta_client_ui::client_ui";
constexpr std::size_t kContextStack = 8U * 1024U * 1024U;

struct ContextJob {
  webview::AssetTable table;
  fs::path local_media_folder;
  Expected<webview::AppContext, std::string> result = unexpected(std::string("not built"));
};

void* build_context(void* data) {
  auto* job = static_cast<ContextJob*>(data);
  job->result = webview::generate_context(job->table, job->local_media_folder);
  return nullptr;
}

// Builds the application context on a thread with an 8 MiB stack and waits for it.
webview::AppContext generate_context_on_big_stack(webview::AssetTable table, fs::path local_media_folder) {
  ContextJob job{table, std::move(local_media_folder)};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kContextStack);
  pthread_t thread{};
  const int created = pthread_create(&thread, &attributes, build_context, &job);
  pthread_attr_destroy(&attributes);
  if (created != 0) panic("failed to spawn thread");
  pthread_join(thread, nullptr);
  if (!job.result) {
    std::fprintf(stderr, "error: the generated application context failed during creation: %s\n",
                 job.result.error().c_str());
    std::fflush(stderr);
    std::_Exit(101);
  }
  return std::move(*job.result);
}

// The idle-screen cache folder, made now: the pages play its videos from file:
// URLs, and the web process's sandbox can only be given a folder that exists.
// Empty when it cannot be made (the pages then have no file: media at all).
fs::path idle_media_folder(const webview::PathResolver& paths) {
  auto root = paths.app_cache_dir();
  if (!root) return {};
  auto folder = asset_cache::ensure_cache_directory(*root, asset_cache::kIdleScreenAssets);
  if (!folder) {
    QV_LOG_WARN(kTarget, "idle-screen cache folder unavailable, its videos cannot play: {}", folder.error().text);
    return {};
  }
  return *folder;
}

fs::path own_executable() {
  std::error_code ec;
  fs::path path = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : path;
}

void setup(const std::shared_ptr<ShellHooks>& shared_hooks, const std::shared_ptr<webview::DesktopApp>& app,
           const std::shared_ptr<autostart::AutostartManager>& autostart_manager, async::Runtime& runtime) {
  ShellHooks& hooks = *shared_hooks;
  const AppPtr handle = app;

  // 1. Leftovers of earlier updates go on a thread of their own.
  try {
    std::thread(hooks.cleanup_stale_update_temp).detach();
  } catch (const std::system_error&) {
    panic("failed to spawn thread");
  }
  // 2. A regular application: on Linux every GTK program already is one.
  // 3. The quit blocker decides the system's quit requests from now on.
  quit_blocker::install_quit_blocker(app->quit_requests());
  quit_blocker::ALLOW_QUIT.store(true, std::memory_order_relaxed);
  // 4.
  SecuritySettings security = hooks.load_security_config();
  // 5.
  handle->listen("server_close_request", [](const std::string&) {
    QV_LOG_DEBUG(kTarget, "[close] server_close_request received: shutting down");
    commands::end_process(0);
  });
  // 6.
  if (autostart_manager) {
    autostart::ensure_enabled(*handle);
    autostart::spawn_guard(autostart_manager);
  }
  // 7.
  std::shared_ptr<EngineHandle> engine = hooks.new_engine(handle, runtime);
  handle->state().manage(std::make_shared<AppState>(AppState{engine, handle}));
  // 8.
  webview::WindowPtr main_window = handle->get_window("main");
  if (main_window) {
    (void)main_window->set_always_on_top(false);
    (void)main_window->hide();
  }
  // 9.
  windows::switch_window(handle, windows::WindowOpts::idle());
  // 10. Both requests are queued and carried out after this hook returns.
  if (main_window) {
    (void)handle->run_on_main_thread([main_window] { (void)main_window->close(); });
    (void)handle->run_on_main_thread([main_window] { (void)main_window->destroy(); });
  }
  // 11. The listener only copies handles: it runs while the engine holds its lock.
  handle->listen("game-license-session-ending", [shared_hooks, handle](const std::string& payload) {
    auto state = handle->state().get<AppState>();
    if (state) shared_hooks->terminate_game_licenses_on_logout(*state, handle, session_still_active(payload));
  });
  hooks.register_server_initiated_launch(handle);
  // 12.
  hooks.spawn_client_start_task(handle, engine, security);
}

// After the event loop: no new command starts, nothing runs on the runtime any
// more, the state the commands and the engine share is released, and only then
// are the tasks still suspended destroyed (their invocations are rejected with
// "command ended without an answer", which no page receives any more), taking
// the last references to the engine with them.
void shut_down(webview::DesktopApp& app, commands::Dispatcher& dispatcher, std::unique_ptr<async::Runtime> runtime) {
  dispatcher.close();
  runtime->join();
  app.state().release<AppState>().reset();
  runtime.reset();
  QV_LOG_DEBUG(kTarget, "runtime stopped");
}

}  // namespace

bool session_still_active(const std::string& payload_json) {
  nlohmann::json payload = nlohmann::json::parse(payload_json, nullptr, false);
  if (payload.is_discarded() || !payload.is_object()) return false;
  auto flag = payload.find("session_still_active");
  return flag != payload.end() && flag->is_boolean() && flag->get<bool>();
}

int run(ShellHooks hook_values, webview::AssetTable assets) {
  // Listeners and run events may outlive this frame by a moment at exit.
  auto shared_hooks = std::make_shared<ShellHooks>(std::move(hook_values));
  ShellHooks& hooks = *shared_hooks;
  // 1.-2. Console logger, then the log folder and the file layer.
  hooks.install_console_logger();
  if (auto status = hooks.init_logging(hooks.default_log_dir()); !status) {
    hooks.init_console_only();
    QV_LOG_ERROR(kTarget, "[boot] log init failed, using stdout only: {}", status.error());
  }
  // 3.
  install_panic_hook();
  // 4.
  const ConfigSummary config = hooks.init_config();
  QV_LOG_DEBUG(kTarget, "Config loaded: server={}:{}", config.server_host, config.server_tcp_port);

  // 5. Plugins: single instance (a second launch ends here, before any window
  // exists), then autostart at login.
  webview::PathResolver paths;
  std::unique_ptr<webview::SingleInstance> instance;
  if (auto runtime = paths.runtime_dir(); runtime) {
    webview::InstanceMessage self;
    std::error_code ec;
    self.cwd = fs::current_path(ec).string();
    auto acquired = webview::SingleInstance::acquire(*runtime / "quorvanta-client", self);
    if (acquired && acquired->role == webview::SingleInstance::Role::Secondary) {
      QV_LOG_DEBUG(kTarget, "another instance is running; this launch ends");
      commands::end_process(0);
      return 0;
    }
    if (acquired) {
      instance = std::move(acquired->instance);
    } else {
      QV_LOG_WARN(kTarget, "single instance check unavailable: {}", acquired.error());
    }
  }
  std::shared_ptr<autostart::AutostartManager> autostart_manager;
  if (auto config_dir = paths.config_dir(); config_dir) {
    autostart_manager = std::make_shared<autostart::XdgAutostart>(*config_dir / "autostart", "quorvanta-client.desktop",
                                                                  "Quorvanta Client", own_executable());
  }

  // 6.-7. The application context on its big-stack thread, then the application.
  webview::DesktopOptions options;
  options.context = generate_context_on_big_stack(assets, idle_media_folder(paths));
  if (auto roots = webview::asset_cache_folders(paths); roots) options.asset_roots = std::move(*roots);
  auto created = webview::create_desktop_app(std::move(options));
  if (!created) panic("failed to build the application: " + created.error());
  std::shared_ptr<webview::DesktopApp> app = std::move(*created);

  if (autostart_manager) app->state().manage<autostart::AutostartManager>(autostart_manager);
  kiosk::install_presentation_backend(app->presentation());
  app->watch_single_instance(std::move(instance), [app](const webview::InstanceMessage&) {
    if (auto main_window = app->get_window("main")) (void)main_window->set_focus();
  });

  // The program's runtime: the engine and the asynchronous commands run on it
  // as tasks; it lives until the event loop has ended.
  auto runtime = std::make_unique<async::Runtime>();
  auto dispatcher = std::make_shared<commands::Dispatcher>(app, runtime->executor());
  commands::register_window_commands(*dispatcher);
  commands::register_admin_commands(*dispatcher);
  commands::register_config_commands(*dispatcher);
  commands::register_log_commands(*dispatcher);
  commands::register_login_commands(*dispatcher);
  commands::register_asset_commands(*dispatcher, runtime->blocking_executor(),
                                    [](const std::filesystem::path& file) { return machine::read_property_list(file); });
  commands::register_service_commands(*dispatcher);
  commands::register_launch_commands(*dispatcher);
  hooks.register_commands(*dispatcher);
  app->set_invoke_handler([dispatcher](const std::string& command, const nlohmann::json& args,
                                       webview::Responder responder) {
    return dispatcher->invoke(command, args, std::move(responder));
  });

  app->on_run_event([shared_hooks](webview::RunEvent& event) {
    ShellHooks& on_exit = *shared_hooks;
    switch (event.kind()) {
      case webview::RunEventKind::ExitRequested:
        event.prevent_exit();
        QV_LOG_DEBUG(kTarget, "Exit requested");
        break;
      case webview::RunEventKind::Exit:
        on_exit.shutdown_mdns_daemon();
        on_exit.shutdown_beacon_listener();
        QV_LOG_DEBUG(kTarget, "Exit");
        break;
    }
  });

  // 8.
  async::Runtime& engine_runtime = *runtime;
  const int status = app->run([shared_hooks, app, autostart_manager, &engine_runtime] {
    setup(shared_hooks, app, autostart_manager, engine_runtime);
  });
  shut_down(*app, *dispatcher, std::move(runtime));
  return status;
}

}  // namespace quorvanta::ui::client_ui
