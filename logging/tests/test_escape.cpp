/*
 * Checks that escape_log_text turns control characters, C1 controls and bytes that are not UTF-8
 * into visible escape text while keeping plain and multi-byte text as it is, that needs_log_escape
 * agrees with it, and that safe_log_line masks a secret even when a control character splits it.
 */
#include "quorvanta/logging/escape.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quorvanta::logging {
namespace {

// One table row: what labels a failure, in is the raw text and out the expected result; rows where
// in equals out must pass through unchanged.
struct EscapeCase {
  const char* what;
  std::string in;
  std::string out;
};

TEST(EscapeLogText, Table) {
  using namespace std::string_literals;
  // The nul row builds its input with the s suffix so the string keeps its zero byte and the b
  // after it; a plain literal would end at the zero.
  const EscapeCase cases[] = {
      {"line feed", "a\nb", R"(a\nb)"},
      {"carriage return", "a\rb", R"(a\rb)"},
      {"tab", "a\tb", R"(a\tb)"},
      {"escape", "\x1b[31mred", R"(\x1b[31mred)"},
      {"delete", "a\x7f", R"(a\x7f)"},
      {"nul", "a\0b"s, R"(a\x00b)"},
      {"other C0", "\x01\x08\x0b\x0c\x1f", R"(\x01\x08\x0b\x0c\x1f)"},
      {"C1 control (CSI)", "a\xC2\x9B" "2J", R"(a\u{9b}2J)"},
      {"C1 next line", "a\xC2\x85" "b", R"(a\u{85}b)"},
      {"byte that is not UTF-8", "a\xFF" "b", R"(a\xffb)"},
      {"cut sequence at the end", "a\xE2\x82", R"(a\xe2\x82)"},
      // Kept as they are.
      {"plain", "seat 12 ok", "seat 12 ok"},
      {"backslash and quote", R"(C:\x\n "q")", R"(C:\x\n "q")"},
      {"UTF-8 text", "\xC3\xA9\xC2\xA0\xE2\x82\xAC\xF0\x9F\x98\x80 \xC2\xA0", "\xC3\xA9\xC2\xA0\xE2\x82\xAC\xF0\x9F\x98\x80 \xC2\xA0"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(escape_log_text(c.in), c.out) << c.what;
    // needs_log_escape must be true exactly when escaping changes the text, so the unchanged rows
    // (plain, backslash, UTF-8, empty) check that it returns false.
    EXPECT_EQ(needs_log_escape(c.in), c.in != c.out) << c.what;
  }
}

// Masking and escaping together: a secret split by a control character stays
// masked, whichever pattern would have caught it whole.
TEST(SafeLogLine, SecretSplitByAControlStaysMasked) {
  const EscapeCase cases[] = {
      {"key=value split by a line feed", "login password=hun\nter2 done", "login password=*** done"},
      {"split by a carriage return", "password=hun\rter2", "password=***"},
      {"json value split by a line feed", "{\"password\":\"hun\nter2\"} next", R"({"password":"***"} next)"},
      {"authorization header over two lines", "authorization: Basic dXNl\ncjpwYXNz",
       "authorization=***"},
      {"nothing secret", "a\nb", R"(a\nb)"},
  };
  for (const auto& c : cases) {
    const std::string line = safe_log_line(c.in);
    EXPECT_EQ(line, c.out) << c.what;
    // The result must already be fully escaped, so asking needs_log_escape about it again must
    // give false.
    EXPECT_FALSE(needs_log_escape(line)) << c.what;
  }
}

}  // namespace
}  // namespace quorvanta::logging
