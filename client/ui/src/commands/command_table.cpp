#include "quorvanta/ui/commands/command_table.hpp"

#include <array>

namespace quorvanta::ui::commands {
namespace {

using enum ArgType;
constexpr bool kOpt = true;

constexpr std::array<ArgSpec, 0> kNoArgs{};
constexpr std::array kStartWatcher{ArgSpec{"licenseId", I64},       ArgSpec{"leaseToken", Text},
                                   ArgSpec{"processPid", I64},      ArgSpec{"processName", Text},
                                   ArgSpec{"executablePath", Text}, ArgSpec{"heartbeatIntervalSeconds", I64}};
constexpr std::array kStopWatcher{ArgSpec{"licenseId", I64}};
constexpr std::array kRelease{ArgSpec{"licenseId", I64}, ArgSpec{"leaseToken", Text}, ArgSpec{"reason", Text},
                              ArgSpec{"sessionStillActive", Bool}};
constexpr std::array kRequestLicense{ArgSpec{"providerKey", Text},    ArgSpec{"menuAppId", Text, kOpt},
                                     ArgSpec{"executablePath", Text}, ArgSpec{"appLabel", Text},
                                     ArgSpec{"storeAppId", Text, kOpt}, ArgSpec{"launchUri", Text, kOpt},
                                     ArgSpec{"preferOwnLogin", Bool, kOpt}};
constexpr std::array kSyncIdle{ArgSpec{"items", RecordList, false, "IdleScreenAssetRef"}};
constexpr std::array kGuestRequest{ArgSpec{"minutes", U32}, ArgSpec{"quotedAmount", I64}};
constexpr std::array kCallCashier{ArgSpec{"message", Text, kOpt}};
constexpr std::array kPlaceOrder{ArgSpec{"items", RecordList, false, "PlaceOrderItem"}, ArgSpec{"note", Text, kOpt}};
constexpr std::array kUpdateAdmin{ArgSpec{"currentPassword", Text}, ArgSpec{"newUsername", Text},
                                  ArgSpec{"newPassword", Text}};
constexpr std::array kSaveConfig{ArgSpec{"config", Record, false, "ClientConfig"}};
constexpr std::array kSubmitEvent{ArgSpec{"eventId", Text},
                                  ArgSpec{"fields", RecordList, kOpt, "MenuEventSubmissionField"},
                                  ArgSpec{"fullName", Text, kOpt}, ArgSpec{"phone", Text, kOpt},
                                  ArgSpec{"email", Text, kOpt}};
constexpr std::array kEventId{ArgSpec{"eventId", Text}};
constexpr std::array kAnnouncementId{ArgSpec{"announcementId", Text}};
constexpr std::array kAssetId{ArgSpec{"assetId", Text}};
constexpr std::array kContents{ArgSpec{"contents", Text}};
constexpr std::array kAiMessage{ArgSpec{"requestId", Text}, ArgSpec{"text", Text},
                                ArgSpec{"history", RecordList, false, "AiChatTurn"}};
constexpr std::array kUsername{ArgSpec{"username", Text}};
constexpr std::array kPasswordV2{ArgSpec{"currentPassword", Text, kOpt}, ArgSpec{"newPassword", Text},
                                 ArgSpec{"setupMode", Bool}};
constexpr std::array kPassword{ArgSpec{"password", Text}};
constexpr std::array kPollToken{ArgSpec{"pollToken", Text}};
constexpr std::array kLaunchMenuApp{ArgSpec{"exePath", Text}, ArgSpec{"launchUri", Text, kOpt},
                                    ArgSpec{"storeUrl", Text, kOpt}};
constexpr std::array kExePath{ArgSpec{"exePath", Text}};
constexpr std::array kUiLog{ArgSpec{"level", Text}, ArgSpec{"message", Text}, ArgSpec{"location", Text, kOpt}};
constexpr std::array kEnabled{ArgSpec{"enabled", Bool}};
constexpr std::array kWindow{ArgSpec{"locked", Bool}, ArgSpec{"displayMode", Text, kOpt}};
constexpr std::array kUid{ArgSpec{"uid", Text}};
constexpr std::array kLogin{ArgSpec{"username", Text}, ArgSpec{"password", Text}};
constexpr std::array kPin{ArgSpec{"pin", Text}};
constexpr std::array kSetupAdmin{ArgSpec{"username", Text}, ArgSpec{"password", Text},
                                 ArgSpec{"confirmPassword", Text}};

using enum Runs;
using enum EngineLock;
constexpr std::uint8_t S = kState;
constexpr std::uint8_t SH = kState | kAppHandle;
constexpr std::uint8_t H = kAppHandle;
constexpr std::uint8_t N = kNone;

constexpr std::array<CommandSpec, 56> kTable{{
    {"start_game_license_process_watcher", kStartWatcher, Async, No, SH},
    {"stop_game_license_process_watcher", kStopWatcher, Sync, No, N},
    {"release_game_license", kRelease, Async, Exchange, S},
    {"request_game_license", kRequestLicense, Async, Exchange, S},
    {"exit_app", kNoArgs, Async, No, S},
    {"get_idle_asset_server_port", kNoArgs, Sync, No, N},
    {"sync_idle_screen_assets", kSyncIdle, Async, Brief, S},
    {"cancel_guest_login_request", kNoArgs, Async, Exchange, S},
    {"send_guest_login_request", kGuestRequest, Async, Exchange, S},
    {"get_guest_login_options", kNoArgs, Async, Exchange, S},
    {"call_cashier", kCallCashier, Async, Exchange, S},
    {"place_order", kPlaceOrder, Async, Exchange, S},
    {"get_product_photos", kNoArgs, Async, Exchange, S},
    {"get_products", kNoArgs, Async, Exchange, S},
    {"update_local_admin", kUpdateAdmin, Async, Brief, S},
    {"restore_default_config", kNoArgs, Async, No, N},
    {"discover_server", kNoArgs, Async, No, N},
    {"save_client_config", kSaveConfig, Async, Brief, S},
    {"get_client_config", kNoArgs, Async, No, N},
    {"submit_menu_event_participation", kSubmitEvent, Async, Exchange, S},
    {"track_menu_event_click", kEventId, Async, Exchange, S},
    {"track_menu_event_impression", kEventId, Async, Exchange, S},
    {"track_menu_announcement_click", kAnnouncementId, Async, Exchange, S},
    {"track_menu_announcement_impression", kAnnouncementId, Async, Exchange, S},
    {"get_client_menu_asset", kAssetId, Async, Brief, S},
    {"get_client_background_asset", kAssetId, Async, Brief, S},
    {"get_open_orders_total", kNoArgs, Async, Exchange, S},
    {"export_ai_chat_transcript", kContents, Async, No, H},
    {"send_ai_chat_message", kAiMessage, Async, Exchange, S},
    {"get_ai_chat_info", kNoArgs, Async, Exchange, S},
    {"get_member_dashboard", kNoArgs, Async, Exchange, S},
    {"set_member_username", kUsername, Async, Exchange, S},
    {"set_member_password_v2", kPasswordV2, Async, Exchange, S},
    {"set_member_password", kPassword, Async, Exchange, S},
    {"member_claim_start", kNoArgs, Async, Exchange, S},
    {"member_qr_poll", kPollToken, Async, Exchange, S},
    {"member_qr_start", kNoArgs, Async, Exchange, S},
    {"launch_menu_app", kLaunchMenuApp, Async, Brief, S},
    {"launch_app", kExePath, Sync, No, N},
    {"resolve_app_icon_path", kExePath, Sync, No, S},
    {"check_app_exists", kExePath, Sync, No, N},
    {"ui_log", kUiLog, Sync, No, N},
    {"request_client_menu", kNoArgs, Async, Exchange, S},
    {"set_shutdown_guard", kEnabled, Sync, No, N},
    {"user_logout", kNoArgs, Async, Exchange, S},
    {"reveal_window", kWindow, Async, Brief, S},
    {"prepare_window", kWindow, Async, Brief, S},
    {"lock_system", kWindow, Async, Brief, S},
    {"card_login", kUid, Async, Exchange, S},
    {"user_login", kLogin, Async, Exchange, S},
    {"clear_offline_admin_pin", kNoArgs, Sync, No, S},
    {"has_offline_admin_pin", kNoArgs, Sync, No, S},
    {"set_offline_admin_pin", kPin, Sync, No, S},
    {"clear_local_admin_credentials", kNoArgs, Sync, No, S},
    {"has_local_admin_credentials", kNoArgs, Sync, No, S},
    {"setup_local_admin", kSetupAdmin, Sync, No, S},
}};

}  // namespace

std::span<const CommandSpec> command_table() { return kTable; }

const CommandSpec* find_command(std::string_view name) {
  for (const CommandSpec& spec : kTable) {
    if (spec.name == name) return &spec;
  }
  return nullptr;
}

}  // namespace quorvanta::ui::commands
