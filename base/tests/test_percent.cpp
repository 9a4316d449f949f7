/*
 * Checks percent_encoded against a table. The cases cover empty text, kept letters and digits, a
 * slash kept or escaped depending on also_plain, a multi-byte character as one escape per byte, %
 * itself escaped, and NUL escaped even when named.
 */
#include "quorvanta/base/percent.hpp"

#include <gtest/gtest.h>

namespace quorvanta::base {
namespace {

TEST(Percent, EncodesEverythingButLettersDigitsAndTheNamedCharacters) {
  using namespace std::string_view_literals;
  struct Case {
    std::string_view text;
    std::string_view also_plain;
    std::string_view encoded;
  };
  const Case cases[] = {
      {"", "", ""},
      {"Az09", "", "Az09"},
      {"/a b/c", "/", "/a%20b/c"},
      {"/a b/c", "", "%2Fa%20b%2Fc"},
      {"x;y,z'", "'", "x%3By%2Cz'"},
      {"café", "", "caf%C3%A9"},
      {"%", "", "%25"},
      {"nul\0"sv, "\0"sv, "nul%00"},  // NUL is never plain, even when named
  };
  for (const auto& c : cases) EXPECT_EQ(percent_encoded(c.text, c.also_plain), c.encoded) << c.text;
}

}  // namespace
}  // namespace quorvanta::base
