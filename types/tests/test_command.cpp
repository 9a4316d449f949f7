/*
 * Checks the client-server Command type against its full tag catalogue, its byte forms, its
 * decoding failures, its text form and its value semantics. A Command is written as its variant
 * index, a 32-bit varint, followed by the chosen payload; the catalogue here fixes each tag's name
 * and position. The catalogue test decodes a zero payload under every tag and re-encodes it. The
 * golden tests pin the exact bytes of chosen payloads. The later tests cover longer tag forms,
 * nested failures, masking in the text form, and copy, move and assignment.
 */
#include <gtest/gtest.h>

#include <array>
#include <string_view>

#include "golden_bytes.hpp"
#include "quorvanta/types/client_server/command.hpp"
#include "quorvanta/types/text_form.hpp"

namespace quorvanta::types::client_server {
namespace {

using test::decode_err;
using test::decode_ok;
using test::variant_error;

// The catalogue in tag order, as the protocol lists it.
constexpr std::array<std::string_view, 125> kCatalogue = {"Ping",
                                                          "LoginRequest",
                                                          "Login",
                                                          "UserLogin",
                                                          "Logout",
                                                          "AdminLogin",
                                                          "Auth",
                                                          "Pause",
                                                          "Resume",
                                                          "AddTime",
                                                          "SwitchClients",
                                                          "ChangeClient",
                                                          "SendFiles",
                                                          "SendMessage",
                                                          "TerminateApps",
                                                          "SynchTime",
                                                          "WakeUp",
                                                          "SystemShutdown",
                                                          "GetScreenShot",
                                                          "CaptureWindow",
                                                          "GetRunningAppsList",
                                                          "GetVisitedWebsites",
                                                          "GetInstalledApps",
                                                          "GetInstalledHardwareList",
                                                          "GetInstalledAppsList",
                                                          "GetStartupAppsList",
                                                          "GetWindowsServicesList",
                                                          "GetWindowedAppsList",
                                                          "CloseClient",
                                                          "UninstallClient",
                                                          "RequestPing",
                                                          "ScreenShot",
                                                          "WindowCapture",
                                                          "RemoteManagement",
                                                          "RemoteMgmtControl",
                                                          "RemoteClipboardSync",
                                                          "AppUsageBatch",
                                                          "AppList",
                                                          "StartupAppsList",
                                                          "WindowsServicesList",
                                                          "WindowedAppsList",
                                                          "InstalledAppsList",
                                                          "GetClientMenu",
                                                          "GetClientBackgroundAsset",
                                                          "GetClientMenuAsset",
                                                          "ClientSyncTrigger",
                                                          "GetClientSyncManifest",
                                                          "GetClientSyncChunk",
                                                          "ClientSyncReport",
                                                          "TrackMenuAnnouncementImpression",
                                                          "TrackMenuAnnouncementClick",
                                                          "TrackMenuEventImpression",
                                                          "TrackMenuEventClick",
                                                          "SubmitMenuEventParticipation",
                                                          "ClientMenu",
                                                          "MemberQrStart",
                                                          "MemberQrPoll",
                                                          "MemberClaimStart",
                                                          "Ack",
                                                          "RemoteShell",
                                                          "ShellOutput",
                                                          "FilePush",
                                                          "FilePushAck",
                                                          "FilePull",
                                                          "FileData",
                                                          "ListDirectory",
                                                          "DirectoryListing",
                                                          "StartRemoteStream",
                                                          "StopRemoteStream",
                                                          "RemoteSignal",
                                                          "H264Frame",
                                                          "RequestKeyframe",
                                                          "ConsentDenied",
                                                          "SetMemberPassword",
                                                          "SetMemberPasswordV2",
                                                          "SetMemberUsername",
                                                          "GetMemberDashboard",
                                                          "GetProducts",
                                                          "PlaceOrder",
                                                          "CallCashier",
                                                          "None",
                                                          "CafeteriaOrderPlaced",
                                                          "CafeteriaOrderStatusChanged",
                                                          "CafeteriaMenuChanged",
                                                          "CafeteriaTableCodeRotated",
                                                          "CafeteriaPrintReceipt",
                                                          "ClientUpdateAvailable",
                                                          "RequestGameLicense",
                                                          "GameLicenseGranted",
                                                          "GameLicenseDenied",
                                                          "GameLicenseHeartbeat",
                                                          "ReleaseGameLicense",
                                                          "GameLicenseRevoked",
                                                          "GameLicenseConfigChanged",
                                                          "TamperReport",
                                                          "SecurityConfigChanged",
                                                          "OpenUrl",
                                                          "FileTransferStatus",
                                                          "PrintJobReport",
                                                          "UsbCopyReport",
                                                          "LaunchMenuApp",
                                                          "GetGuestLoginOptions",
                                                          "GuestLoginRequest",
                                                          "GuestLoginRequestCancel",
                                                          "GuestLoginRequestRejected",
                                                          "AiChatMessage",
                                                          "AiChatReply",
                                                          "GetAiChatInfo",
                                                          "AiChatInfo",
                                                          "AdjustTimeSeconds",
                                                          "OpenOrdersTotal",
                                                          "GetOpenOrdersTotal",
                                                          "PrepaidOrderDeducted",
                                                          "RunHealthCheck",
                                                          "HealthCheckReport",
                                                          "InstallGame",
                                                          "InstallGameAck",
                                                          "AccessLogConfig",
                                                          "AccessConnectionBatch",
                                                          "GetProductPhotos",
                                                          "AccessLogConfigV2",
                                                          "AccessConnectionBatchV2",
                                                          "AccessLogConfigV3",
                                                          "AccessConnectionBatchV3",
                                                          "CardLogin"};

// Every tag: a tag byte followed by zeros decodes as that variant holding its
// zero payload (empty texts and lists, absent options, first variants), and
// encodes back to exactly the bytes it used.
TEST(CommandCatalogue, EveryTagRoundTripsUnderItsName) {
  // This ties the list length to the type at compile time, so adding a variant without adding its
  // name here stops the build.
  static_assert(Command::variant_count == kCatalogue.size());
  for (std::size_t tag = 0; tag < kCatalogue.size(); ++tag) {
    SCOPED_TRACE(testing::Message() << "tag " << tag << " " << kCatalogue[tag]);
    EXPECT_EQ(Command::variant_names[tag], kCatalogue[tag]);
    // 64 zero bytes are taken to be enough for any variant's zero payload. Zeros decode as empty
    // texts and lists, absent options, false, zero numbers and first enum variants.
    Bytes bytes(64, 0x00);
    bytes[0] = static_cast<std::uint8_t>(tag);  // every tag fits one varint byte
    auto decoded = decode_from_bytes<Command>(bytes);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().describe();
    // index() must equal the tag that was read, and both the static variant_names table and
    // variant_name() must give the catalogue's name.
    const Command& command = decoded->value;
    EXPECT_EQ(command.index(), tag);
    EXPECT_EQ(command.variant_name(), kCatalogue[tag]);
    const Bytes encoded = encode_to_bytes(command);
    // Only the consumed prefix is compared, because the rest of the 64 bytes was never read.
    EXPECT_EQ(encoded, Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(decoded->consumed)));
    EXPECT_EQ(encoded_size(command), encoded.size());
    // Decoding the re-encoded bytes must give an equal Command, which closes the round trip in
    // both directions.
    EXPECT_TRUE(test::decode_ok<Command>(encoded) == command);
    EXPECT_EQ(to_text_form(command).rfind(kCatalogue[tag], 0), 0U);  // the text form starts with the name
  }
}

TEST(CommandCatalogue, TagsPastTheLastFail) {
  // 0x7D is tag 125, one past the last index, 124. FB 00 01 is 256 in the two-byte form, and it is
  // checked against the same range.
  EXPECT_EQ(decode_err<Command>({0x7D}), variant_error("Command", 124, 125));
  EXPECT_EQ(decode_err<Command>({0xFB, 0x00, 0x01}), variant_error("Command", 124, 256));
  // Empty input lacks the one byte needed for the tag.
  EXPECT_EQ(decode_err<Command>({}), DecodeError::unexpected_end(1));
  // Tags are 32-bit varints: a 64-bit form is refused before any range check.
  EXPECT_EQ(decode_err<Command>({0xFD, 0, 0, 0, 0, 0, 0, 0, 0}),
            DecodeError::invalid_integer_type(IntegerType::U32, IntegerType::U64));
}

TEST(CommandCatalogue, GoldenBytes) {
  struct Case {
    Command command;
    Bytes bytes;
  };
  // Each expected form is the tag byte followed by the payload. Signed fields are zigzag varints:
  // AddTime -60 gives 0x77, AdjustTimeSeconds 3600 gives 7200 as FB 20 1C, and license_id 5 gives
  // 0x0A. Unsigned fields are plain varints: CaptureWindow 300 gives FB 2C 01, and the 30 in
  // AccessLogConfig gives 0x1E. Strings and byte lists are length-prefixed, bools are 00 or 01,
  // and enums are their index.
  const Case cases[] = {
      {commands::GetClientMenu{}, {0x2A}},
      {commands::MemberQrStart{}, {0x37}},
      {commands::Pause{}, {0x07}},
      {commands::AddTime{-60}, {0x09, 0x77}},
      {commands::AdjustTimeSeconds{3600}, {0x6D, 0xFB, 0x20, 0x1C}},
      {commands::CaptureWindow{300}, {0x13, 0xFB, 0x2C, 0x01}},
      {commands::ScreenShot{{0x01, 0x02}, false}, {0x1F, 0x02, 0x01, 0x02, 0x00}},
      {commands::WindowCapture{{0x09}, 300}, {0x20, 0x01, 0x09, 0xFB, 0x2C, 0x01}},
      {commands::SendMessage{"hi"}, {0x0D, 0x02, 0x68, 0x69}},
      {commands::GetScreenShot{true}, {0x12, 0x01}},
      {commands::OpenOrdersTotal{-1}, {0x6E, 0x01}},
      {commands::CafeteriaOrderStatusChanged{"o", cafeteria::CafeteriaOrderStatus::Refunded}, {0x52, 0x01, 0x6F, 0x06}},
      {commands::GameLicenseRevoked{{5, "x", ""}}, {0x5C, 0x0A, 0x01, 0x78, 0x00}},
      {commands::GameLicenseConfigChanged{}, {0x5D, 0x00}},
      {commands::AccessLogConfig{{true, 30, 300}}, {0x75, 0x01, 0x1E, 0xFB, 0x2C, 0x01}},
      {commands::AccessLogConfigV3{{true, 30, 300, false, false}}, {0x7A, 0x01, 0x1E, 0xFB, 0x2C, 0x01, 0x00, 0x00}},
      {commands::AccessConnectionBatchV2{{"s", "m", "i", 0, {}}},
       {0x79, 0x01, 0x73, 0x01, 0x6D, 0x01, 0x69, 0x00, 0x00}},
  };
  // expect_golden is a shared helper; SCOPED_TRACE adds the variant name to any failure it
  // reports.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command.variant_name());
    test::expect_golden(c.command, c.bytes);
  }
}

