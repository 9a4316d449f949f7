/*
 * Pins down the byte and JSON forms of the session records. LoginData and SessionInfo are built
 * field by field, compared with annotated golden bytes, and decoded back to equal values. The
 * login test also checks that trailing bytes are left unread and that one bad or missing byte
 * fails the whole record. Further tests fix the enumeration tags and their last valid values, the
 * JSON of a session, and the masking of passwords and card UIDs in text form.
 */
#include <gtest/gtest.h>

#include "quorvanta/types/client_server/session.hpp"
#include "quorvanta/types/codec.hpp"
#include "quorvanta/types/json/write.hpp"
#include "quorvanta/types/text_form.hpp"
#include "record_testing.hpp"

namespace quorvanta::types::client_server {
namespace {

using test::decode_err;

// A member login without member record, session id or payment method.
const Bytes kLoginBytes{
    0xFB, 0x10, 0x0E,                    // total_seconds 3600
    0x01,                                // user_type Member
    0x03, 'a', 'l', 'i',                 // username
    0x00,                                // member: absent
    0x00,                                // session_id: absent
    0x01,                                // payment_type PostPaid
    0x00,                                // payment_method: absent
    0xFB, 0xA0, 0x0F,                    // hour_price 2000 (zigzag 4000)
    0xFB, 0xE8, 0x03,                    // min_price 500 (zigzag 1000)
    0x00,                                // rounding 0
    0x02,                                // fraction_digits
    0x01, 0xFC, 0x00, 0xF1, 0x53, 0x65,  // start_time 1700000000
    0x00,                                // used_seconds
    0x01, '0',                           // rx
    0x01, '0',                           // tx
    0x00,                                // relogin false
    0x01,                                // net_amount -1
    0x02,                                // computed_amount 1
    0x00,                                // charged_amount_override: absent
    0x00,                                // charged_override_note: absent
    0x03, 'T', 'R', 'Y',                 // currency
};

// Sets only the fields that differ from their defaults. member, session_id and payment_method stay
// absent, and used_seconds, rounding and relogin stay zero or false, matching kLoginBytes.
LoginData login_example() {
  LoginData login;
  login.total_seconds = 3600;
  login.user_type = UserType::Member;
  login.username = "ali";
  login.payment_type = PaymentType::PostPaid;
  login.hour_price = 2000;
  login.min_price = 500;
  login.fraction_digits = 2;
  login.start_time = 1700000000;
  login.rx = "0";
  login.tx = "0";
  // Signed amounts are zigzag coded, so -1 becomes 0x01 and 1 becomes 0x02 in kLoginBytes.
  login.net_amount = -1;
  login.computed_amount = 1;
  login.currency = "TRY";
  return login;
}

// A session whose currency has two decimal places.
const Bytes kSessionBytes{
    0x02, 'a', 'a',                         // mac_address
    0x01, 0x02, 's', '1',                   // session_id
    0x00, 0x00,                             // start_time, active_from: absent
    0x01, 0x05,                             // last_ping 5
    0x3C, 0x00, 0x00,                       // used 60, remaining 0, total 0
    0x01,                                   // status Online
    0x00,                                   // user_type Guest
    0x00,                                   // member: absent
    0x00,                                   // payment_type PrePaid
    0x01, 0x04, 'c', 'a', 's', 'h',         // payment_method
    0xFB, 0xF3, 0x01,                       // net_amount -250 (zigzag 499)
    0x03, 'E', 'U', 'R',                    // currency
    0x02,                                   // fraction_digits
    0x02, '1', '0', 0x02, '2', '0',         // rx, tx
    0x00, 0x00,                             // last_rx, last_tx
    0x03, 'p', 'c', '1',                    // hostname
    0x00,                                   // ip
};

// Matches kSessionBytes. user_type and payment_type keep their defaults Guest and PrePaid (tag 0),
// and last_rx, last_tx and ip stay empty.
SessionInfo session_example() {
  SessionInfo s;
  s.mac_address = "aa";
  s.session_id = "s1";
  s.last_ping = 5;
  s.used_seconds = 60;
  s.status = ClientStatus::Online;
  s.payment_method = "cash";
  s.net_amount = -250;
  s.currency = "EUR";
  s.fraction_digits = 2;
  s.rx = "10";
  s.tx = "20";
  s.hostname = "pc1";
  return s;
}

TEST(SessionRecords, GoldenLoginData) {
  EXPECT_EQ(encode_to_bytes(login_example()), kLoginBytes);
  Bytes with_trailing = kLoginBytes;
  // Two extra bytes follow the record. Decoding must ignore them and report consumed as the golden
  // size alone.
  with_trailing.insert(with_trailing.end(), {0xDE, 0xAD});
  auto decoded = decode_from_bytes<LoginData>(with_trailing);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->value, login_example());
  EXPECT_EQ(decoded->consumed, kLoginBytes.size());
}

TEST(SessionRecords, LoginDataFailsAsAWhole) {
  Bytes bad_relogin = kLoginBytes;
  // Counting back from the end: four currency bytes, two absent overrides, computed_amount and
  // net_amount take eight, so size - 9 is relogin. 2 is not a valid bool.
  bad_relogin[bad_relogin.size() - 9] = 0x02;  // relogin
  EXPECT_EQ(decode_err<LoginData>(bad_relogin), DecodeError::invalid_bool(2));
  Bytes cut = kLoginBytes;
  // Removing the final 'Y' leaves a currency that announces three bytes but has two, one short.
  cut.pop_back();
  EXPECT_EQ(decode_err<LoginData>(cut), DecodeError::unexpected_end(1));
}

TEST(SessionRecords, GoldenSessionInfo) {
  // The session is checked both ways: it must encode to kSessionBytes and decode back to an equal
  // value.
  EXPECT_EQ(encode_to_bytes(session_example()), kSessionBytes);
  auto decoded = decode_from_bytes<SessionInfo>(kSessionBytes);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->value, session_example());
}

