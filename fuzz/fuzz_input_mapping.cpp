// The mapping of a remote operator's input: key texts, wheel deltas and
// display fractions. The first byte picks the function; the properties are
// checked against a small model written here rather than against the code
// under test.
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "fuzz_check.hpp"
#include "quorvanta/remote/input_mapping.hpp"

namespace {

using quorvanta::platform::KeyInput;
using quorvanta::platform::NamedKey;
using quorvanta::remote::key_of;
using quorvanta::remote::scale_coordinate;
using quorvanta::remote::wheel_notches;

// Pairs a key's text with the NamedKey that key_of must return for it; check_key looks texts up
// here by exact, case-sensitive match.
struct Named {
  std::string_view text;
  NamedKey key;
};
// Any text that is not exactly one of these twelve is checked instead as a single character or as
// a refusal.
constexpr std::array<Named, 12> kNames = {{
    {"Enter", NamedKey::Return},
    {"Shift", NamedKey::Shift},
    {"Escape", NamedKey::Escape},
    {"ArrowUp", NamedKey::Up},
    {"ArrowDown", NamedKey::Down},
    {"ArrowLeft", NamedKey::Left},
    {"ArrowRight", NamedKey::Right},
    {"Control", NamedKey::Control},
    {"Backspace", NamedKey::Backspace},
    {"Meta", NamedKey::Meta},
    {"Tab", NamedKey::Tab},
    {"Alt", NamedKey::Alt},
}};

// True for values up to 0x10FFFF outside the surrogate range 0xD800..0xDFFF; for example 0xD800
// gives false and 0x10FFFF gives true.
bool is_scalar(std::uint32_t c) {
  return c <= 0x10ffff && (c < 0xd800 || c > 0xdfff);
}

// The shortest UTF-8 form of any value up to 21 bits, surrogates included.
std::string encode(std::uint32_t c) {
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xc0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3f));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xe0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (c & 0x3f));
  } else {
    // Example: 0x1F600 gives the bytes F0 9F 98 80.
    out += static_cast<char>(0xf0 | ((c >> 18) & 0x07));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (c & 0x3f));
  }
  return out;
}

// The value a text of one to four bytes would carry if it were one UTF-8
// sequence of its own length, validity unchecked.
std::uint32_t loose_decode(std::string_view text) {
  // Indexed by the text's length, so a two-byte text keeps five lead bits and a four-byte text
  // keeps three; the caller must keep the size within 1..4. Example: C3 A9 gives (0x03 << 6) |
  // 0x29 = 0xE9.
  static constexpr std::uint32_t kLeadBits[] = {0, 0x7f, 0x1f, 0x0f, 0x07};
  std::uint32_t value = static_cast<unsigned char>(text[0]) & kLeadBits[text.size()];
  for (std::size_t i = 1; i < text.size(); ++i) value = (value << 6) | (static_cast<unsigned char>(text[i]) & 0x3fU);
  return value;
}

// Checks the three outcomes of key_of: a listed name, one accepted character, or a refusal.
void check_key(std::string_view text) {
  const std::optional<KeyInput> key = key_of(text);
  const Named* named = nullptr;
  for (const Named& n : kNames) {
    if (n.text == text) named = &n;
  }
  if (named != nullptr) {
    QV_FUZZ_CHECK(key && std::holds_alternative<NamedKey>(*key) && std::get<NamedKey>(*key) == named->key);
    return;
  }
  // An accepted non-name must be a scalar value whose shortest encoding is the text itself, so an
  // overlong form such as C0 80 may not be taken.
  if (key) {
    // Not a name, so one character, spelt exactly as its shortest form.
    QV_FUZZ_CHECK(std::holds_alternative<char32_t>(*key));
    const auto c = static_cast<std::uint32_t>(std::get<char32_t>(*key));
    QV_FUZZ_CHECK(is_scalar(c));
    QV_FUZZ_CHECK(encode(c) == text);
    return;
  }
  // Refused: the text must not be the one form of a character.
  if (!text.empty() && text.size() <= 4) {
    const std::uint32_t c = loose_decode(text);
    QV_FUZZ_CHECK(!(is_scalar(c) && encode(c) == text));
  }
}