TEST(CommandCatalogue, DecodingEdges) {
  // A tag in a longer varint form than needed is still the tag.
  auto longer = decode_from_bytes<Command>(Bytes{0xFB, 0x2A, 0x00});
  ASSERT_TRUE(longer.has_value());
  EXPECT_TRUE(longer->value.is<commands::GetClientMenu>());
  EXPECT_EQ(longer->consumed, 3U);

  // The same payload type under two tags.
  const Bytes switch_bytes = encode_to_bytes(Command{commands::SwitchClients{}});
  Bytes change_bytes = encode_to_bytes(Command{commands::ChangeClient{}});
  EXPECT_EQ(switch_bytes[0], 0x0A);
  EXPECT_EQ(change_bytes[0], 0x0B);
  change_bytes[0] = 0x0A;
  EXPECT_EQ(switch_bytes, change_bytes);

  // A failure inside the payload is the failure of the whole command.
  EXPECT_EQ(decode_err<Command>({0x52, 0x01, 0x6F, 0x07}), variant_error("CafeteriaOrderStatus", 6, 7));
  EXPECT_EQ(decode_err<Command>({0x5D, 0x01, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}),
            DecodeError::invalid_bool(2));
  EXPECT_EQ(decode_err<Command>({0x0D, 0x03, 0x68, 0x69}), DecodeError::unexpected_end(1));
  EXPECT_EQ(decode_err<Command>({0x13, 0xFD, 0, 0, 0, 0, 1, 0, 0, 0}),
            DecodeError::invalid_integer_type(IntegerType::U32, IntegerType::U64));

  // Trailing bytes are left alone.
  auto trailing = decode_from_bytes<Command>(Bytes{0x07, 0xFF});
  ASSERT_TRUE(trailing.has_value());
  EXPECT_EQ(trailing->consumed, 1U);
}

