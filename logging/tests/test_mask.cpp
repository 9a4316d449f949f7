/*
 * Checks sanitize_log_line, which first repairs invalid UTF-8 and then applies the masking rules.
 * JSON members keep their key and quotes while the value becomes ***; bearer and token words keep
 * the word and replace a following token of six or more characters; the other key rules rewrite
 * the match as key=***; and MAC addresses keep two octets. It also checks that every rule compiles
 * and that to_valid_utf8 and is_valid_utf8 agree.
 */
#include "quorvanta/logging/mask.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quorvanta::logging {
namespace {

// what labels a failure; in is the raw line and out the expected sanitized line.
struct MaskCase {
  const char* what;
  std::string in;
  std::string out;
};

// Every masking rule, the agreed examples, our own text forms, MAC addresses
// and lines that are not valid UTF-8.
TEST(Mask, Table) {
  // Rows worth tracing: an unterminated JSON value is masked to the end of the line, with no
  // closing quote added; a key=value value runs to the first blank, so in "secret=abc,def rest"
  // the comma is masked too; blanks around the separator are dropped and ':' becomes '=', as in
  // "PASSWD = s3cr3t"; no-break and ideographic spaces count as blanks; "nopassword" is masked
  // because the key ends in a secret word, while "xbearer" is not; and a hash key with 15 hex
  // digits stays, one short of the 16 the hash rule needs.
  const MaskCase cases[] = {
      // JSON members: key, colon and quotes stay, the value goes.
      {"json password", R"({"user":"bo","password":"hunter2"})", R"({"user":"bo","password":"***"})"},
      {"json key case", R"({"PassWord" : "hunter2"})", R"({"PassWord" : "***"})"},
      {"json pwd", R"({"pwd":"x"})", R"({"pwd":"***"})"},
      {"json passwd", R"({"passwd":"x"})", R"({"passwd":"***"})"},
      {"json token", R"({"token":"abc"})", R"({"token":"***"})"},
      {"json secret", R"({"secret":"abc"})", R"({"secret":"***"})"},
      {"json api_key", R"({"api_key":"k"})", R"({"api_key":"***"})"},
      {"json api-key", R"({"api-key":"k"})", R"({"api-key":"***"})"},
      {"json apikey", R"({"apikey":"k"})", R"({"apikey":"***"})"},
      {"json authorization", R"({"authorization":"Bearer abcdefgh"})", R"({"authorization":"***"})"},
      {"json auth", R"({"auth":"x"})", R"({"auth":"***"})"},
      {"json bearer", R"({"bearer":"x"})", R"({"bearer":"***"})"},
      {"json cookie", R"({"cookie":"sid=1"})", R"({"cookie":"***"})"},
      {"json session_id", R"({"session_id":"s1"})", R"({"session_id":"***"})"},
      {"json sessionid", R"({"sessionId":"s1"})", R"({"sessionId":"***"})"},
      {"json empty value", R"({"password":""})", R"({"password":"***"})"},
      {"json unterminated", R"({"password":"abc)", R"({"password":"***)"},
      // Escaped quotes must not end the masking early.
      {"json escaped quote", R"({"password":"ab\"cdef"})", R"({"password":"***"})"},
      {"json escaped backslash", R"({"token":"a\\b","x":1})", R"({"token":"***","x":1})"},
      // Keys that end in a secret word.
      {"json plain_password", R"({"plain_password":"hunter 2"})", R"({"plain_password":"***"})"},
      {"json protocol_password", R"({"protocol_password":"vexdarlum"})", R"({"protocol_password":"***"})"},
      {"json lease_token", R"({"lease_token":"t"})", R"({"lease_token":"***"})"},
      {"json accessToken", R"({"accessToken":"t"})", R"({"accessToken":"***"})"},
      // Authorization header: whole rest of the line, then written as key=***.
      {"authorization header", "GET /x Authorization: Basic dXNlcjpwYXNz more", "GET /x Authorization=***"},
      {"authorization lower", "authorization:Bearer abc.def.ghi", "authorization=***"},
      {"authorization next line kept", "authorization: Bearer abcdefgh\nnext line", "authorization=***\nnext line"},
      // bearer / token followed by a token of at least six characters.
      {"bearer", "sent bearer abc.DEF-123_x to server", "sent bearer *** to server"},
      {"Token word", "Token abcdef", "Token ***"},
      {"bearer too short", "bearer abcde", "bearer abcde"},
      {"bearer inside word", "xbearer abcdefgh", "xbearer abcdefgh"},
      // key=value and key: value, up to the first blank.
      {"password=", "password=hunter2 user=bob", "password=*** user=bob"},
      {"pwd:", "pwd: x y", "pwd=*** y"},
      {"passwd", "PASSWD = s3cr3t", "PASSWD=***"},
      {"secret", "client secret=abc,def rest", "client secret=*** rest"},
      {"api key", "API-KEY:abc", "API-KEY=***"},
      {"apikey", "apikey=abc", "apikey=***"},
      {"token=", "token=abc", "token=***"},
      {"bearer=", "bearer=abc", "bearer=***"},
      {"password in word", "nopassword=abc", "nopassword=***"},
      // Hashes and ciphertexts of passwords: 16 or more hex digits.
      {"password_hash", R"(password_hash: "0123456789abcdef0123")", "password_hash=***"},
      {"password_enc upper", "password_enc=0123456789ABCDEF", "password_enc=***"},
      {"password_ciphertext bare", "password_ciphertext 0123456789abcdef0 tail", "password_ciphertext=*** tail"},
      {"password_hash short", "password_hash=0123456789abcde", "password_hash=0123456789abcde"},
      // Sign-in codes.
      {"qr_token", "qr_token=abc123 next", "qr_token=*** next"},
      {"device_code", "device_code: XYZ", "device_code=***"},
      {"poll_token", "poll_token=p", "poll_token=***"},
      {"user_code", "user_code=ABCD-EFGH", "user_code=***"},
      {"verification_uri", "verification_uri=https://x/y?z=1", "verification_uri=***"},
      {"verification_url", "Verification_URL: http://a", "Verification_URL=***"},
      // Our own record text forms and named log fields.
      {"text form plain_password", R"(Member { id: 5, plain_password: "hunter 2", name: "bo" })",
       R"(Member { id: 5, plain_password=***, name: "bo" })"},
      {"text form password", R"(LoginRequest { password: "abc def" })", R"(LoginRequest { password=*** })"},
      {"text form protocol_password", R"(ClientConfig { protocol_password: "vexdarlum", auto_discover: true })",
       R"(ClientConfig { protocol_password=***, auto_discover: true })"},
      {"text form optional", R"(X { protocol_password: Some("a b"), y: 1 })", R"(X { protocol_password=***, y: 1 })"},
      // (The key=value rule then takes the comma after "***" as part of the value.)
      {"text form escaped quote", R"(X { password: "a\" b", y: 1 })", R"(X { password=*** y: 1 })"},
      {"text form stars", R"(Member { plain_password: "***" })", R"(Member { plain_password=*** })"},
      {"named field", "login accepted member=bo protocol_password=vexdarlum", "login accepted member=bo protocol_password=***"},
      {"accessToken field", "accessToken: abc", "accessToken=***"},
      {"no-break space", "password:\xC2\xA0hunter2 next", "password=*** next"},
      {"ideographic space", "token\xE3\x80\x80=\xE3\x80\x80secret1 next", "token=*** next"},
      // MAC addresses keep their first two octets, always written with ":".
      {"mac dashes", "mac AA-BB-CC-DD-EE-FF up", "mac AA:BB:**:**:**:** up"},
      {"mac colons", "aa:bb:cc:dd:ee:ff", "aa:bb:**:**:**:**"},
      {"mac mixed", "Aa:bB-cC:dd-EE:ff,", "Aa:bB:**:**:**:**,"},
      {"two macs", "00:11:22:33:44:55 and 66-77-88-99-aa-bb", "00:11:**:**:**:** and 66:77:**:**:**:**"},
      {"mac inside word", "x00:11:22:33:44:55", "x00:11:22:33:44:55"},
      {"five octets", "00:11:22:33:44", "00:11:22:33:44"},
      // Lines without secrets stay as they are.
      {"plain", "2025-03-04T05:06:07.123456Z  INFO engine: seat=12 status=ok", "2025-03-04T05:06:07.123456Z  INFO engine: seat=12 status=ok"},
      {"empty", "", ""},
      {"utf8 kept", "Müşteri oturumu açıldı — ünlü", "Müşteri oturumu açıldı — ünlü"},
      // Not valid UTF-8: repaired to U+FFFD, then masked like any other line.
      {"bad byte in value", "password=ab\xFF" "cd more", "password=*** more"},
      {"bad byte in json value", "{\"password\":\"ab\xFF\xFE" "cd\"}", R"({"password":"***"})"},
      {"bad byte before bearer", "\xFF bearer abcdefgh", "\xEF\xBF\xBD bearer ***"},
      {"truncated sequence before mac", "\xE2\x82 aa:bb:cc:dd:ee:ff", "\xEF\xBF\xBD aa:bb:**:**:**:**"},
  };
  // Every row must come out of sanitize_log_line exactly as out, including the unchanged lines.
  for (const auto& c : cases) {
    EXPECT_EQ(sanitize_log_line(c.in), c.out) << c.what;
  }
}

