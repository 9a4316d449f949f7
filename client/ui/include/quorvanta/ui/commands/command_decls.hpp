// Every interface command, declared once (decls/*.hpp) and listed here in
// the order of the dispatcher's table. The table (command_table.cpp) and the
// page's TypeScript (tools/gen_web_commands.cpp) are derived from this list.
#pragma once

#include "quorvanta/ui/commands/declare.hpp"
#include "quorvanta/ui/commands/decls/apps.hpp"
#include "quorvanta/ui/commands/decls/services.hpp"
#include "quorvanta/ui/commands/decls/session.hpp"

namespace quorvanta::ui::commands {

using AllCommands =
    CommandList<decls::StartGameLicenseProcessWatcher, decls::StopGameLicenseProcessWatcher, decls::ReleaseGameLicense,
                decls::RequestGameLicense, decls::ExitApp, decls::GetIdleAssetServerPort, decls::SyncIdleScreenAssets,
                decls::CancelGuestLoginRequest, decls::SendGuestLoginRequest, decls::GetGuestLoginOptions,
                decls::CallCashier, decls::PlaceOrder, decls::GetProductPhotos, decls::GetProducts,
                decls::UpdateLocalAdmin, decls::RestoreDefaultConfig, decls::DiscoverServer, decls::SaveClientConfig,
                decls::GetClientConfig, decls::SubmitMenuEventParticipation, decls::TrackMenuEventClick,
                decls::TrackMenuEventImpression, decls::TrackMenuAnnouncementClick,
                decls::TrackMenuAnnouncementImpression, decls::GetClientMenuAsset, decls::GetClientBackgroundAsset,
                decls::GetOpenOrdersTotal, decls::ExportAiChatTranscript, decls::SendAiChatMessage,
                decls::GetAiChatInfo, decls::GetMemberDashboard, decls::SetMemberUsername, decls::SetMemberPasswordV2,
                decls::SetMemberPassword, decls::MemberClaimStart, decls::MemberQrPoll, decls::MemberQrStart,
                decls::LaunchMenuApp, decls::LaunchApp, decls::ResolveAppIconPath, decls::CheckAppExists, decls::UiLog,
                decls::RequestClientMenu, decls::SetShutdownGuard, decls::UserLogout, decls::RevealWindow,
                decls::PrepareWindow, decls::LockSystem, decls::CardLogin, decls::UserLogin,
                decls::ClearOfflineAdminPin, decls::HasOfflineAdminPin, decls::SetOfflineAdminPin,
                decls::ClearLocalAdminCredentials, decls::HasLocalAdminCredentials, decls::SetupLocalAdmin>;

// CommandList::size is sizeof...(Commands), the number of positions in the list. Adding or
// removing a declaration without changing 56 here therefore stops the build. The count matches the
// 56 named in command_table.hpp, and TableOf<AllCommands>::rows gets exactly that many CommandSpec
// rows, one per position, in this order. The check counts positions, not distinct types: a
// declaration listed twice passes as two and yields two rows with the same name.
static_assert(AllCommands::size == 56);

}  // namespace quorvanta::ui::commands
