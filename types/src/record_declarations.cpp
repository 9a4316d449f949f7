// Compiles every record family header under the library's full warning set and
// pins the field counts of the larger records, so a field dropped or added by
// mistake fails the build rather than the wire.
#include "quorvanta/types/access_log/access_log.hpp"
#include "quorvanta/types/client_menu/appearance.hpp"
#include "quorvanta/types/client_menu/client_menu_data.hpp"
#include "quorvanta/types/client_menu/idle_screen.hpp"
#include "quorvanta/types/client_menu/layout.hpp"
#include "quorvanta/types/client_menu/menu.hpp"
#include "quorvanta/types/client_server/apps.hpp"
#include "quorvanta/types/client_server/file_transfer.hpp"
#include "quorvanta/types/client_server/heartbeat.hpp"
#include "quorvanta/types/client_server/monitor_reports.hpp"
#include "quorvanta/types/client_server/remote_session.hpp"
#include "quorvanta/types/client_server/session.hpp"
#include "quorvanta/types/client_server/shop_chat.hpp"
#include "quorvanta/types/client_server/sync_update.hpp"
#include "quorvanta/types/client_server/usage_health.hpp"
#include "quorvanta/types/game_license/lending.hpp"
#include "quorvanta/types/general/member.hpp"
#include "quorvanta/types/general/member_dashboard.hpp"
#include "quorvanta/types/general/shop.hpp"
#include "quorvanta/types/general/shop_orders.hpp"
#include "quorvanta/types/oauth/member_sign_in.hpp"
#include "quorvanta/types/remote_management/remote_control.hpp"
#include "quorvanta/types/security/security_config.hpp"

namespace quorvanta::types {
namespace {

// Each number here must change in the same edit as the record's declaration. A failing assert
// means the declared field list no longer has the count this file expects, and the count has to be
// checked against the wire layout before it is updated.
static_assert(field_count<client_menu::ClientMenuData>() == 13);
static_assert(field_count<client_menu::MenuApp>() == 36);
static_assert(field_count<client_menu::ClientMenuAnnouncement>() == 11);
static_assert(field_count<client_menu::ClientMenuEvent>() == 10);
static_assert(field_count<client_menu::NewMenuEventSubmission>() == 5);
static_assert(field_count<client_menu::OnlineLayoutConfig>() == 15);
static_assert(field_count<client_menu::IdleScreenConfig>() == 12);
static_assert(field_count<client_menu::IdleGamerConfig>() == 14);
static_assert(field_count<general::ClientMemberSummary>() == 17);
static_assert(field_count<general::ClientMemberTransactionItem>() == 17);
// CafeteriaOrder lives in the cafeteria namespace, even though none of the included headers is in
// a cafeteria directory.
static_assert(field_count<cafeteria::CafeteriaOrder>() == 17);
static_assert(field_count<game_license::GameLicenseGrantData>() == 11);
static_assert(field_count<access_log::AccessConnectionEntryV3>() == 7);
// This counts the alternatives of a data enum, not fields, so adding a message kind changes it
// from 18 to 19.
static_assert(remote_management::RemoteControlMessage::variant_count == 18);
// The stream preset and the offer below both cross to the remote-management side, so their field
// counts are pinned next to the message enum.
static_assert(field_count<remote_management::RemoteStreamPreset>() == 8);
static_assert(field_count<client_server::RemoteManagementOffer>() == 7);
static_assert(field_count<client_server::ClientSyncManifestData>() == 9);
static_assert(field_count<client_server::AiChatReplyData>() == 8);
static_assert(field_count<general::Product>() == 11);
static_assert(field_count<client_server::HealthReportData>() == 9);
static_assert(field_count<general::Member>() == 19);
// SessionInfo and LoginData are the largest client_server records checked here, at 22 and 21
// fields.
static_assert(field_count<client_server::SessionInfo>() == 22);
static_assert(field_count<client_server::LoginData>() == 21);
static_assert(field_count<client_server::LogoutData>() == 8);
static_assert(field_count<client_server::PingInfo>() == 9);
static_assert(field_count<client_server::ClientRuntimeSync>() == 12);
static_assert(field_count<client_server::AppInfo>() == 11);
static_assert(field_count<client_server::RunningAppState>() == 15);
static_assert(field_count<client_server::InstalledAppsInfo>() == 10);
static_assert(field_count<client_menu::ClientBackground>() == 8);
// enum_count counts enumerators. The random-value test helpers cast every integer below this count
// to the enum, so the enumerators are expected to run from 0 without gaps.
static_assert(enum_count<client_menu::OnlineTheme>() == 19);
static_assert(enum_count<client_server::ClientStatus>() == 11);
// The security config has the smallest pinned count, so adding even one field fails the build.
static_assert(field_count<security::ClientSecurityConfig>() == 4);

}  // namespace
}  // namespace quorvanta::types
