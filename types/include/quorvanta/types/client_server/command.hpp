// `Command`: every message the client and the cafe server exchange, in both
// directions. A variant's position in the table below is its tag on the wire;
// its name, payload codec and log text form all follow from its row.
//
// Each variant is a type of the namespace `commands`, named as the variant:
//   commands::Pause                       no payload
//   commands::SendMessage{"hi"}           one payload, in `.value`
//   commands::ScreenShot{image, false}    two payloads, `.first` and `.second`
// and a Command holds one of them:
//   Command c = commands::AddTime{-60};
//   if (const auto* add = c.get_if<commands::AddTime>()) ...
//
// encode_to_bytes, decode_from_bytes and to_text_form take a Command (or a
// record holding one) like any other value. With 125 alternatives its codec,
// text form, copies and comparison are the costliest code of the library, so
// they are compiled once (command.cpp, command_encode.cpp, command_decode.cpp,
// command_text.cpp) and a file that merely handles a Command does not pay for
// them again. For the same reason Command is a WideDataEnum rather than a
// std::variant-based DataEnum (see wide_data_enum.hpp).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "quorvanta/types/access_log/access_log.hpp"
#include "quorvanta/types/client_menu/client_menu_data.hpp"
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
#include "quorvanta/types/codec.hpp"
#include "quorvanta/types/game_license/lending.hpp"
#include "quorvanta/types/general/shop_orders.hpp"
#include "quorvanta/types/oauth/member_sign_in.hpp"
#include "quorvanta/types/record.hpp"
#include "quorvanta/types/remote_management/remote_control.hpp"
#include "quorvanta/types/security/security_config.hpp"
#include "quorvanta/types/text_form.hpp"
#include "quorvanta/types/wide_data_enum.hpp"

namespace quorvanta::types {

// A member's new password travels as a bare text; like every other password
// its log text form is "***".
template <>
struct Newtype<"SetMemberPassword", std::string> {
  // The payload of the one-field variant specialized for exactly this name and type, which is what
  // commands::SetMemberPassword names once ONE(SetMemberPassword, std::string) expands below. It
  // must be declared before that alias is used, because an explicit specialization has to come
  // before any use that would instantiate the primary template.
  std::string value{};
  // Both names are the row name, so the variant and the type both read SetMemberPassword.
  static constexpr std::string_view variant_name = "SetMemberPassword";
  static constexpr std::string_view type_name = "SetMemberPassword";
  // A single unnamed payload field follows the tag.
  static constexpr VariantShape variant_shape = VariantShape::Newtype;
  // The field keeps the positional name "0", as a generic one-payload variant's field would;
  // .secret() is what turns its log text into "***".
  static constexpr auto fields() { return std::make_tuple(field("0", &Newtype::value).secret()); }
  // Equal when the password texts are equal.
  friend bool operator==(const Newtype&, const Newtype&) = default;
};

}  // namespace quorvanta::types