TEST(SessionRecords, EnumerationBytes) {
  // None is the highest ClientStatus tag, 10, so 11 is the first tag refused. The next two checks
  // show that UserType ends at 5 and PaymentType at 2.
  EXPECT_EQ(encode_to_bytes(ClientStatus::None), (Bytes{0x0A}));
  EXPECT_EQ(decode_err<ClientStatus>({0x0B}), DecodeError::unexpected_variant("ClientStatus", 10, 11));
  EXPECT_EQ(decode_err<UserType>({0x06}), DecodeError::unexpected_variant("UserType", 5, 6));
  EXPECT_EQ(decode_err<PaymentType>({0x03}), DecodeError::unexpected_variant("PaymentType", 2, 3));
  // Plain signed integers use the same zigzag form, -1 becoming 0x01.
  EXPECT_EQ(encode_to_bytes(std::int64_t{-1}), (Bytes{0x01}));
  // In bytes a card UID is an ordinary length-prefixed string, eight characters here. Only the
  // text form hides it.
  EXPECT_EQ(encode_to_bytes(CardLoginData{"04A32B1C"}), (Bytes{0x08, '0', '4', 'A', '3', '2', 'B', '1', 'C'}));
  EXPECT_EQ(encode_to_bytes(SwitchClientData{"pc1", "pc2"}), (Bytes{0x03, 'p', 'c', '1', 0x03, 'p', 'c', '2'}));
}

TEST(SessionRecords, SessionJson) {
  SessionInfo s = session_example();
  s.session_id.reset();
  s.payment_method.reset();
  s.status = ClientStatus::PreLogin;
  // Every field is written in declaration order. Empty optionals become null rather than being
  // dropped, and enumerations are written by name.
  EXPECT_EQ(to_json_text(s),
            R"({"mac_address":"aa","session_id":null,"start_time":null,"active_from":null,"last_ping":5,)"
            R"("used_seconds":60,"remaining_seconds":0,"total_seconds":0,"status":"PreLogin","user_type":"Guest",)"
            R"("member":null,"payment_type":"PrePaid","payment_method":null,"net_amount":-250,"currency":"EUR",)"
            R"("fraction_digits":2,"rx":"10","tx":"20","last_rx":"","last_tx":"","hostname":"pc1","ip":""})");
  // An empty optional at the top level also writes null.
  EXPECT_EQ(to_json_text(std::optional<SessionInfo>{}), "null");
  EXPECT_EQ(to_json_text(UserType::Cashier), R"("Cashier")");
  EXPECT_EQ(to_json_text(PaymentType::PostPaid), R"("PostPaid")");
}

TEST(SessionRecords, PasswordsAndCardUidsNeverInTextForm) {
  const std::string login = to_text_form(UserLoginData{"ali", "hunter2"});
  EXPECT_EQ(login, R"(UserLoginData { username: "ali", password: "***" })");
  EXPECT_EQ(to_text_form(LoginRequestData{"ali", "hunter2"}).find("hunter2"), std::string::npos);
  EXPECT_EQ(to_text_form(CardLoginData{"04A32B1C"}), R"(CardLoginData { uid: "***" })");
  LoginData with_member = login_example();
  // emplace creates a default member record, so only its plain password is set. That password must
  // not leak through the nested text form.
  with_member.member.emplace().plain_password = "s3cret";
  EXPECT_EQ(to_text_form(with_member).find("s3cret"), std::string::npos);
}

}  // namespace
}  // namespace quorvanta::types::client_server
