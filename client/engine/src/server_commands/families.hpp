// The handlers of the server commands, by family. Each takes the command of
// its own variant; the table (table.cpp) routes the tag to it.
#pragma once

#include <asio/awaitable.hpp>
#include <string>
#include <string_view>

#include "quorvanta/engine/server_commands.hpp"

namespace quorvanta::engine::server_commands {

namespace commands = types::client_server::commands;

// The log target of command processing.
inline constexpr std::string_view kServerCommandTarget = "quorvanta_client::models::client";

// Every command without a handler of its own: the debug line "DATA: {}".
asio::awaitable<void> unhandled(CommandContext& context, types::client_server::Command& command);
void log_command_data(const types::client_server::Command& command);

// Runs `task` on the engine's executor after the handler has returned; a
// failure escaping it (a bug) is logged with `name`.
void spawn_task(const CommandContext& context, std::string_view name, asio::awaitable<void> task);

// The links the machine opens. OpenUrl: http and https only (the trimmed
// text). InstallGame: a URI with a scheme of two characters or more, never
// "file:" (so never a path, a drive letter or a text starting with '-');
// a refused link is answered with an error acknowledgement.
bool is_openable_url(std::string_view trimmed);
bool is_openable_install_link(std::string_view link);
inline constexpr std::string_view kInstallLinkRefused = "install_uri_rejected";

// --- session (session.cpp)
asio::awaitable<void> ping(CommandContext& context, commands::Ping command);
asio::awaitable<void> login(CommandContext& context, commands::Login command);
asio::awaitable<void> logout(CommandContext& context, commands::Logout command);
asio::awaitable<void> auth(CommandContext& context, commands::Auth command);
asio::awaitable<void> pause(CommandContext& context, commands::Pause command);
asio::awaitable<void> resume(CommandContext& context, commands::Resume command);
asio::awaitable<void> add_time(CommandContext& context, commands::AddTime command);
asio::awaitable<void> adjust_time_seconds(CommandContext& context, commands::AdjustTimeSeconds command);
asio::awaitable<void> switch_clients(CommandContext& context, commands::SwitchClients command);
asio::awaitable<void> change_client(CommandContext& context, commands::ChangeClient command);
asio::awaitable<void> synch_time(CommandContext& context, commands::SynchTime command);
asio::awaitable<void> wake_up(CommandContext& context, commands::WakeUp command);
asio::awaitable<void> request_ping(CommandContext& context, commands::RequestPing command);

// --- messages and relays to the interface (relays.cpp)
asio::awaitable<void> send_message(CommandContext& context, commands::SendMessage command);
asio::awaitable<void> client_menu(CommandContext& context, commands::ClientMenu command);
asio::awaitable<void> game_license_granted(CommandContext& context, commands::GameLicenseGranted command);
asio::awaitable<void> game_license_denied(CommandContext& context, commands::GameLicenseDenied command);
asio::awaitable<void> game_license_revoked(CommandContext& context, commands::GameLicenseRevoked command);
asio::awaitable<void> game_license_config_changed(CommandContext& context, commands::GameLicenseConfigChanged command);
asio::awaitable<void> launch_menu_app(CommandContext& context, commands::LaunchMenuApp command);
asio::awaitable<void> guest_login_request_rejected(CommandContext& context,
                                                   commands::GuestLoginRequestRejected command);
asio::awaitable<void> ai_chat_reply(CommandContext& context, commands::AiChatReply command);
asio::awaitable<void> ai_chat_info(CommandContext& context, commands::AiChatInfo command);
asio::awaitable<void> open_orders_total(CommandContext& context, commands::OpenOrdersTotal command);
asio::awaitable<void> prepaid_order_deducted(CommandContext& context, commands::PrepaidOrderDeducted command);

// --- the machine: termination, power, links, game installs (machine.cpp)
asio::awaitable<void> terminate_apps(CommandContext& context, commands::TerminateApps command);
asio::awaitable<void> system_shutdown(CommandContext& context, commands::SystemShutdown command);
asio::awaitable<void> close_client(CommandContext& context, commands::CloseClient command);
asio::awaitable<void> open_url(CommandContext& context, commands::OpenUrl command);
asio::awaitable<void> install_game(CommandContext& context, commands::InstallGame command);

// --- data commands answered by a reply request of their own (data.cpp)
asio::awaitable<void> get_screenshot(CommandContext& context, commands::GetScreenShot command);
asio::awaitable<void> capture_window(CommandContext& context, commands::CaptureWindow command);
asio::awaitable<void> get_running_apps_list(CommandContext& context, commands::GetRunningAppsList command);
asio::awaitable<void> get_installed_apps(CommandContext& context, commands::GetInstalledApps command);
asio::awaitable<void> get_installed_apps_list(CommandContext& context, commands::GetInstalledAppsList command);
asio::awaitable<void> get_startup_apps_list(CommandContext& context, commands::GetStartupAppsList command);
asio::awaitable<void> get_windows_services_list(CommandContext& context, commands::GetWindowsServicesList command);
asio::awaitable<void> get_windowed_apps_list(CommandContext& context, commands::GetWindowedAppsList command);
asio::awaitable<void> run_health_check(CommandContext& context, commands::RunHealthCheck command);

// --- settings, updates and sync (settings.cpp)
asio::awaitable<void> security_config_changed(CommandContext& context, commands::SecurityConfigChanged command);
asio::awaitable<void> access_log_config(CommandContext& context, commands::AccessLogConfig command);
asio::awaitable<void> access_log_config_v2(CommandContext& context, commands::AccessLogConfigV2 command);
asio::awaitable<void> access_log_config_v3(CommandContext& context, commands::AccessLogConfigV3 command);
asio::awaitable<void> client_update_available(CommandContext& context, commands::ClientUpdateAvailable command);
asio::awaitable<void> client_sync_trigger(CommandContext& context, commands::ClientSyncTrigger command);

// --- remote management (remote.cpp)
asio::awaitable<void> remote_management(CommandContext& context, commands::RemoteManagement command);
asio::awaitable<void> remote_mgmt_control(CommandContext& context, commands::RemoteMgmtControl command);

// --- files (files.cpp)
asio::awaitable<void> send_files(CommandContext& context, commands::SendFiles command);

}  // namespace quorvanta::engine::server_commands
