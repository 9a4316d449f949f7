// Server commands answered with data: the lists, the health report and the
// captures. Each starts a task that gathers the data on the blocking pool,
// without the engine lock, and sends the reply as a request of its own on the
// connection that was current when the command came. Without a connection
// nothing is started and nothing is sent.
#include <exception>
#include <functional>
#include <vector>

#include "families.hpp"
#include "quorvanta/async/runtime.hpp"
#include "quorvanta/logging/log.hpp"
#include "quorvanta/net/tcp_connection.hpp"

namespace quorvanta::engine::server_commands {
namespace {

namespace cs = types::client_server;

// A callable that makes one value of T; in this file every producer runs on the blocking pool, so
// it may block.
template <class T>
using Producer = std::function<T()>;

// Runs `produce` on the blocking pool; what it throws becomes the error text.
template <class T>
asio::awaitable<Expected<T, std::string>> gather(asio::any_io_executor pool, Producer<T> produce) {
  // Wraps `produce` so that nothing thrown reaches the pool. For a list producer T is itself an
  // Expected, so the result nests: the outer error means the producer threw, and the inner error
  // means it reported a failure.
  std::function<Expected<T, std::string>()> job = [produce = std::move(produce)]() -> Expected<T, std::string> {
    try {
      return produce();
    } catch (const std::exception& error) {
      return unexpected(std::string(error.what()));
    } catch (...) {
      return unexpected(std::string("unknown failure"));
    }
  };
  // The coroutine waits here for the pool's result. It owns `pool` and the job, so nothing from
  // the calling handler is needed once it is started.
  co_return co_await async::run_blocking_on(std::move(pool), job);
}

// The texts of one list task; an empty text is not written.
struct ListTexts {
  // Written as a debug line before the gathering starts.
  std::string_view opening;
  // Written as an error line, followed by whichever of the two nested errors occurred.
  std::string_view failure;  // followed by the failure's text
  // Written as a debug line after the gathering, whether or not it failed.
  std::string_view closing;
};

// The running-process list logs only its failures, and the windowed list logs nothing at all. A
// windowed failure therefore shows up only as an empty reply.
constexpr ListTexts kRunningProcessTexts{"", "❌ app_list failed: ", ""};
constexpr ListTexts kWindowedTexts{"", "", ""};
// The startup, installed and services lists put a debug line before and after the gathering.
constexpr ListTexts kStartupTexts{"get_startup_apps - getting",
                                  "❌ startup apps task failed: ", "get_startup_apps - done"};
constexpr ListTexts kInstalledTexts{"list_installed_apps_macos - getting",
                                    "❌ installed apps task failed: ", "list_installed_apps_macos - done!"};
constexpr ListTexts kServicesTexts{"get_windows_services - getting",
                                   "❌ windows services task failed: ", "get_windows_services - done"};

// Sends `reply` on `link`; the outcome is neither logged nor examined.
asio::awaitable<void> send_reply(ClientMeta meta, Client::Connection link, Client::Command reply) {
  // When no envelope can be built, nothing is sent and nothing is logged.
  auto envelope = meta.build_envelope(std::move(reply));
  if (!envelope) co_return;
  (void)co_await link->send(std::move(*envelope));
}

// A list, or the reason it could not be made.
template <class Item>
using ListProducer = Producer<Expected<std::vector<Item>, std::string>>;

// Turns a plain list producer into the ListProducer form. Its inner Expected is always a value, so
// the only failure left is a throw, which gather catches.
template <class Item>
ListProducer<Item> never_failing(Producer<std::vector<Item>> produce) {
  return [produce = std::move(produce)]() -> Expected<std::vector<Item>, std::string> { return produce(); };
}

// Sends a reply in every case, even after a failure, and then the list is empty. Only a missing
// envelope in send_reply stops the reply.
template <class Reply, class Item>
asio::awaitable<void> list_task(ClientMeta meta, Client::Connection link, asio::any_io_executor pool,
                                ListProducer<Item> produce, ListTexts texts) {
  if (!texts.opening.empty()) QV_LOG_DEBUG(kServerCommandTarget, "{}", texts.opening);
  auto gathered = co_await gather(std::move(pool), std::move(produce));
  std::vector<Item> items;
  // Both levels must hold a value. If the producer threw runtime_error("denied") with
  // kStartupTexts, the outer error applies and the log is "❌ startup apps task failed: denied". If
  // it returned unexpected("no access"), the inner error applies and the same prefix precedes "no
  // access".
  if (gathered && *gathered) {
    items = std::move(**gathered);
  } else if (!texts.failure.empty()) {
    QV_LOG_ERROR(kServerCommandTarget, "{}{}", texts.failure, gathered ? gathered->error() : gathered.error());
  }
  if (!texts.closing.empty()) QV_LOG_DEBUG(kServerCommandTarget, "{}", texts.closing);
  // Built after the logging, so `items` is either the gathered list or empty.
  Client::Command reply = Reply{std::move(items)};
  co_await send_reply(std::move(meta), std::move(link), std::move(reply));
}

// The connection is copied when the command arrives. If there is none, no task is spawned and
// nothing is logged. The task receives its own meta, link and executor, so it does not read
// `context` after the handler returns.
template <class Reply, class Item>
void start_list(CommandContext& context, std::string_view name, ListProducer<Item> produce, ListTexts texts) {
  Client::Connection link = context.link.connection;
  if (!link) return;
  spawn_task(context, name,
             list_task<Reply, Item>(context.meta(), std::move(link), context.engine().env().blocking_executor,
                                    std::move(produce), texts));
}

// For producers that cannot report a failure; it wraps them with never_failing and hands them to
// the overload above.
template <class Reply, class Item>
void start_list(CommandContext& context, std::string_view name, Producer<std::vector<Item>> produce, ListTexts texts) {
  start_list<Reply, Item>(context, name, never_failing(std::move(produce)), texts);
}

// Unlike the lists, a failed gather sends no reply: the error is only logged. Since the producer
// returns a plain report, a failure here can only mean that it threw.
asio::awaitable<void> health_task(ClientMeta meta, Client::Connection link, asio::any_io_executor pool,
                                  Producer<cs::HealthReportData> produce) {
  Expected<cs::HealthReportData, std::string> report = co_await gather(std::move(pool), std::move(produce));
  if (!report) {
    QV_LOG_ERROR(kServerCommandTarget, "❌ health check gather task failed: {}", report.error());
    co_return;
  }
  Client::Command reply = commands::HealthCheckReport{std::move(*report)};
  co_await send_reply(std::move(meta), std::move(link), std::move(reply));
}

// A capture: nothing is sent (and nothing logged) when capturing failed.
asio::awaitable<void> capture_task(ClientMeta meta, Client::Connection link, asio::any_io_executor pool,
                                   Producer<std::optional<types::Bytes>> capture,
                                   std::function<Client::Command(types::Bytes)> make_reply, std::string_view tag) {
  // A throw and an empty optional both end the task silently: no reply is sent and nothing is
  // logged.
  Expected<std::optional<types::Bytes>, std::string> image = co_await gather(std::move(pool), std::move(capture));
  if (!image || !*image) co_return;
  // make_reply consumes the image bytes, so the image is not usable after this line.
  auto envelope = meta.build_envelope(make_reply(std::move(**image)));
  if (!envelope) co_return;
  // Unlike send_reply, this result is examined. It is logged under `tag`, at debug level on
  // success and at error level on failure.
  const auto answered = co_await link->send(std::move(*envelope));
  if (answered) {
    QV_LOG_DEBUG(kServerCommandTarget, "{} ACK alındı ✓", tag);
  } else {
    QV_LOG_ERROR(kServerCommandTarget, "{} HATA: {}", tag, answered.error());
  }
}

}  // namespace

// Returns at once, and the capture goes on in the spawned task. If the connection or the capturer
// is missing, nothing happens, but the closing debug line is written in every case.
asio::awaitable<void> get_screenshot(CommandContext& context, commands::GetScreenShot command) {
  QV_LOG_DEBUG(kServerCommandTarget, "Processing Screenshot");
  const ClientEnvironment& env = context.engine().env();
  Client::Connection link = context.link.connection;
  // The capture is made only where a capturer is wired in.
  if (link && env.capture_screenshot) {
    // Copied from the command; it is passed to the capturer and echoed in the ScreenShot reply.
    const bool flag = command.value;
    // The init-capture copies the capturer, so the task does not reach back into `env` later.
    Producer<std::optional<types::Bytes>> capture = [take = env.capture_screenshot, flag] { return take(flag); };
    std::function<Client::Command(types::Bytes)> reply = [flag](types::Bytes image) -> Client::Command {
      return commands::ScreenShot{std::move(image), flag};
    };
    spawn_task(context, "handle_screenshot",
               capture_task(context.meta(), std::move(link), env.blocking_executor, std::move(capture),
                            std::move(reply), "[screenshot]"));
  }
  QV_LOG_DEBUG(kServerCommandTarget, "Screenshot alındı");
  co_return;
}

// The same pattern as get_screenshot, keyed by a process id instead of a flag.
asio::awaitable<void> capture_window(CommandContext& context, commands::CaptureWindow command) {
  QV_LOG_DEBUG(kServerCommandTarget, "Processing Window Capture");
  const ClientEnvironment& env = context.engine().env();
  Client::Connection link = context.link.connection;
  if (link && env.capture_window) {
    // Passed to the capturer and echoed in the WindowCapture reply.
    const std::uint32_t pid = command.value;
    Producer<std::optional<types::Bytes>> capture = [take = env.capture_window, pid] { return take(pid); };
    std::function<Client::Command(types::Bytes)> reply = [pid](types::Bytes image) -> Client::Command {
      return commands::WindowCapture{std::move(image), pid};
    };
    spawn_task(context, "handle_window_capture",
               capture_task(context.meta(), std::move(link), env.blocking_executor, std::move(capture),
                            std::move(reply), "[wincap]"));
  }
  QV_LOG_DEBUG(kServerCommandTarget, "Window Captured");
  co_return;
}

// The environment's producer is handed over as it is; start_list copies the connection and spawns
// the task.
asio::awaitable<void> get_running_apps_list(CommandContext& context, commands::GetRunningAppsList) {
  QV_LOG_DEBUG(kServerCommandTarget, "Processing Applist");
  start_list<commands::AppList, cs::AppInfo>(context, "handle_running_app_list",
                                             context.engine().env().running_process_list, kRunningProcessTexts);
  co_return;
}

// Gathers the installed-apps list and sends the reply.
asio::awaitable<void> get_installed_apps(CommandContext& context, commands::GetInstalledApps) {
  QV_LOG_DEBUG(kServerCommandTarget, "Processing Installed Apps List");
  start_list<commands::InstalledAppsList, cs::InstalledAppsInfo>(
      context, "handle_installed_apps_list", context.engine().env().installed_apps, kInstalledTexts);
  co_return;
}

// Not a coroutine itself: it returns get_installed_apps' awaitable, which holds `context` by
// reference, so the caller must keep `context` alive until it is awaited. Both commands share one
// task name and one set of texts.
asio::awaitable<void> get_installed_apps_list(CommandContext& context, commands::GetInstalledAppsList) {
  return get_installed_apps(context, commands::GetInstalledApps{});
}

asio::awaitable<void> get_startup_apps_list(CommandContext& context, commands::GetStartupAppsList) {
  QV_LOG_DEBUG(kServerCommandTarget, "Processing Startup App List");
  start_list<commands::StartupAppsList, cs::StartupAppsInfo>(context, "handle_startup_app_list",
                                                             context.engine().env().startup_apps, kStartupTexts);
  co_return;
}

// The reply is always an empty list, with the opening and closing debug lines around it.
asio::awaitable<void> get_windows_services_list(CommandContext& context, commands::GetWindowsServicesList) {
  QV_LOG_DEBUG(kServerCommandTarget, "Processing Windows Services List");
  // This platform has no services list: always empty.
  Producer<std::vector<cs::WindowsServicesInfo>> none = [] { return std::vector<cs::WindowsServicesInfo>{}; };
  start_list<commands::WindowsServicesList, cs::WindowsServicesInfo>(context, "handle_windows_services_list",
                                                                     std::move(none), kServicesTexts);
  co_return;
}

// `include_icons` is copied from the command now and passed to the producer when the task runs.
asio::awaitable<void> get_windowed_apps_list(CommandContext& context, commands::GetWindowedAppsList command) {
  QV_LOG_DEBUG(kServerCommandTarget, "Processing Windows List");
  const bool include_icons = command.value;
  Producer<std::vector<cs::WindowedAppsInfo>> list = [windowed = context.engine().env().windowed_apps, include_icons] {
    return windowed(include_icons);
  };
  start_list<commands::WindowedAppsList, cs::WindowedAppsInfo>(context, "handle_windows_list", std::move(list),
                                                               kWindowedTexts);
  co_return;
}

// Checks the connection before anything is built, so with no connection the producer is never
// made.
asio::awaitable<void> run_health_check(CommandContext& context, commands::RunHealthCheck) {
  Client::Connection link = context.link.connection;
  if (!link) co_return;
  // The OS user and the enabled flag are copied when the command arrives, so the report uses those
  // values even if they change before the task runs.
  Producer<cs::HealthReportData> produce =
      [report = context.engine().env().health_report, user = context.identity.os_user,
       enabled = context.server_push.security_config.enabled] { return report(user, enabled); };
  spawn_task(
      context, "handle_health_check",
      health_task(context.meta(), std::move(link), context.engine().env().blocking_executor, std::move(produce)));
  co_return;
}

}  // namespace quorvanta::engine::server_commands