namespace quorvanta::types::client_server {

// A variant with two unnamed payload fields, written one after the other.
template <FixedString Name, class A, class B>
struct PairVariant {
  // Payloads start value-initialized, so a default-built pair holds empty values, zero or false.
  A first{};
  B second{};
  // The row name serves as both variant and type name; for example, ScreenShot is
  // PairVariant<"ScreenShot", Bytes, bool>.
  static constexpr std::string_view variant_name = Name.view();
  static constexpr std::string_view type_name = Name.view();
  // Tuple shape: two positional fields rather than named ones.
  static constexpr VariantShape variant_shape = VariantShape::Tuple;
  static constexpr auto fields() {
    // The field order fixes the write order. For WindowCapture the Bytes image comes first, as
    // "0", and the std::uint32_t comes second, as "1".
    return std::make_tuple(field("0", &PairVariant::first), field("1", &PairVariant::second));
  }
  // Equal when both payloads compare equal.
  friend bool operator==(const PairVariant&, const PairVariant&) = default;
};

// The catalogue, one row per variant in tag order (Ping = 0 ... CardLogin = 124).
//   NONE(Name)         no payload: the tag alone
//   ONE(Name, T)       one payload field
//   TWO(Name, A, B)    two payload fields
// A Box<T> payload keeps Command small; on the wire it is T itself.
// clang-format off
#define QV_COMMAND_TABLE(NONE, ONE, TWO)                                                  \
  ONE(Ping, Box<client_server::PingInfo>)                                                 \
  ONE(LoginRequest, client_server::LoginRequestData)                                      \
  ONE(Login, Box<client_server::LoginData>)                                               \
  ONE(UserLogin, client_server::UserLoginData)                                            \
  ONE(Logout, client_server::LogoutData)                                                  \
  NONE(AdminLogin)                                                                        \
  NONE(Auth)                                                                              \
  NONE(Pause)                                                                             \
  NONE(Resume)                                                                            \
  ONE(AddTime, std::int32_t)                                                              \
  ONE(SwitchClients, client_server::SwitchClientData)                                     \
  ONE(ChangeClient, client_server::SwitchClientData)                                      \
  ONE(SendFiles, client_server::SendFileData)                                             \
  ONE(SendMessage, std::string)                                                           \
  ONE(TerminateApps, client_server::TerminateAppsData)                                    \
  NONE(SynchTime)                                                                         \
  NONE(WakeUp)                                                                            \
  ONE(SystemShutdown, client_server::ShutdownData)                                        \
  ONE(GetScreenShot, bool)                                                                \
  ONE(CaptureWindow, std::uint32_t)                                                       \
  NONE(GetRunningAppsList)                                                                \
  NONE(GetVisitedWebsites)                                                                \
  NONE(GetInstalledApps)                                                                  \
  NONE(GetInstalledHardwareList)                                                          \
  NONE(GetInstalledAppsList)                                                              \
  NONE(GetStartupAppsList)                                                                \
  NONE(GetWindowsServicesList)                                                            \
  ONE(GetWindowedAppsList, bool)                                                          \
  NONE(CloseClient)                                                                       \
  NONE(UninstallClient)                                                                   \
  NONE(RequestPing)                                                                       \
  TWO(ScreenShot, Bytes, bool)                                                            \
  TWO(WindowCapture, Bytes, std::uint32_t)                                                \
  ONE(RemoteManagement, client_server::RemoteManagementOffer)                             \
  ONE(RemoteMgmtControl, remote_management::RemoteMgmtControl)                            \
  ONE(RemoteClipboardSync, remote_management::RemoteClipboardSync)                        \
  ONE(AppUsageBatch, client_server::AppUsageBatchPayload)                                 \
  ONE(AppList, std::vector<client_server::AppInfo>)                                       \
  ONE(StartupAppsList, std::vector<client_server::StartupAppsInfo>)                       \
  ONE(WindowsServicesList, std::vector<client_server::WindowsServicesInfo>)               \
  ONE(WindowedAppsList, std::vector<client_server::WindowedAppsInfo>)                     \
  ONE(InstalledAppsList, std::vector<client_server::InstalledAppsInfo>)                   \
  NONE(GetClientMenu)                                                                     \
  ONE(GetClientBackgroundAsset, std::string)                                              \
  ONE(GetClientMenuAsset, std::string)                                                    \
  ONE(ClientSyncTrigger, client_server::ClientSyncTriggerData)                            \
  ONE(GetClientSyncManifest, client_server::ClientSyncManifestRequest)                    \
  ONE(GetClientSyncChunk, client_server::ClientSyncChunkRequest)                          \
  ONE(ClientSyncReport, client_server::ClientSyncReportData)                              \
  ONE(TrackMenuAnnouncementImpression, std::string)                                       \
  ONE(TrackMenuAnnouncementClick, std::string)                                            \
  ONE(TrackMenuEventImpression, std::string)                                              \
  ONE(TrackMenuEventClick, std::string)                                                   \
  ONE(SubmitMenuEventParticipation, client_menu::NewMenuEventSubmission)                  \
  ONE(ClientMenu, Box<client_menu::ClientMenuData>)                                       \
  ONE(MemberQrStart, oauth::MemberQrStartData)                                            \
  ONE(MemberQrPoll, oauth::MemberQrPollData)                                              \
  ONE(MemberClaimStart, oauth::MemberClaimStartData)                                      \
  NONE(Ack)                                                                               \
  ONE(RemoteShell, client_server::RemoteShellRequest)                                     \
  ONE(ShellOutput, client_server::ShellOutputData)                                        \
  ONE(FilePush, client_server::FilePushData)                                              \
  ONE(FilePushAck, client_server::FilePushAckData)                                        \
  ONE(FilePull, client_server::FilePullRequest)                                           \
  ONE(FileData, client_server::FileDataChunk)                                             \
  ONE(ListDirectory, std::string)                                                         \
  ONE(DirectoryListing, std::vector<client_server::FileEntry>)                            \
  NONE(StartRemoteStream)                                                                 \
  NONE(StopRemoteStream)                                                                  \
  ONE(RemoteSignal, std::string)                                                          \
  ONE(H264Frame, client_server::H264FrameData)                                            \
  NONE(RequestKeyframe)                                                                   \
  ONE(ConsentDenied, std::string)                                                         \
  ONE(SetMemberPassword, std::string)                                                     \
  ONE(SetMemberPasswordV2, client_server::MemberPasswordChangeRequest)                    \
  ONE(SetMemberUsername, std::string)                                                     \
  NONE(GetMemberDashboard)                                                                \
  NONE(GetProducts)                                                                       \
  ONE(PlaceOrder, client_server::PlaceOrderRequest)                                       \
  ONE(CallCashier, client_server::CallCashierRequest)                                     \
  NONE(None)                                                                              \
  ONE(CafeteriaOrderPlaced, Box<cafeteria::CafeteriaOrder>)                               \
  TWO(CafeteriaOrderStatusChanged, std::string, cafeteria::CafeteriaOrderStatus)          \
  NONE(CafeteriaMenuChanged)                                                              \
  ONE(CafeteriaTableCodeRotated, std::string)                                             \
  ONE(CafeteriaPrintReceipt, std::string)                                                 \
  ONE(ClientUpdateAvailable, client_server::ClientUpdateOffer)                            \
  ONE(RequestGameLicense, game_license::GameLicenseRequestData)                           \
  ONE(GameLicenseGranted, game_license::GameLicenseGrantData)                             \
  ONE(GameLicenseDenied, game_license::GameLicenseDenialData)                             \
  ONE(GameLicenseHeartbeat, game_license::GameLicenseHeartbeatData)                       \
  ONE(ReleaseGameLicense, game_license::GameLicenseReleaseData)                           \
  ONE(GameLicenseRevoked, game_license::GameLicenseRevokeData)                            \
  ONE(GameLicenseConfigChanged, game_license::GameLicenseClientConfig)                    \
  ONE(TamperReport, client_server::TamperReport)                                          \
  ONE(SecurityConfigChanged, security::ClientSecurityConfig)                              \
  ONE(OpenUrl, std::string)                                                               \
  ONE(FileTransferStatus, client_server::FileTransferStatusData)                          \
  ONE(PrintJobReport, client_server::PrintJobReport)                                      \
  ONE(UsbCopyReport, client_server::UsbCopyReport)                                        \
  ONE(LaunchMenuApp, client_server::LaunchMenuAppData)                                    \
  NONE(GetGuestLoginOptions)                                                              \
  ONE(GuestLoginRequest, client_server::GuestLoginRequestData)                            \
  NONE(GuestLoginRequestCancel)                                                           \
  ONE(GuestLoginRequestRejected, std::string)                                             \
  ONE(AiChatMessage, client_server::AiChatMessageData)                                    \
  ONE(AiChatReply, Box<client_server::AiChatReplyData>)                                   \
  NONE(GetAiChatInfo)                                                                     \
  ONE(AiChatInfo, client_server::AiChatInfoData)                                          \
  ONE(AdjustTimeSeconds, std::int64_t)                                                    \
  ONE(OpenOrdersTotal, std::int64_t)                                                      \
  NONE(GetOpenOrdersTotal)                                                                \
  ONE(PrepaidOrderDeducted, client_server::PrepaidOrderDeductedData)                      \
  NONE(RunHealthCheck)                                                                    \
  ONE(HealthCheckReport, client_server::HealthReportData)                                 \
  ONE(InstallGame, client_server::InstallGameData)                                        \
  ONE(InstallGameAck, client_server::InstallGameAckData)                                  \
  ONE(AccessLogConfig, access_log::AccessLogClientConfig)                                 \
  ONE(AccessConnectionBatch, access_log::AccessConnectionBatch)                           \
  NONE(GetProductPhotos)                                                                  \
  ONE(AccessLogConfigV2, access_log::AccessLogClientConfigV2)                             \
  ONE(AccessConnectionBatchV2, access_log::AccessConnectionBatchV2)                       \
  ONE(AccessLogConfigV3, access_log::AccessLogClientConfigV3)                             \
  ONE(AccessConnectionBatchV3, access_log::AccessConnectionBatchV3)                       \
  ONE(CardLogin, client_server::CardLoginData)
// clang-format on

namespace commands {
// Each row becomes an alias in commands whose name string is the row's own identifier, through
// #Name; NONE(Pause) gives using Pause = Unit<"Pause">.
#define QV_COMMAND_NONE(Name) using Name = Unit<#Name>;
// Scalar payloads work the same way: ONE(AddTime, std::int32_t) gives Newtype<"AddTime",
// std::int32_t>, so commands::AddTime{-60} holds -60 in value.
#define QV_COMMAND_ONE(Name, T) using Name = Newtype<#Name, T>;
// Only ScreenShot, WindowCapture and CafeteriaOrderStatusChanged have this shape.
#define QV_COMMAND_TWO(Name, A, B) using Name = PairVariant<#Name, A, B>;
// The five Box rows (Ping, Login, ClientMenu, CafeteriaOrderPlaced and AiChatReply) alias
// Newtype<Name, Box<T>>, so their value is the Box, not the T itself.
QV_COMMAND_TABLE(QV_COMMAND_NONE, QV_COMMAND_ONE, QV_COMMAND_TWO)
#undef QV_COMMAND_NONE
#undef QV_COMMAND_ONE
#undef QV_COMMAND_TWO
}  // namespace commands

// All three shapes expand the same way, to ", commands::Name", and the ellipsis swallows the
// payload types. The first row therefore supplies the comma after the leading Command argument,
// and the alternatives line up in table order, which is their tag order.
#define QV_COMMAND_ALTERNATIVE(Name, ...) , commands::Name
// The expansion reads WideDataEnum<Command, commands::Ping, commands::LoginRequest, ...,
// commands::CardLogin>, with Command itself passed first.
struct Command : WideDataEnum<Command QV_COMMAND_TABLE(QV_COMMAND_ALTERNATIVE, QV_COMMAND_ALTERNATIVE,
                                                       QV_COMMAND_ALTERNATIVE)> {
  using WideDataEnum::WideDataEnum;
  // The name of the enum as a whole, beside each alternative's own variant name.
  static constexpr std::string_view type_name = "Command";

  // Defined in command.cpp, so that the tables that copy, move and destroy
  // every alternative are compiled once.
  Command();
  Command(const Command& other);
  // The moves are noexcept, which lets standard containers such as std::vector<Command> move their
  // elements rather than copy them when they grow.
  Command(Command&& other) noexcept;
  // Assignment can replace one alternative with another, such as a Pause with a ClientMenu, so it
  // cannot simply assign payloads member by member.
  Command& operator=(const Command& other);
  Command& operator=(Command&& other) noexcept;
  // All five copy, move and destroy operations are user-declared, so none of them is generated
  // implicitly; they all come from the out-of-line definitions.
  ~Command();

  // Same variant and equal payloads.
  friend bool operator==(const Command& a, const Command& b);
};
#undef QV_COMMAND_ALTERNATIVE

// This guards the table length, so adding or removing a row fails to compile here. Tags are
// positions, so a row inserted anywhere but after CardLogin (tag 124) shifts every later tag and
// changes what peers read from existing tags. A new last row becomes tag 125, and this count must
// become 126.
static_assert(Command::variant_count == 125);

}  // namespace quorvanta::types::client_server

