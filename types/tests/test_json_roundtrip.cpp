// Every record of the families, with random values: binary and JSON forms
// read back to the value written.
#include <gtest/gtest.h>

#include <random>

#include "quorvanta/types/client_menu/appearance.hpp"
#include "quorvanta/types/client_server/apps.hpp"
#include "quorvanta/types/client_server/heartbeat.hpp"
#include "quorvanta/types/client_server/session.hpp"
#include "quorvanta/types/codec.hpp"
#include "quorvanta/types/general/member.hpp"
#include "quorvanta/types/json/read.hpp"
#include "quorvanta/types/json/value.hpp"
#include "quorvanta/types/json/write.hpp"
#include "quorvanta/types/oauth/member_sign_in.hpp"
#include "quorvanta/types/security/security_config.hpp"
#include "quorvanta/types/text_form.hpp"
#include "random_value.hpp"
#include "test_json_records.hpp"
#include "test_records.hpp"

namespace quorvanta::types {
namespace {

template <class T>
class RecordRoundTrip : public ::testing::Test {};

using namespace client_server;
using AllRecords = ::testing::Types<
    SessionInfo, LoginData, LogoutData, LoginRequestData, UserLoginData, CardLoginData, SwitchClientData, ClientStatus,
    UserType, PaymentType, PingInfo, OsInfo, RamInfo, NetworkInfo, ScreenSize, ClientRuntimeSync, AppInfo,
    RunningAppState, WindowIcon, WindowedAppsInfo, StartupAppsInfo, InstalledAppsInfo, WindowsServicesInfo,
    TerminateAppsData, ShutdownData, general::Member, oauth::MemberQrStartData, oauth::MemberClaimStartData,
    oauth::MemberQrStartResult, oauth::MemberClaimStartResult, oauth::MemberQrPollData, oauth::MemberQrPollStatus,
    security::ClientSecurityConfig, security::UsbMonitorConfig, security::UsbProtectionMode,
    client_menu::ClientBackground, client_menu::OnlineTheme, client_menu::ClientDisplayMode,
    client_menu::DesktopColorScheme, client_menu::TimeWarningConfig, client_menu::PersistentQrConfig, test::Sample,
    test::Numbers, test::Options, test::Message>;
TYPED_TEST_SUITE(RecordRoundTrip, AllRecords);

TYPED_TEST(RecordRoundTrip, RandomValues) {
  std::mt19937_64 rng(20240611);
  for (int i = 0; i < 150; ++i) {
    const auto value = test::random_value<TypeParam>(rng);

    const Bytes bytes = encode_to_bytes(value);
    EXPECT_EQ(encoded_size(value), bytes.size());
    auto decoded = decode_from_bytes<TypeParam>(bytes);
    ASSERT_TRUE(decoded) << decoded.error().describe();
    EXPECT_EQ(decoded->value, value);
    EXPECT_EQ(decoded->consumed, bytes.size());

    for (const JsonStyle style : {JsonStyle::Compact, JsonStyle::Pretty}) {
      const std::string text = to_json_text(value, style);
      auto read = from_json_text<TypeParam>(text);
      ASSERT_TRUE(read) << text << "\n" << read.error().message;
      EXPECT_EQ(*read, value) << text;
    }

    const JsonValue tree = to_json_value(value);
    auto from_tree = from_json_value<TypeParam>(tree);
    ASSERT_TRUE(from_tree) << tree.dump() << "\n" << from_tree.error().message;
    EXPECT_EQ(*from_tree, value);
    // The tree's text is JSON that nlohmann reads to the same tree.
    EXPECT_EQ(JsonValue::parse(to_json_text(tree)), tree);

    EXPECT_FALSE(to_text_form(value).empty());
  }
}

}  // namespace
}  // namespace quorvanta::types
