// The one table of server commands: a handler per `Command` variant, indexed
// by tag. Commands listed in `kRoutes` have a handler of their own; every
// other tag gets the default one.
#include <cstddef>
#include <exception>
#include <string>
#include <utility>

#include "families.hpp"
#include "quorvanta/async/task.hpp"
#include "quorvanta/logging/log.hpp"
#include "quorvanta/types/text_form.hpp"

namespace quorvanta::engine {
namespace {

using types::client_server::Command;
namespace sc = server_commands;
namespace commands = types::client_server::commands;

// The signature every specific handler has: the context and its own alternative by value.
template <class Alt>
using TypedHandler = asio::awaitable<void> (*)(CommandContext&, Alt);

// Hands the handler its own alternative, moved out of the command (the
// route is chosen by the command's tag; an empty value never reaches a
// handler, and says so to g++ 12's -Wnull-dereference at -O2).
template <class Alt, TypedHandler<Alt> Handler>
asio::awaitable<void> call_typed(CommandContext& context, Command& command) {
  Alt* value = command.get_if<Alt>();
  // call_typed is not a coroutine: it returns the handler's awaitable, and the moved value becomes
  // the handler's by-value parameter, held in its coroutine frame rather than in command.
  return Handler(context, value ? std::move(*value) : Alt{});
}

// Pairs a command's variant index with the type-erased handler stored in the table.
struct Route {
  std::size_t tag;
  CommandHandler handler;
};

template <class Alt, TypedHandler<Alt> Handler>
constexpr Route route() {
  // The tag comes from the variant's own index, so a route can never disagree with the alternative
  // its handler expects.
  return Route{Command::index_of<Alt>, &call_typed<Alt, Handler>};
}

// One line per command with a handler of its own, grouped by family.
constexpr Route kRoutes[] = {
    // session
    route<commands::Ping, &sc::ping>(),
    route<commands::Login, &sc::login>(),
    route<commands::Logout, &sc::logout>(),
    route<commands::Auth, &sc::auth>(),
    route<commands::Pause, &sc::pause>(),
    route<commands::Resume, &sc::resume>(),
    route<commands::AddTime, &sc::add_time>(),
    route<commands::SwitchClients, &sc::switch_clients>(),
    route<commands::ChangeClient, &sc::change_client>(),
    route<commands::SynchTime, &sc::synch_time>(),
    route<commands::WakeUp, &sc::wake_up>(),
    route<commands::RequestPing, &sc::request_ping>(),
    route<commands::AdjustTimeSeconds, &sc::adjust_time_seconds>(),
    // messages and relays
    route<commands::SendMessage, &sc::send_message>(),
    route<commands::ClientMenu, &sc::client_menu>(),
    route<commands::GameLicenseGranted, &sc::game_license_granted>(),
    route<commands::GameLicenseDenied, &sc::game_license_denied>(),
    route<commands::GameLicenseRevoked, &sc::game_license_revoked>(),
    route<commands::GameLicenseConfigChanged, &sc::game_license_config_changed>(),
    route<commands::LaunchMenuApp, &sc::launch_menu_app>(),
    route<commands::GuestLoginRequestRejected, &sc::guest_login_request_rejected>(),
    route<commands::AiChatReply, &sc::ai_chat_reply>(),
    route<commands::AiChatInfo, &sc::ai_chat_info>(),
    route<commands::OpenOrdersTotal, &sc::open_orders_total>(),
    route<commands::PrepaidOrderDeducted, &sc::prepaid_order_deducted>(),
    // machine
    route<commands::TerminateApps, &sc::terminate_apps>(),
    route<commands::SystemShutdown, &sc::system_shutdown>(),
    route<commands::CloseClient, &sc::close_client>(),
    route<commands::OpenUrl, &sc::open_url>(),
    route<commands::InstallGame, &sc::install_game>(),
    // data
    route<commands::GetScreenShot, &sc::get_screenshot>(),
    route<commands::CaptureWindow, &sc::capture_window>(),
    route<commands::GetRunningAppsList, &sc::get_running_apps_list>(),
    route<commands::GetInstalledApps, &sc::get_installed_apps>(),
    route<commands::GetInstalledAppsList, &sc::get_installed_apps_list>(),
    route<commands::GetStartupAppsList, &sc::get_startup_apps_list>(),
    route<commands::GetWindowsServicesList, &sc::get_windows_services_list>(),
    route<commands::GetWindowedAppsList, &sc::get_windowed_apps_list>(),
    route<commands::RunHealthCheck, &sc::run_health_check>(),
    // settings, updates and sync
    route<commands::ClientSyncTrigger, &sc::client_sync_trigger>(),
    route<commands::ClientUpdateAvailable, &sc::client_update_available>(),
    route<commands::SecurityConfigChanged, &sc::security_config_changed>(),
    route<commands::AccessLogConfig, &sc::access_log_config>(),
    route<commands::AccessLogConfigV2, &sc::access_log_config_v2>(),
    route<commands::AccessLogConfigV3, &sc::access_log_config_v3>(),
    // files
    route<commands::SendFiles, &sc::send_files>(),
    // remote management
    route<commands::RemoteManagement, &sc::remote_management>(),
    route<commands::RemoteMgmtControl, &sc::remote_mgmt_control>(),
};

constexpr bool routes_are_distinct_tags() {
  std::array<bool, Command::variant_count> seen{};
  for (const Route& r : kRoutes) {
    // Fails the build if a route names a tag past the catalogue or repeats one; a repeat would
    // otherwise let a later route overwrite an earlier one in build_table.
    if (r.tag >= Command::variant_count || seen[r.tag]) return false;
    seen[r.tag] = true;
  }
  return true;
}
static_assert(routes_are_distinct_tags(), "each command has at most one route, and only tags of the catalogue");

constexpr CommandTable build_table() {
  // Every slot first gets its catalogue name and the unhandled handler with handled false; routes
  // then overwrite only handler and handled, keeping the name.
  CommandTable table{};
  for (std::size_t tag = 0; tag < table.size(); ++tag) {
    table[tag] = CommandEntry{Command::variant_names[tag], &sc::unhandled, false};
  }
  for (const Route& r : kRoutes) {
    table[r.tag].handler = r.handler;
    table[r.tag].handled = true;
  }
  return table;
}

// Built at compile time, so dispatch does nothing but index an array.
constexpr CommandTable kTable = build_table();
// Pins the catalogue at 125 commands, from Ping to CardLogin; adding or reordering variants fails
// the build until this line is updated.
static_assert(kTable.size() == 125 && kTable.front().name == "Ping" && kTable.back().name == "CardLogin");

}  // namespace

namespace server_commands {

void log_command_data(const Command& command) {
  QV_LOG_DEBUG(kServerCommandTarget, "DATA: {}", types::to_text_form(command));
}

void spawn_task(const CommandContext& context, std::string_view name, asio::awaitable<void> task) {
  // The name is copied into the callback because the string_view may point at storage gone by the
  // time the task fails.
  async::spawn(context.engine().env().executor, std::move(task), [name = std::string(name)](std::exception_ptr error) {
    if (error) QV_LOG_ERROR(kServerCommandTarget, "{} task failed", name);
  });
}

asio::awaitable<void> unhandled(CommandContext& context, Command& command) {
  (void)context;
  // An unhandled command is only logged at debug level and otherwise ignored.
  log_command_data(command);
  co_return;
}

}  // namespace server_commands

const CommandTable& server_command_table() {
  return kTable;
}

asio::awaitable<void> dispatch_server_command(CommandContext& context, Command& command) {
  // One array index by the command's tag; commands without a route land on unhandled.
  return kTable[command.index()].handler(context, command);
}

}  // namespace quorvanta::engine
