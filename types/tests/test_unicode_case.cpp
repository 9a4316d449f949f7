#include <gtest/gtest.h>

#include "quorvanta/types/unicode_case.hpp"

namespace quorvanta::types {
namespace {

TEST(UnicodeCase, LowerCasesEveryScriptTheSameWayEverywhere) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"", ""},
      {"TR-tr", "tr-tr"},
      {"ÇAĞDAŞ", "çağdaş"},
      {"I", "i"},                 // never the Turkish dotless i
      {"\xC4\xB0", "i\xCC\x87"},  // U+0130 -> i + combining dot above
      {"ΑΒΓ Ψ", "αβγ ψ"},
      {"ДОМ", "дом"},
      {"already lower 123", "already lower 123"},
      {"bad\xFF"
       "BYTE",
       "bad\xFF"
       "byte"},  // stray bytes stay
  };
  for (const auto& c : cases) EXPECT_EQ(unicode_lowercase(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace quorvanta::types
