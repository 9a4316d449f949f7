/*
 * Pins the JSON sent to the user interface for each ClientUICommand variant. Variants without data
 * are bare strings and those with data are single-key objects. Record payloads travel as
 * already-written JSON text nested as an escaped string, and an absent session is written as null.
 */
#include <gtest/gtest.h>

#include <array>
#include <string_view>

#include "quorvanta/types/client_server/session.hpp"
#include "quorvanta/types/client_server/ui_command.hpp"
#include "quorvanta/types/game_license/lending.hpp"
#include "quorvanta/types/json/write.hpp"

namespace quorvanta::types::client_server {
namespace {

TEST(ClientUICommand, VariantsInIndexOrder) {
  constexpr std::array<std::string_view, 11> names = {
      "Lock",         "UserLogin",          "LoginFromServer",   "UserLogout",         "ServerLogout",
      "None",         "GameLicenseGranted", "GameLicenseDenied", "GameLicenseRevoked", "GameLicenseConfigChanged",
      "LaunchMenuApp"};
  // The static_assert fails the build if a variant is added without extending this list; the loop
  // then checks each index's name.
  static_assert(ClientUICommand::variant_count == names.size());
  for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(ClientUICommand::variant_names[i], names[i]) << i;
}

TEST(ClientUICommand, JsonForms) {
  struct Case {
    ClientUICommand command;
    std::string_view json;
  };
  // Lock, UserLogin and LoginFromServer wrap their bool, the logout and None variants are bare
  // strings, and string payloads have quotes and backslashes escaped.
  const Case cases[] = {
      {ui_commands::Lock{true}, R"({"Lock":true})"},
      {ui_commands::Lock{false}, R"({"Lock":false})"},
      {ui_commands::UserLogin{true}, R"({"UserLogin":true})"},
      {ui_commands::LoginFromServer{false}, R"({"LoginFromServer":false})"},
      {ui_commands::UserLogout{}, R"("UserLogout")"},
      {ui_commands::ServerLogout{}, R"("ServerLogout")"},
      {ui_commands::None{}, R"("None")"},
      {ui_commands::GameLicenseGranted{""}, R"({"GameLicenseGranted":""})"},
      {ui_commands::LaunchMenuApp{R"({"app_id":"a\b"})"}, R"({"LaunchMenuApp":"{\"app_id\":\"a\\b\"}"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_json_text(c.command), c.json);
}

// A record's compact JSON text travels as a string: every quotation mark and
// backslash of it escaped, so the web interface parses it back unchanged.
TEST(ClientUICommand, RecordTextsNestAsStrings) {
  // The record's keys keep the order license_id, reason, localized_message, not sorted as in the
  // order's value tree.
  const std::string revoke = to_json_text(game_license::GameLicenseRevokeData{5, "x", ""});
  EXPECT_EQ(to_json_text(ClientUICommand{ui_commands::GameLicenseRevoked{revoke}}),
            R"({"GameLicenseRevoked":"{\"license_id\":5,\"reason\":\"x\",\"localized_message\":\"\"}"})");
  const std::string config = to_json_text(game_license::GameLicenseClientConfig{});
  EXPECT_EQ(to_json_text(ClientUICommand{ui_commands::GameLicenseConfigChanged{config}}),
            R"({"GameLicenseConfigChanged":"{\"providers\":[]}"})");
}

// The runtime event's "session" value: the session object, or null.
TEST(ClientUICommand, SessionValueIsNullWhenAbsent) {
  EXPECT_EQ(to_json_text(std::optional<SessionInfo>{}), "null");
  SessionInfo session;
  session.status = ClientStatus::PreLogin;
  session.net_amount = -250;
  // Only selected keys are searched; the trailing comma shows each of them is followed by more
  // fields.
  const std::string text = to_json_text(std::optional<SessionInfo>{session});
  EXPECT_EQ(text.front(), '{');
  EXPECT_NE(text.find(R"("session_id":null,)"), std::string::npos);
  EXPECT_NE(text.find(R"("member":null,)"), std::string::npos);
  EXPECT_NE(text.find(R"("payment_method":null,)"), std::string::npos);
  EXPECT_NE(text.find(R"("status":"PreLogin",)"), std::string::npos);
  EXPECT_NE(text.find(R"("net_amount":-250,)"), std::string::npos);
}

}  // namespace
}  // namespace quorvanta::types::client_server