// Masking to 21 bits keeps every value within encode's four-byte branch. Example: raw 0x20D800
// becomes 0xD800, a surrogate, which must be refused.
void check_code_point(std::uint32_t raw) {
  const std::uint32_t c = raw & 0x1fffff;
  const std::optional<KeyInput> key = key_of(encode(c));
  if (is_scalar(c)) {
    QV_FUZZ_CHECK(key && std::holds_alternative<char32_t>(*key) &&
                  static_cast<std::uint32_t>(std::get<char32_t>(*key)) == c);
  } else {
    QV_FUZZ_CHECK(!key);  // surrogates and values beyond U+10FFFF
  }
}

// Both values are widened to 64 bits so that negating INT32_MIN cannot overflow.
void check_wheel(std::int32_t delta) {
  const std::int32_t notches = wheel_notches(delta);
  const std::int64_t d = delta;
  const std::int64_t n = notches;
  if (d == 0) {
    QV_FUZZ_CHECK(n == 0);
    return;
  }
  const std::int64_t magnitude = d < 0 ? -d : d;
  const std::int64_t count = n < 0 ? -n : n;
  QV_FUZZ_CHECK((d < 0) == (n < 0));
  QV_FUZZ_CHECK(count >= 1);
  // A nonzero delta smaller than one 120-unit notch still counts as one; larger ones round down.
  // Example: 50 gives 1, 250 gives 2 (240 <= 250 < 360), and -130 gives -1.
  QV_FUZZ_CHECK(count == 1 || count * 120 <= magnitude);
  QV_FUZZ_CHECK(magnitude < (count + 1) * 120);
  // The bound is 2147483647 / 120 + 1 = 17895698.
  QV_FUZZ_CHECK(count <= std::int64_t{std::numeric_limits<std::int32_t>::max()} / 120 + 1);
}

void check_scale(float fraction, std::uint32_t extent) {
  const std::int32_t x = scale_coordinate(fraction, extent);
  // The result is an int32_t, so an extent above INT32_MAX is capped there.
  const std::int64_t top = std::min<std::int64_t>(extent, std::numeric_limits<std::int32_t>::max());
  QV_FUZZ_CHECK(x >= 0 && x <= top);
  // NaN is tested first: every comparison with NaN is false, so it would otherwise reach the
  // rounding branch.
  if (std::isnan(fraction) || fraction <= 0.0F) {
    QV_FUZZ_CHECK(x == 0);
  } else if (fraction >= 1.0F) {
    QV_FUZZ_CHECK(x == top);
  } else if (top == extent) {
    const double exact = static_cast<double>(fraction) * static_cast<double>(extent);
    QV_FUZZ_CHECK(std::fabs(static_cast<double>(x) - exact) <= 0.5);
  }
}

// Little-endian: the bytes 01 02 03 04 give 0x04030201.
std::uint32_t le32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

}  // namespace

// The first byte modulo 4 picks the check. The code-point and wheel checks need four more bytes
// and the scale check needs eight; shorter inputs check nothing.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t* rest = data + 1;
  const std::size_t left = size - 1;
  switch (data[0] % 4) {
    case 0: check_key(std::string_view(reinterpret_cast<const char*>(rest), left)); break;
    case 1:
      if (left >= 4) check_code_point(le32(rest));
      break;
    case 2:
      if (left >= 4) check_wheel(static_cast<std::int32_t>(le32(rest)));
      break;
    default:
      if (left >= 8) {
        float fraction = 0;
        const std::uint32_t bits = le32(rest);
        // Copying the bits lets every pattern, NaNs and infinities included, reach check_scale as
        // a float.
        std::memcpy(&fraction, &bits, sizeof fraction);
        check_scale(fraction, le32(rest + 4));
      }
      break;
  }
  return 0;
}
