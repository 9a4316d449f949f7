/*
 * Tests the UTF-8 helpers with tables. read_utf8 is tried at each length's edges and on each kind
 * of broken sequence. find_invalid_utf8 and is_valid_utf8 must agree on the first bad offset.
 * lossy_utf8 and append_lossy_utf8 are run in both repair modes. append_utf8 is tried at every
 * length boundary, with a read-back through read_utf8.
 */
#include "quorvanta/base/utf8.hpp"

#include <gtest/gtest.h>

namespace quorvanta::base {
namespace {

using namespace std::string_view_literals;

// The three bytes of U+FFFD, which every repair and every out-of-range write produces.
constexpr std::string_view kFffd = "\xEF\xBF\xBD";

// One sequence at the start of a text: valid ones at each length's edges,
// and each way a sequence can be broken, with how many bytes its maximal
// invalid prefix takes.
TEST(Utf8, ReadsOneSequence) {
  struct Case {
    const char* what;
    std::string_view text;
    bool valid;
    char32_t code;
    std::size_t length;
  };
  // Each broken case's length is its maximal invalid prefix. A lead whose second byte falls
  // outside its narrowed range counts 1. A sequence cut short counts the lead plus the
  // continuations present, as in cut four-byte with 3. A new lead in second position counts 1.
  const Case cases[] = {
      {"empty", "", false, kReplacementCharacter, 0},
      {"NUL", "\0x"sv, true, 0, 1},
      {"ASCII", "A", true, 'A', 1},
      {"smallest two-byte", "\xC2\x80", true, 0x80, 2},
      {"largest two-byte", "\xDF\xBF", true, 0x7FF, 2},
      {"smallest three-byte", "\xE0\xA0\x80", true, 0x800, 3},
      {"last before surrogates", "\xED\x9F\xBF", true, 0xD7FF, 3},
      {"first after surrogates", "\xEE\x80\x80", true, 0xE000, 3},
      {"U+FFFF", "\xEF\xBF\xBF", true, 0xFFFF, 3},
      {"smallest four-byte", "\xF0\x90\x80\x80", true, 0x10000, 4},
      {"U+10FFFF", "\xF4\x8F\xBF\xBF", true, 0x10FFFF, 4},
      {"followed by more", "\xC3\xA9z", true, 0xE9, 2},
      {"lone continuation", "\x80", false, kReplacementCharacter, 1},
      {"overlong two-byte C0", "\xC0\xAF", false, kReplacementCharacter, 1},
      {"overlong two-byte C1", "\xC1\xBF", false, kReplacementCharacter, 1},
      {"overlong three-byte", "\xE0\x9F\xBF", false, kReplacementCharacter, 1},
      {"overlong four-byte", "\xF0\x8F\xBF\xBF", false, kReplacementCharacter, 1},
      {"surrogate D800", "\xED\xA0\x80", false, kReplacementCharacter, 1},
      {"surrogate DFFF", "\xED\xBF\xBF", false, kReplacementCharacter, 1},
      {"above U+10FFFF", "\xF4\x90\x80\x80", false, kReplacementCharacter, 1},
      {"lead F5", "\xF5\x80\x80\x80", false, kReplacementCharacter, 1},
      {"lead FF", "\xFF", false, kReplacementCharacter, 1},
      {"cut two-byte", "\xC3", false, kReplacementCharacter, 1},
      {"cut three-byte", "\xE2\x82", false, kReplacementCharacter, 2},
      {"cut four-byte", "\xF0\x9F\x98", false, kReplacementCharacter, 3},
      {"cut by ASCII", "\xF0\x9F\x98x", false, kReplacementCharacter, 3},
      {"cut by a new lead", "\xE2\xC3\xA9", false, kReplacementCharacter, 1},
  };
  for (const Case& c : cases) {
    const Utf8Sequence read = read_utf8(c.text);
    EXPECT_EQ(read.valid, c.valid) << c.what;
    EXPECT_EQ(read.code, c.code) << c.what;
    EXPECT_EQ(read.length, c.length) << c.what;
  }
}

TEST(Utf8, FindsTheFirstInvalidByte) {
  struct Case {
    std::string_view text;
    std::optional<std::size_t> bad;
  };
  // Offsets point at the lead byte of the bad sequence: in a C3 28 the lead C3 at offset 1 is
  // reported, not the 28 that breaks it.
  const Case cases[] = {
      {"", std::nullopt},
      {"plain", std::nullopt},
      {"Caf\xC3\xA9 \xF0\x9F\x98\x80 \xE2\x82\xAC", std::nullopt},
      {"\0\x7F"sv, std::nullopt},
      {"\xFF", 0},
      {"a\xC3\x28", 1},
      {"ab\xED\xA0\x80", 2},
      {"\xC3\xA9\xC0\x80", 2},
      {"abc\xF0\x9F\x98", 3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(find_invalid_utf8(c.text), c.bad) << testing::PrintToString(c.text);
    // is_valid_utf8 must be the exact negation of finding an offset.
    EXPECT_EQ(is_valid_utf8(c.text), !c.bad) << testing::PrintToString(c.text);
  }
}

// The two repairs differ only in how many U+FFFD a broken sequence becomes.
TEST(Utf8, RepairsWithReplacementCharacters) {
  struct Case {
    const char* what;
    std::string_view text;
    std::string maximal_subpart;
    std::string each_byte;
  };
  const std::string r(kFffd);
  // The modes differ only for cut sequences. Overlong, surrogate and above-U+10FFFF cases give one
  // U+FFFD per byte either way: their second byte already fails, so the lead counts 1 and each
  // following continuation is then read as a lone continuation. The trailing lead byte of the cut
  // process name is a cut two-byte sequence of length 1, so both modes give a single U+FFFD.
  const Case cases[] = {
      {"valid stays", "Caf\xC3\xA9 \xF0\x9F\x98\x80", "Caf\xC3\xA9 \xF0\x9F\x98\x80", "Caf\xC3\xA9 \xF0\x9F\x98\x80"},
      {"empty", "", "", ""},
      {"lone continuation", "a\x80" "b", "a" + r + "b", "a" + r + "b"},
      {"overlong", "\xC0\xAF", r + r, r + r},
      {"surrogate", "\xED\xA0\x80", r + r + r, r + r + r},
      {"above U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r, r + r + r + r},
      {"cut three-byte", "\xE2\x82" "x", r + "x", r + r + "x"},
      {"cut at the end", "ok\xF0\x9F\x98", "ok" + r, "ok" + r + r + r},
      {"a process name cut at 15 bytes", "\xD0\xBF\xD1\x80\xD0\xBE\xD1\x86\xD0\xB5\xD1\x81\xD1\x81\xD0",
       "\xD0\xBF\xD1\x80\xD0\xBE\xD1\x86\xD0\xB5\xD1\x81\xD1\x81" + r,
       "\xD0\xBF\xD1\x80\xD0\xBE\xD1\x86\xD0\xB5\xD1\x81\xD1\x81" + r},
      {"between valid ones", "\xC3\xA9\xFF\xC3\xA9", "\xC3\xA9" + r + "\xC3\xA9", "\xC3\xA9" + r + "\xC3\xA9"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lossy_utf8(c.text), c.maximal_subpart) << c.what;
    EXPECT_EQ(lossy_utf8(c.text, Utf8Repair::each_byte), c.each_byte) << c.what;
    std::string out = "x";
    append_lossy_utf8(out, c.text, Utf8Repair::each_byte);
    EXPECT_EQ(out, "x" + c.each_byte) << c.what;
    // The expected repair must itself pass the validator, so the table cannot hold an invalid
    // result.
    EXPECT_TRUE(is_valid_utf8(c.maximal_subpart)) << c.what;
  }
}

TEST(Utf8, AppendsCodePoints) {
  struct Case {
    char32_t code;
    std::string_view bytes;
  };
  // Cases sit at each length's first and last code point, on both sides of the surrogate block and
  // just past U+10FFFF; 0xFFFFFFFF checks that the largest char32_t is also replaced.
  const Case cases[] = {
      {0, "\0"sv},
      {'A', "A"},
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0xD7FF, "\xED\x9F\xBF"},
      {0xD800, kFffd},  // a surrogate is not a character
      {0xDFFF, kFffd},
      {0xE000, "\xEE\x80\x80"},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x1F600, "\xF0\x9F\x98\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
      {0x110000, kFffd},
      {0xFFFFFFFF, kFffd},
  };
  for (const Case& c : cases) {
    std::string out = "x";
    append_utf8(out, c.code);
    EXPECT_EQ(out, "x" + std::string(c.bytes)) << std::hex << static_cast<std::uint32_t>(c.code);
    // Every code point written reads back as itself.
    if (std::string(c.bytes) != kFffd) {
      // Replacement cases are skipped because they cannot read back as the code point written.
      const Utf8Sequence read = read_utf8(c.bytes);
      // One combined check, so the message names the code point whenever valid, code or length
      // differs.
      EXPECT_TRUE(read.valid && read.code == c.code && read.length == c.bytes.size()) << static_cast<std::uint32_t>(c.code);
    }
  }
}

}  // namespace
}  // namespace quorvanta::base
