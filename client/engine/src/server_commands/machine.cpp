// Server commands that act on the machine: ending applications, shutting
// down, closing the client, opening links and starting game installs.
#include <exception>

#include "families.hpp"
#include "quorvanta/async/runtime.hpp"
#include "quorvanta/engine/shared_client.hpp"
#include "quorvanta/logging/log.hpp"
#include "quorvanta/types/text.hpp"
#include "quorvanta/types/text_form.hpp"

namespace quorvanta::engine::server_commands {
namespace {

namespace cs = types::client_server;

// Looks up the active window's process id on the blocking pool. A throw is turned into "no id",
// and with no id nothing is terminated and nothing is logged.
asio::awaitable<void> terminate_active_app(ClientHandle handle) {
  std::function<std::optional<std::uint32_t>()> query = [ask = handle->env().active_window_pid] {
    try {
      return ask();
    } catch (...) {
      return std::optional<std::uint32_t>();
    }
  };
  const std::optional<std::uint32_t> pid = co_await async::run_blocking_on(handle->env().blocking_executor, query);
  // terminate_pid is called here in the coroutine, not inside the pool job.
  if (pid) handle->env().terminate_pid(*pid);
}

// `shell_open` on the blocking pool; a job that broke off gives
// "install task join error: {}" or "open failed: {}".
asio::awaitable<Expected<void, std::string>> open_blocking(const ClientEnvironment& env, std::string target,
                                                           std::string_view join_error) {
  // Returns shell_open's own result unchanged. A throw becomes the prefix plus the message: with
  // "open failed: " and what() equal to "boom", the result is "open failed: boom". A throw that is
  // not a std::exception gives "open failed: unknown".
  std::function<Expected<void, std::string>()> job = [open = env.shell_open, target = std::move(target),
                                                      prefix =
                                                          std::string(join_error)]() -> Expected<void, std::string> {
    try {
      return open(target);
    } catch (const std::exception& error) {
      return unexpected(prefix + error.what());
    } catch (...) {
      return unexpected(prefix + "unknown");
    }
  };
  co_return co_await async::run_blocking_on(env.blocking_executor, job);
}

// Failures are only logged; the server gets no reply for OpenUrl.
asio::awaitable<void> open_url_blocking(ClientHandle handle, std::string url) {
  const auto opened = co_await open_blocking(handle->env(), std::move(url), "open failed: ");
  if (!opened) QV_LOG_ERROR(kServerCommandTarget, "[open-url] failed: {}", opened.error());
}

// A refused link never reaches shell_open and gets the error kInstallLinkRefused. Either way, an
// acknowledgement follows if the engine is still connected.
asio::awaitable<void> run_install_game(ClientHandle handle, cs::InstallGameData data) {
  std::optional<std::string> error;
  if (!is_openable_install_link(data.install_uri)) {
    error = std::string(kInstallLinkRefused);
  } else {
    const auto opened = co_await open_blocking(handle->env(), data.install_uri, "install task join error: ");
    if (!opened) error = opened.error();
  }
  if (error) {
    QV_LOG_ERROR(kServerCommandTarget, "[install-game] failed to open store handler for '{}': {}", data.name, *error);
  }
  // The engine lock is taken only after the open has finished, so it is not held while shell_open
  // blocks.
  auto client = co_await handle->lock();
  // If the engine is disconnected, the acknowledgement is dropped without a log line.
  if (!client->link.connected) co_return;
  // Success is exactly the absence of an error, and the error text travels with the
  // acknowledgement.
  cs::InstallGameAckData ack{data.menu_app_id, data.name, !error.has_value(), error};
  Client::Command reply = cs::commands::InstallGameAck{std::move(ack)};
  const auto sent = co_await client->send_data(std::move(reply));
  if (!sent) QV_LOG_ERROR(kServerCommandTarget, "[install-game] ack send failed: {}", sent.error());
}

// Allows letters, digits, '+', '-' and '.', the characters the scheme may use after its first
// letter.
bool is_scheme_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

}  // namespace

bool is_openable_url(std::string_view trimmed) {
  const std::string lower = types::ascii_lowercase(trimmed.substr(0, 8));
  return lower.starts_with("http://") || lower.starts_with("https://");
}

bool is_openable_install_link(std::string_view link) {
  // A scheme of two letters or more (so a drive letter is no scheme), then ':'.
  const std::size_t colon = link.find(':');
  if (colon == std::string_view::npos || colon < 2) return false;
  // Safe to read because colon >= 2 means the text is not empty. A leading '-' or digit is refused
  // here.
  const char first = link.front();
  if (!((first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z'))) return false;
  for (std::size_t i = 1; i < colon; ++i) {
    if (!is_scheme_char(link[i])) return false;
  }
  // The comparison is on the lowercased scheme, so "FILE:" and "File:" are refused as well.
  return types::ascii_lowercase(link.substr(0, colon)) != "file";
}

// AllApps and RunningApps lead to the same call, and both run synchronously in the handler.
// SelectedApps ends each listed id in order. Any other variant spawns terminate_active_app.
asio::awaitable<void> terminate_apps(CommandContext& context, commands::TerminateApps command) {
  QV_LOG_DEBUG(kServerCommandTarget, "TerminateApps from server: {}", types::to_text_form(command.value));
  const ClientEnvironment& env = context.engine().env();
  if (command.value.is<cs::TerminateAppsData::AllApps>() || command.value.is<cs::TerminateAppsData::RunningApps>()) {
    env.terminate_running_apps();
  } else if (const auto* selected = std::get_if<cs::TerminateAppsData::SelectedApps>(&command.value.as_variant())) {
    for (const std::uint32_t pid : selected->value) env.terminate_pid(pid);
  } else {
    spawn_task(context, "terminate_active_app", terminate_active_app(context.handle()));
  }
  co_return;
}

// Closes the server connection before the power action starts. A value outside the three cases
// logs nothing but still reaches power_action.
asio::awaitable<void> system_shutdown(CommandContext& context, commands::SystemShutdown command) {
  co_await context.engine().close_server_connection();
  switch (command.value) {
    case cs::ShutdownData::Shutdown: QV_LOG_DEBUG(kServerCommandTarget, "Shutting down system..."); break;
    case cs::ShutdownData::Reboot: QV_LOG_DEBUG(kServerCommandTarget, "Rebooting system..."); break;
    case cs::ShutdownData::Logout: QV_LOG_DEBUG(kServerCommandTarget, "Logging out..."); break;
  }
  // Started, not waited for; the engine goes on until the system ends it.
  context.engine().env().power_action(command.value);
}

// The order is: close the connection, destroy the engine, then tell the shell. Without an app
// handle, the engine is destroyed but no close event is emitted here.
asio::awaitable<void> close_client(CommandContext& context, commands::CloseClient) {
  QV_LOG_WARN(kServerCommandTarget, "⚠️ [server-cmd] CloseClient received. Exiting app.");
  co_await context.engine().close_server_connection();
  context.engine().destroy();
  if (const AppHandle& app = context.engine().shell.app_handle) {
    // In place: the shell ends the process on it. A failure is dropped.
    (void)app->emit(kServerCloseRequestEvent, "null");
  }
}

// Trims the text before checking it. A rejected URL is logged without its text, and no reply is
// sent in either case.
asio::awaitable<void> open_url(CommandContext& context, commands::OpenUrl command) {
  const std::string url(types::trim_white_space(command.value));
  if (!is_openable_url(url)) {
    QV_LOG_WARN(kServerCommandTarget, "[open-url] rejected non-http(s) url");
    co_return;
  }
  QV_LOG_DEBUG(kServerCommandTarget, "[open-url] opening {}", url);
  spawn_task(context, "open_url_blocking", open_url_blocking(context.handle(), url));
}

// The link check happens inside run_install_game, so a refused link is still acknowledged to the
// server.
asio::awaitable<void> install_game(CommandContext& context, commands::InstallGame command) {
  cs::InstallGameData data = std::move(command.value);
  QV_LOG_DEBUG(kServerCommandTarget, "[install-game] trigger for '{}' (menu_app_id={}, platform={})", data.name,
               data.menu_app_id, data.store_platform);
  spawn_task(context, "run_install_game", run_install_game(context.handle(), std::move(data)));
  co_return;
}

}  // namespace quorvanta::engine::server_commands