TEST(CommandCatalogue, TextForm) {
  struct Case {
    Command command;
    std::string_view text;
  };
  // The text form is the variant name, followed by its fields in parentheses when there are any.
  // Strings are quoted with escapes, byte lists are bracketed, enums appear by name, and records
  // print as Name { field: value }. Password and lease-token fields print as "***" whatever they
  // hold, while a username prints in full.
  const Case cases[] = {
      {commands::Pause{}, "Pause"},
      {commands::AddTime{-60}, "AddTime(-60)"},
      {commands::SendMessage{"h\"i"}, R"(SendMessage("h\"i"))"},
      {commands::ScreenShot{{1, 2}, false}, "ScreenShot([1, 2], false)"},
      {commands::CafeteriaOrderStatusChanged{"o", cafeteria::CafeteriaOrderStatus::Ready},
       R"(CafeteriaOrderStatusChanged("o", Ready))"},
      {commands::GameLicenseRevoked{{5, "x", ""}},
       R"(GameLicenseRevoked(GameLicenseRevokeData { license_id: 5, reason: "x", localized_message: "" }))"},
      {commands::ReleaseGameLicense{{1, "secret-token", "logout", false}},
       R"(ReleaseGameLicense(GameLicenseReleaseData { license_id: 1, lease_token: "***", reason: "logout", )"
       R"(session_still_active: false }))"},
      {commands::SetMemberPassword{"hunter2"}, R"(SetMemberPassword("***"))"},
      {commands::SetMemberUsername{"ayse"}, R"(SetMemberUsername("ayse"))"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_text_form(c.command), c.text);
}