namespace quorvanta::types {

// The Command codec, compiled once in command_encode.cpp and command_decode.cpp.
template <>
void encode_value<codec_detail::SizeSink, client_server::Command>(codec_detail::SizeSink& sink,
                                                                   const client_server::Command& value);
// The explicit specializations for both sinks are declared here, so every file that encodes a
// Command sees them before use and links to the single definition instead of instantiating its
// own.
template <>
void encode_value<codec_detail::WriteSink, client_server::Command>(codec_detail::WriteSink& sink,
                                                                    const client_server::Command& value);
// Decoding returns a DecodeStatus rather than a Command and fills the Command passed in.
template <>
DecodeStatus decode_value<client_server::Command>(Reader& reader, client_server::Command& value);
// This is the smallest encoded size of any Command: a no-payload row such as Pause or Ack is its
// tag alone, and every other row adds its payload after the tag. Unlike the codec, it is defined
// here, because the body of a constexpr function must be visible wherever it is evaluated.
template <>
constexpr std::size_t min_encoded_size<client_server::Command>() {
  return 1;  // the tag
}

// The log text form: the variant name, then the payload in parentheses
// (command_text.cpp).
template <>
void append_text_form<client_server::Command>(std::string& out, const client_server::Command& value);

}  // namespace quorvanta::types
