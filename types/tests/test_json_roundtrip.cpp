// Every record, with random values: the binary form and the JSON forms (text
// in both styles, and the value tree) read back to the value written.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "quorvanta/types/access_log/access_log.hpp"
#include "quorvanta/types/client_menu/appearance.hpp"
#include "quorvanta/types/client_menu/idle_screen.hpp"
#include "quorvanta/types/client_menu/layout.hpp"
#include "quorvanta/types/client_server/apps.hpp"
#include "quorvanta/types/client_server/file_transfer.hpp"
#include "quorvanta/types/client_server/heartbeat.hpp"
#include "quorvanta/types/client_server/monitor_reports.hpp"
#include "quorvanta/types/client_server/remote_session.hpp"
#include "quorvanta/types/client_server/session.hpp"
#include "quorvanta/types/client_server/shop_chat.hpp"
#include "quorvanta/types/client_server/sync_update.hpp"
#include "quorvanta/types/game_license/lending.hpp"
#include "quorvanta/types/general/member.hpp"
#include "quorvanta/types/general/member_dashboard.hpp"
#include "quorvanta/types/general/shop.hpp"
#include "quorvanta/types/general/shop_orders.hpp"
#include "quorvanta/types/json/read.hpp"
#include "quorvanta/types/json/value.hpp"
#include "quorvanta/types/json/write.hpp"
#include "quorvanta/types/oauth/member_sign_in.hpp"
#include "quorvanta/types/remote_management/remote_control.hpp"
#include "quorvanta/types/security/security_config.hpp"
#include "quorvanta/types/text_form.hpp"
#include "record_testing.hpp"
#include "test_json_records.hpp"
#include "test_records.hpp"

namespace quorvanta::types {
namespace {

// The value is written as compact text and as pretty text, and each is read back. It is then
// turned into a value tree and back. Every result must compare equal with operator==. ASSERT_TRUE
// returns from this void function when it fails, so *read is only reached after a successful read.
template <class T>
void expect_json_round_trips(const T& value) {
  for (const JsonStyle style : {JsonStyle::Compact, JsonStyle::Pretty}) {
    const std::string text = to_json_text(value, style);
    auto read = from_json_text<T>(text);
    ASSERT_TRUE(read) << text << "\n" << read.error().message;
    EXPECT_TRUE(*read == value) << text;
  }
  const JsonValue tree = to_json_value(value);
  auto from_tree = from_json_value<T>(tree);
  ASSERT_TRUE(from_tree) << tree.dump() << "\n" << from_tree.error().message;
  EXPECT_TRUE(*from_tree == value) << tree.dump();
  // The tree's text is JSON that another reader takes for the same tree.
  EXPECT_EQ(JsonValue::parse(to_json_text(tree)), tree);
}

// The fixture is empty. It exists only so that TYPED_TEST_SUITE can run one body for each type in
// AllRecords.
template <class T>
class RecordRoundTrip : public ::testing::Test {};

using namespace client_server;
using namespace client_menu;
using AllRecords = ::testing::Types<
    // session, heartbeat, inventory
    SessionInfo, LoginData, LogoutData, LoginRequestData, UserLoginData, CardLoginData, SwitchClientData, PingInfo,
    ClientRuntimeSync, AppInfo, WindowedAppsInfo, StartupAppsInfo, InstalledAppsInfo, WindowsServicesInfo,
    TerminateAppsData, ShutdownData,
    // member, sign-in, security, appearance
    general::Member, oauth::MemberQrStartData, oauth::MemberQrStartResult, oauth::MemberClaimStartResult,
    oauth::MemberQrPollData, oauth::MemberQrPollStatus, security::ClientSecurityConfig, MenuCategoryWithApps,
    ClientBackground, OnlineTheme, ClientDisplayMode, DesktopColorScheme, TimeWarningConfig, PersistentQrConfig,
    // the other families
    ClientMenuAnnouncement, ClientMenuEvent, NewMenuEventSubmission, OnlineLayoutConfig, IdleScreenConfig,
    access_log::AccessLogClientConfigV3, access_log::AccessConnectionBatchV3, game_license::GameLicenseGrantData,
    game_license::GameLicenseClientConfig, general::ClientMemberDashboardData, general::Order,
    cafeteria::CafeteriaOrder, general::Product, FileTransferStatusData, FileDownloadHeader, TamperReport,
    RemoteManagementOffer, PlaceOrderRequest, AiChatReplyData, GuestLoginOptionsData, ClientSyncManifestData,
    ClientUpdateOffer, remote_management::RemoteMgmtControl, remote_management::RemoteStreamPreset,
    // the mechanism's own cases
    test::Sample, test::Numbers, test::Options, test::Message>;
// Every listed type must support RandomValues::make, the binary round_trips check, JSON writing
// and reading, and to_text_form, or this list fails to compile.
TYPED_TEST_SUITE(RecordRoundTrip, AllRecords);

TYPED_TEST(RecordRoundTrip, RandomValues) {
  // A fixed seed gives the same values on every run, so a failure can be reproduced.
  test::RandomValues random(20240611);
  for (int i = 0; i < 100; ++i) {
    // Each type gets 100 random values, and each value is checked in its binary, JSON and text
    // forms.
    const auto value = random.make<TypeParam>();
    EXPECT_TRUE(test::round_trips(value));
    expect_json_round_trips(value);
    EXPECT_FALSE(to_text_form(value).empty());
  }
}

// Floats of every magnitude, subnormals included, read back bit for bit in
// their own width, directly and through a tree.
TEST(JsonFloats, EveryFiniteValueReadsBack) {
  std::mt19937_64 rng(7);
  for (int i = 0; i < 5000; ++i) {
    // rng() yields 64 random bits. Truncating them gives a random 32-bit pattern for the float.
    const auto bits32 = static_cast<std::uint32_t>(rng());
    const std::uint64_t bits64 = rng();
    test::Numbers n;
    // memcpy copies the raw bits into the float without breaking aliasing rules. Every exponent
    // can come up, including subnormals and negative zero.
    std::memcpy(&n.f32, &bits32, 4);
    std::memcpy(&n.f64, &bits64, 8);
    // NaN and the infinities are skipped because the writer turns them into null (see
    // JsonWrite.Numbers), and null cannot read back as the same float.
    if (!std::isfinite(n.f32) || !std::isfinite(n.f64)) continue;
    expect_json_round_trips(n);
  }
}

}  // namespace
}  // namespace quorvanta::types
