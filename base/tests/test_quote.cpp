/*
 * Checks each escape rule of the quoting functions against a table. It also confirms that
 * append_quoted_text keeps what the string already holds, giving after a prefix the same quoted
 * form that quoted_text gives alone.
 */
#include "quorvanta/base/quote.hpp"

#include <gtest/gtest.h>

namespace quorvanta::base {
namespace {

TEST(Quote, EscapesQuotesBackslashesAndControls) {
  struct Case {
    std::string_view text;
    std::string_view quoted;
  };
  using namespace std::string_view_literals;
  const Case cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {R"(say "hi")", R"("say \"hi\"")"},
      {R"(C:\dir)", R"("C:\\dir")"},
      {"a\nb\rc\td", R"("a\nb\rc\td")"},
      {"nul\0end"sv, R"("nul\0end")"},
      {"\x01\x1f\x7f", R"("\u{1}\u{1f}\u{7f}")"},
      {"ça", "\"ça\""},  // UTF-8 passes through
  };
  for (const auto& c : cases) {
    EXPECT_EQ(quoted_text(c.text), c.quoted) << c.quoted;
    std::string out = "prefix ";
    append_quoted_text(out, c.text);
    EXPECT_EQ(out, "prefix " + std::string(c.quoted));
  }
}

}  // namespace
}  // namespace quorvanta::base
