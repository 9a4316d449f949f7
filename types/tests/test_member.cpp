/*
 * Tests the general Member record's byte encoding, its JSON and text forms, the sign-in result and
 * poll-status records, and card UID normalization and length checks. Each byte test compares
 * against a hand-written golden buffer and then decodes it back to the same value. The text-form
 * tests check that secret fields and QR payloads print as "***" and never in clear.
 */
#include <gtest/gtest.h>

#include <clocale>

#include "quorvanta/types/codec.hpp"
#include "quorvanta/types/general/member.hpp"
#include "quorvanta/types/json/value.hpp"
#include "quorvanta/types/member_cards/card_uid.hpp"
#include "quorvanta/types/oauth/member_sign_in.hpp"
#include "quorvanta/types/text_form.hpp"

namespace quorvanta::types {
namespace {

using general::Member;

// Only these fields differ from their defaults, so every other field shows up in the golden bytes
// as a single zero byte, an absent option or an empty text. The value -1 tests signed zigzag
// encoding, and the values 300 and 10000 are too large for one byte, so they take the 0xFB form.
Member member_example() {
  Member m;
  m.username = "u";
  m.plain_password = "p";
  m.active = true;
  m.created_at = -1;
  m.can_login = true;
  m.max_connection = 300;
  m.member_discount_bps = 10000;
  return m;
}

TEST(MemberRecords, GoldenMember) {
  // Integers from 251 up are written as the marker 0xFB followed by two little-endian bytes, so
  // 300 = 0x012C becomes FB 2C 01. A signed value is zigzagged first, so -1 becomes 1 and 10000
  // becomes 20000 = 0x4E20.
  const Bytes want{
      0x00,                    // id: absent
      0x01, 'u',               // username
      0x01, 'p',               // plain_password
      0x00, 0x00,              // display_name, email
      0x00,                    // avatar_url: absent
      0x00,                    // mobile
      0x01,                    // active
      0x00, 0x00,              // tier, memo
      0x01, 0x01,              // created_at -1
      0x00,                    // updated_at: absent
      0x01,                    // can_login
      0xFB, 0x2C, 0x01,        // max_connection 300
      0x00, 0x00,              // cashier_id, last_seen: absent
      0x00,                    // gender
      0xFB, 0x20, 0x4E,        // member_discount_bps 10000 (zigzag 20000)
      0x00,                    // manual_tier_code: absent
  };
  EXPECT_EQ(encode_to_bytes(member_example()), want);
  EXPECT_EQ(decode_from_bytes<Member>(want)->value, member_example());
  EXPECT_EQ(encode_to_bytes(std::optional<Member>{}), (Bytes{0x00}));
  Bytes tagged{0x01};
  tagged.insert(tagged.end(), want.begin(), want.end());
  EXPECT_EQ(encode_to_bytes(std::optional<Member>{member_example()}), tagged);
}

// Member written directly as JSON keeps declaration order, prints absent options as null and keeps
// empty texts as "".
TEST(MemberRecords, JsonWritesEveryKeyInOrder) {
  EXPECT_EQ(to_json_text(member_example()),
            R"({"id":null,"username":"u","plain_password":"p","display_name":"","email":"","avatar_url":null,)"
            R"("mobile":"","active":true,"tier":"","memo":"","created_at":-1,"updated_at":null,"can_login":true,)"
            R"("max_connection":300,"cashier_id":null,"last_seen":null,"gender":"","member_discount_bps":10000,)"
            R"("manual_tier_code":null})");
}

TEST(MemberRecords, PasswordNeverInTextForm) {
  Member m = member_example();
  m.plain_password = "hunter2";
  const std::string text = to_text_form(m);
  EXPECT_EQ(text.find("hunter2"), std::string::npos);
  // The secret field keeps its name in the text form, but its value is replaced by a quoted "***".
  EXPECT_NE(text.find("plain_password: \"***\""), std::string::npos);
}

TEST(MemberSignIn, ResultsBuiltAsValuesHaveSortedKeys) {
  // Results built with to_json_value first come out with keys sorted in ascending order, for
  // example expires_in, poll_token, qr_payload, not in declaration order.
  EXPECT_EQ(to_json_text(to_json_value(oauth::MemberQrStartResult{"t", "q", 120})),
            R"({"expires_in":120,"poll_token":"t","qr_payload":"q"})");
  EXPECT_EQ(to_json_text(to_json_value(oauth::MemberClaimStartResult{"c", "q", 60})),
            R"({"code":"c","expires_in":60,"qr_payload":"q"})");
}

TEST(MemberSignIn, PollStatus) {
  using oauth::MemberQrPollStatus;
  // A variant with a payload is written as an object with one key, and unit variants are bare
  // strings.
  EXPECT_EQ(to_json_text(MemberQrPollStatus{MemberQrPollStatus::Error{"late"}}), R"({"Error":"late"})");
  EXPECT_EQ(to_json_text(MemberQrPollStatus{MemberQrPollStatus::Waiting{}}), R"("Waiting")");
  EXPECT_EQ(to_json_text(to_json_value(MemberQrPollStatus{MemberQrPollStatus::Approved{}})), R"("Approved")");
  // Error is variant tag 2, followed by the string's length (1) and then its byte.
  EXPECT_EQ(encode_to_bytes(MemberQrPollStatus{MemberQrPollStatus::Error{"x"}}), (Bytes{0x02, 0x01, 'x'}));
  auto refused = decode_from_bytes<MemberQrPollStatus>(Bytes{0x04});
  ASSERT_FALSE(refused);
  // Tag 4 is one past the last accepted tag, 3, and the error carries both numbers.
  EXPECT_EQ(refused.error(), DecodeError::unexpected_variant("MemberQrPollStatus", 3, 4));
  // A record with no fields encodes to nothing, and its text form is just its type name.
  EXPECT_EQ(encode_to_bytes(oauth::MemberQrStartData{}), Bytes{});
  EXPECT_EQ(encode_to_bytes(oauth::MemberQrPollData{"tok"}), (Bytes{0x03, 't', 'o', 'k'}));
  EXPECT_EQ(to_text_form(oauth::MemberQrStartData{}), "MemberQrStartData");
}

TEST(MemberSignIn, TokensNeverInTextForm) {
  EXPECT_EQ(to_text_form(oauth::MemberQrPollData{"tok123"}), R"(MemberQrPollData { poll_token: "***" })");
  EXPECT_EQ(to_text_form(oauth::MemberQrStartResult{"tok123", "q", 1}).find("tok123"), std::string::npos);
  EXPECT_EQ(to_text_form(oauth::MemberClaimStartResult{"code9", "q", 1}).find("code9"), std::string::npos);
  // The QR payloads may carry a sign-in token of their own.
  EXPECT_EQ(to_text_form(oauth::MemberQrStartResult{"t", "https://cafe.example/qr?token=qr-tok-5", 1}),
            R"(MemberQrStartResult { poll_token: "***", qr_payload: "***", expires_in: 1 })");
  EXPECT_EQ(to_text_form(oauth::MemberClaimStartResult{"c", "https://cafe.example/claim?token=claim-tok-7", 1}),
            R"(MemberClaimStartResult { code: "***", qr_payload: "***", expires_in: 1 })");
}

TEST(MemberCards, Normalize) {
  using member_cards::normalize_card_uid;
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  // The literal is split after \xA9 because a hex escape would otherwise swallow the following hex
  // digits "12". Non-ASCII bytes are dropped, and only ASCII letters are upper-cased.
  const Case cases[] = {
      {"04:a3:2b:1c", "04A32B1C"},
      {" 04-A3 2b\t1C\n", "04A32B1C"},
      {"caf\xC3\xA9" "12", "CAF12"},   // é is dropped, not upper-cased
      {"\xC4\xB1i", "I"},              // dotless ı dropped; ASCII i upper-cased
      {"::--", ""},
      {"", ""},
  };
  // Streaming c.in labels whichever case fails.
  for (const auto& c : cases) EXPECT_EQ(normalize_card_uid(c.in), c.out) << c.in;
}

// The current locale name is copied into a std::string because the next setlocale call may
// overwrite the buffer it points to. The old locale is restored before the assertion, so a failure
// does not leave the Turkish locale set. If tr_TR.UTF-8 is not installed, the call fails and the
// check runs under the current locale.
TEST(MemberCards, NormalizeIgnoresTheLocale) {
  const char* previous = std::setlocale(LC_ALL, nullptr);
  const std::string saved = previous ? previous : "C";
  std::setlocale(LC_ALL, "tr_TR.UTF-8");
  const std::string normalized = member_cards::normalize_card_uid("abcdefghij");
  std::setlocale(LC_ALL, saved.c_str());
  EXPECT_EQ(normalized, "ABCDEFGHIJ");
}

TEST(MemberCards, Plausible) {
  using member_cards::is_plausible_card_uid;
  // Accepted lengths run from 8 to 32 inclusive. The empty string is refused.
  EXPECT_FALSE(is_plausible_card_uid(std::string(7, 'A')));
  EXPECT_TRUE(is_plausible_card_uid(std::string(8, 'A')));
  EXPECT_TRUE(is_plausible_card_uid(std::string(32, 'A')));
  EXPECT_FALSE(is_plausible_card_uid(std::string(33, 'A')));
  EXPECT_FALSE(is_plausible_card_uid(""));
  // Counted in characters: seven two-byte letters are not eight.
  std::string accented;
  // This builds 14 bytes but only 7 characters, so the string is still one character short of the
  // minimum.
  for (int i = 0; i < 7; ++i) accented += "\xC3\xA9";
  EXPECT_FALSE(is_plausible_card_uid(accented));
  EXPECT_TRUE(is_plausible_card_uid(accented + "A"));
}

}  // namespace
}  // namespace quorvanta::types