TEST(Mask, EveryRuleCompiles) {
  // The two counts must match, so each rule built; the table holds nine rules, and adding or
  // removing one means changing the nine below.
  EXPECT_EQ(compiled_mask_rule_count(), mask_rule_count());
  EXPECT_EQ(mask_rule_count(), 9U);
}

TEST(Mask, Utf8Repair) {
  // A cut sequence becomes one replacement, whether two or three bytes long, but an overlong pair,
  // a surrogate and a value above U+10FFFF give one replacement per byte: two, three and four.
  const MaskCase cases[] = {
      {"valid", "a\xC3\xA9\xF0\x9F\x98\x80", "a\xC3\xA9\xF0\x9F\x98\x80"},
      {"lone continuation", "a\x80" "b", "a\xEF\xBF\xBD" "b"},
      {"cut two-byte", "a\xC3", "a\xEF\xBF\xBD"},
      {"cut three-byte is one replacement", "\xE2\x82" "x", "\xEF\xBF\xBDx"},
      {"overlong", "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"surrogate", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_valid_utf8(c.in), c.out) << c.what;
    // is_valid_utf8 must hold exactly for the rows that to_valid_utf8 leaves unchanged, which here
    // is only the first.
    EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out) << c.what;
  }
}

}  // namespace
}  // namespace quorvanta::logging
