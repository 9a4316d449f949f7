/*
 * Tests the game-license records in their binary, text and JSON forms. Binary encodings are pinned
 * byte for byte with expect_golden, and a wrong boolean or option tag must give its named decode
 * error. The text form used for logs must mask the lease token and the credentials. JSON output
 * must follow field order, and reading the grant must succeed or fail with exact messages.
 * sample_grant feeds the golden, text and JSON tests, so changing it means updating all three sets
 * of expectations.
 */
#include <gtest/gtest.h>

#include "golden_bytes.hpp"
#include "quorvanta/types/game_license/lending.hpp"
#include "quorvanta/types/json/read.hpp"
#include "quorvanta/types/json/write.hpp"
#include "quorvanta/types/text_form.hpp"

namespace quorvanta::types::game_license {
namespace {

using test::decode_err;
using test::decode_ok;
using test::expect_golden;

// The values are positional in field order: license_id 42, provider_key, executable_path,
// launch_args_template, store_app_id absent, launch_uri "u:", lease_token "zq9",
// credentials_ciphertext, watch_process_name, then the suspension timeout 60 and the heartbeat
// interval 30.
GameLicenseGrantData sample_grant() {
  return {42, "steam", "/g", "-u {USERNAME}", std::nullopt, "u:", "zq9", "c2VjcmV0", "g", 60, 30};
}

TEST(GameLicense, GoldenBytes) {
  // license_id is zigzag-encoded: 5 becomes 10 (0x0A) and -1 becomes 1 (0x01). Each string is a
  // length byte followed by its bytes, so the empty string is a single 0x00.
  expect_golden(GameLicenseRevokeData{5, "x", ""}, Bytes{0x0A, 0x01, 0x78, 0x00});
  expect_golden(GameLicenseRevokeData{-1, "", ""}, Bytes{0x01, 0x00, 0x00});
  expect_golden(GameLicenseClientConfig{}, Bytes{0x00});

  // An absent optional is the tag 0x00 alone, and a true bool is 0x01.
  expect_golden(GameLicenseRequestData{"s", std::nullopt, "/a", "A", true},
                Bytes{0x01, 0x73, 0x00, 0x02, 0x2F, 0x61, 0x01, 0x41, 0x01});
  // process_pid 300 zigzags to 600. Because 600 is above 250, it takes the marker 0xFB followed by
  // 600 as two little-endian bytes, 0x58 0x02.
  expect_golden(GameLicenseHeartbeatData{3, "t", true, 300}, Bytes{0x06, 0x01, 0x74, 0x01, 0xFB, 0x58, 0x02});
  expect_golden(GameLicenseReleaseData{3, "t", "logout", false},
                Bytes{0x06, 0x01, 0x74, 0x06, 0x6C, 0x6F, 0x67, 0x6F, 0x75, 0x74, 0x00});
  expect_golden(GameLicenseDenialData{"s", "busy", "", true, ""},
                Bytes{0x01, 0x73, 0x04, 0x62, 0x75, 0x73, 0x79, 0x00, 0x01, 0x00});

  // 42 zigzags to 84 (0x54). At the end, 60 and 30 become 120 (0x78) and 60 (0x3C).
  const Bytes grant_bytes = {0x54,                                            // 42
                             0x05, 0x73, 0x74, 0x65, 0x61, 0x6D,              // "steam"
                             0x02, 0x2F, 0x67,                                // "/g"
                             0x0D, 0x2D, 0x75, 0x20, 0x7B, 0x55, 0x53, 0x45,  // "-u {USERNAME}"
                             0x52, 0x4E, 0x41, 0x4D, 0x45, 0x7D,
                             0x00,                                                  // no store id
                             0x01, 0x02, 0x75, 0x3A,                                // Some("u:")
                             0x03, 0x7A, 0x71, 0x39,                                // "zq9"
                             0x08, 0x63, 0x32, 0x56, 0x6A, 0x63, 0x6D, 0x56, 0x30,  // "c2VjcmV0"
                             0x01, 0x67,                                            // "g"
                             0x78, 0x3C};                                           // 60, 30
  expect_golden(sample_grant(), grant_bytes);
  // Every strict prefix must fail to decode, so no truncated input decodes as a shorter grant.
  test::expect_every_prefix_fails<GameLicenseGrantData>(grant_bytes);
}

TEST(GameLicense, ProviderListAndBadBoolean) {
  const GameLicenseClientProvider provider{"k", "K", true, "k.exe", "", "none free", false, true, false};
  // A provider holds only strings and bools, so every field is either a length-prefixed string or
  // a single byte.
  const Bytes provider_bytes = {0x01, 0x6B, 0x01, 0x4B, 0x01, 0x05, 0x6B, 0x2E, 0x65, 0x78, 0x65, 0x00, 0x09,
                                0x6E, 0x6F, 0x6E, 0x65, 0x20, 0x66, 0x72, 0x65, 0x65, 0x00, 0x01, 0x00};
  // The leading 0x02 is the provider count.
  Bytes config_bytes = {0x02};
  config_bytes.insert(config_bytes.end(), provider_bytes.begin(), provider_bytes.end());
  config_bytes.insert(config_bytes.end(), provider_bytes.begin(), provider_bytes.end());
  expect_golden(GameLicenseClientConfig{{provider, provider}}, config_bytes);

  Bytes bad_enabled = config_bytes;
  // Skip the count byte and the first provider. In the second provider, "k" and "K" take two bytes
  // each, so offset 4 is enabled.
  bad_enabled[1 + provider_bytes.size() + 4] = 0x02;  // the second provider's `enabled`
  // The error carries the offending byte 2, not a generic failure.
  EXPECT_EQ(decode_err<GameLicenseClientConfig>(bad_enabled), DecodeError::invalid_bool(2));

  // 0x02 comes after "s" where an option tag is expected. The error names Option and the bad tag
  // 2.
  Bytes bad_option = {0x01, 0x73, 0x02};  // menu_app_id's tag
  EXPECT_EQ(decode_err<GameLicenseRequestData>(bad_option), DecodeError::unexpected_variant("Option", 1, 2));
}

// The text form prints the lease token and the ciphertext as "***" and shows the optionals as None
// or Some(...). The find checks make sure no raw secret bytes appear anywhere.
TEST(GameLicense, LeaseTokensAndCredentialsNeverInTheTextForm) {
  const std::string grant = to_text_form(sample_grant());
  EXPECT_EQ(grant, R"(GameLicenseGrantData { license_id: 42, provider_key: "steam", executable_path: "/g", )"
                   R"(launch_args_template: "-u {USERNAME}", store_app_id: None, launch_uri: Some("u:"), )"
                   R"(lease_token: "***", credentials_ciphertext: "***", watch_process_name: "g", )"
                   R"(suspension_timeout_seconds: 60, heartbeat_interval_seconds: 30 })");
  EXPECT_EQ(grant.find("zq9"), std::string::npos);
  EXPECT_EQ(grant.find("c2Vj"), std::string::npos);
  EXPECT_EQ(to_text_form(GameLicenseHeartbeatData{3, "zq9", true, 9}),
            R"(GameLicenseHeartbeatData { license_id: 3, lease_token: "***", process_alive: true, process_pid: 9 })");
  EXPECT_EQ(to_text_form(GameLicenseReleaseData{3, "zq9", "logout", true}),
            R"(GameLicenseReleaseData { license_id: 3, lease_token: "***", reason: "logout", )"
            R"(session_still_active: true })");
  // Revoke data holds no secret, so every field is printed.
  EXPECT_EQ(to_text_form(GameLicenseRevokeData{-1, "r", "m"}),
            R"(GameLicenseRevokeData { license_id: -1, reason: "r", localized_message: "m" })");
}

TEST(GameLicense, CopiesShareNothing) {
  GameLicenseClientProvider provider;
  provider.provider_key = "k";
  const GameLicenseClientConfig original{{provider}};
  GameLicenseClientConfig copy = original;
  // Changing the copy's provider key must leave the original unchanged.
  copy.providers[0].provider_key += "2";
  EXPECT_EQ(original.providers[0].provider_key, "k");
  // The original must also survive a binary round trip unchanged.
  EXPECT_TRUE(decode_ok<GameLicenseClientConfig>(encode_to_bytes(original)) == original);
}

TEST(GameLicense, RandomValuesRoundTrip) {
  test::random_round_trips<GameLicenseRequestData, GameLicenseGrantData, GameLicenseDenialData,
                           GameLicenseHeartbeatData, GameLicenseReleaseData, GameLicenseRevokeData,
                           GameLicenseClientConfig>(14, 200);
}

TEST(GameLicense, JsonTextsInFieldOrder) {
  // JSON keys are the member names in declaration order, and empty strings are still written.
  EXPECT_EQ(to_json_text(GameLicenseRevokeData{5, "x", ""}), R"({"license_id":5,"reason":"x","localized_message":""})");
  EXPECT_EQ(to_json_text(GameLicenseRevokeData{-1, "", ""}), R"({"license_id":-1,"reason":"","localized_message":""})");
  EXPECT_EQ(to_json_text(GameLicenseClientConfig{}), R"({"providers":[]})");
  const GameLicenseClientProvider p{"k", "K", true, "k.exe", "{USERNAME}", "none", false, true, false};
  const std::string provider =
      R"({"provider_key":"k","display_name":"K","enabled":true,"process_name":"k.exe",)"
      R"("launch_args_template":"{USERNAME}","no_license_message":"none","customer_can_open_directly":false,)"
      R"("allow_in_timed_sessions":true,"auto_capture_enabled":false})";
  EXPECT_EQ(to_json_text(GameLicenseClientConfig{{p, p}}), R"({"providers":[)" + provider + "," + provider + "]}");
  // The embedded quote is escaped as \".
  EXPECT_EQ(to_json_text(GameLicenseDenialData{"s", "busy", "Me\"sg", true, ""}),
            R"({"provider_key":"s","reason_code":"busy","localized_message":"Me\"sg",)"
            R"("allow_user_login_fallback":true,"fallback_executable_path":""})");
}

// The grant goes to the shell as JSON and is read back there: the lease token
// and the encrypted credentials travel in it, unlike in the log text form.
TEST(GameLicense, GrantJsonRoundTrip) {
  const std::string text = to_json_text(sample_grant());
  EXPECT_EQ(text,
            R"({"license_id":42,"provider_key":"steam","executable_path":"/g","launch_args_template":"-u {USERNAME}",)"
            R"("store_app_id":null,"launch_uri":"u:","lease_token":"zq9","credentials_ciphertext":"c2VjcmV0",)"
            R"("watch_process_name":"g","suspension_timeout_seconds":60,"heartbeat_interval_seconds":30})");
  // Whitespace after the value, here a newline, is accepted.
  auto back = from_json_text<GameLicenseGrantData>(text + "\n");
  ASSERT_TRUE(back.has_value()) << back.error().describe();
  EXPECT_EQ(*back, sample_grant());

  // The optional keys are absent here, and the key order differs from declaration order. The
  // unknown key "extra" carries a nested value and is skipped.
  const std::string without_optionals =
      R"({"license_id":1,"provider_key":"p","executable_path":"e","launch_args_template":"",)"
      R"("lease_token":"t","credentials_ciphertext":"c","watch_process_name":"w","extra":{"x":[1]},)"
      R"("suspension_timeout_seconds":0,"heartbeat_interval_seconds":15})";
  auto read = from_json_text<GameLicenseGrantData>(without_optionals);
  ASSERT_TRUE(read.has_value()) << read.error().describe();
  EXPECT_FALSE(read->store_app_id.has_value());
  EXPECT_FALSE(read->launch_uri.has_value());
  EXPECT_EQ(read->heartbeat_interval_seconds, 15);
}

TEST(GameLicense, GrantJsonReadErrors) {
  struct Case {
    std::string_view text;
    std::string_view message;
  };
  // Each case gives the exact message: a missing required field, a type mismatch (license_id is
  // read as i64), a duplicate key (rejected rather than last-wins), and a positional array of the
  // wrong length.
  const Case cases[] = {
      {R"({"license_id":1,"provider_key":"p","executable_path":"e","launch_args_template":"",)"
       R"("credentials_ciphertext":"c","watch_process_name":"w","suspension_timeout_seconds":0,)"
       R"("heartbeat_interval_seconds":15})",
       "missing field `lease_token`"},
      {R"({"provider_key":"p"})", "missing field `license_id`"},
      {R"({"license_id":"5"})", "invalid type: string \"5\", expected i64"},
      {R"({"license_id":1,"license_id":2})", "duplicate field `license_id`"},
      {R"([1,"p","e","",null,null,"t","c","w",0])",
       "invalid length 10, expected struct GameLicenseGrantData with 11 elements"},
  };
  for (const auto& c : cases) {
    auto result = from_json_text<GameLicenseGrantData>(c.text);
    ASSERT_FALSE(result.has_value()) << c.text;
    EXPECT_EQ(result.error().describe(), c.message) << c.text;
  }
  // In the array form, fields are positional. The optionals are given as null or as a bare value,
  // with no Some wrapper.
  auto array_form = from_json_text<GameLicenseGrantData>(R"([1,"p","e","",null,"u","t","c","w",0,15])");
  ASSERT_TRUE(array_form.has_value()) << array_form.error().describe();
  EXPECT_EQ(array_form->launch_uri, std::optional<std::string>("u"));
  // A second JSON value after the first is rejected.
  EXPECT_FALSE(from_json_text<GameLicenseGrantData>(to_json_text(sample_grant()) + "{}").has_value());
}

}  // namespace
}  // namespace quorvanta::types::game_license
