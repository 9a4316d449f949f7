// UTF-8 as the Unicode standard defines it: the shortest form only, no
// surrogates (U+D800..U+DFFF), nothing above U+10FFFF. Reading one sequence,
// checking a text, repairing one with U+FFFD and writing a code point: every
// reader and writer of UTF-8 in the program goes through here.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quorvanta::base {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// One sequence read from the start of a text.
struct Utf8Sequence {
  // The code point; U+FFFD when the bytes are not a valid sequence.
  char32_t code = kReplacementCharacter;
  // Bytes taken: the whole sequence, or, when not valid, its maximal invalid
  // prefix (the lead byte and the continuation bytes that could still have
  // completed it; at least 1). 0 only for an empty text.
  std::size_t length = 0;
  bool valid = false;
};

// The sequence at the start of `text`. One cut short by the end of the text
// is not valid.
Utf8Sequence read_utf8(std::string_view text);

// Where the first byte that does not begin a valid sequence is; none when the
// whole text is UTF-8.
std::optional<std::size_t> find_invalid_utf8(std::string_view text);
bool is_valid_utf8(std::string_view text);

// How much of an invalid stretch one U+FFFD stands for.
enum class Utf8Repair {
  maximal_subpart,  // each maximal invalid prefix of a sequence (the standard's recommended practice)
  each_byte,        // each byte that does not begin a valid sequence
};

// `text` appended to `out` with its invalid bytes replaced by U+FFFD.
void append_lossy_utf8(std::string& out, std::string_view text, Utf8Repair repair = Utf8Repair::maximal_subpart);
std::string lossy_utf8(std::string_view text, Utf8Repair repair = Utf8Repair::maximal_subpart);

// Appends the UTF-8 form of `code`; a surrogate or a value above U+10FFFF is
// written as U+FFFD, so the output is always valid.
void append_utf8(std::string& out, char32_t code);

}  // namespace quorvanta::base