TEST(CommandCatalogue, CopiesAreDeepAndAccessorsTyped) {
  // CafeteriaOrderPlaced holds its order behind a pointer-like value (reached with ->). This
  // checks that copying a Command copies the order rather than sharing it.
  cafeteria::CafeteriaOrder order;
  order.id = "a";
  Command original = commands::CafeteriaOrderPlaced{order};
  Command copy = original;
  copy.get_if<commands::CafeteriaOrderPlaced>()->value->id = "b";
  EXPECT_EQ(original.get_if<commands::CafeteriaOrderPlaced>()->value->id, "a");
  EXPECT_FALSE(original == copy);
  // get_if returns null when the Command holds a different variant.
  EXPECT_EQ(original.get_if<commands::Pause>(), nullptr);

  // Moving, copy-assigning and assigning a payload directly must each leave the Command holding
  // the expected variant and value.
  Command moved = std::move(copy);
  EXPECT_EQ(moved.get_if<commands::CafeteriaOrderPlaced>()->value->id, "b");
  moved = original;
  EXPECT_TRUE(moved == original);
  moved = commands::SendMessage{"x"};
  EXPECT_TRUE(moved.is<commands::SendMessage>());
  EXPECT_EQ(moved.get_if<commands::SendMessage>()->value, "x");
}

}  // namespace
}  // namespace quorvanta::types::client_server
