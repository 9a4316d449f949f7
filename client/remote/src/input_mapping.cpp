#include "quorvanta/remote/input_mapping.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "quorvanta/base/utf8.hpp"

namespace quorvanta::remote {
namespace {

using platform::NamedKey;

// The one code point of a text holding exactly one valid UTF-8 sequence.
std::optional<char32_t> single_code_point(std::string_view text) {
  const base::Utf8Sequence read = base::read_utf8(text);
  if (!read.valid || read.length != text.size()) return std::nullopt;
  return read.code;
}

struct NamedRow {
  std::string_view text;
  NamedKey key;
};
constexpr NamedRow kNamedKeys[] = {
    {"Enter", NamedKey::Return},     {"Shift", NamedKey::Shift},     {"Escape", NamedKey::Escape},
    {"ArrowUp", NamedKey::Up},       {"ArrowDown", NamedKey::Down},  {"ArrowLeft", NamedKey::Left},
    {"ArrowRight", NamedKey::Right}, {"Control", NamedKey::Control}, {"Backspace", NamedKey::Backspace},
    {"Meta", NamedKey::Meta},        {"Tab", NamedKey::Tab},         {"Alt", NamedKey::Alt},
};

}  // namespace

std::optional<platform::KeyInput> key_of(std::string_view text) {
  for (const NamedRow& row : kNamedKeys) {
    if (row.text == text) return platform::KeyInput(row.key);
  }
  if (auto c = single_code_point(text)) return platform::KeyInput(*c);
  return std::nullopt;
}

std::int32_t wheel_notches(std::int32_t delta) {
  if (delta > 0) return std::max<std::int32_t>(1, delta / 120);
  if (delta < 0) return -std::max<std::int32_t>(1, static_cast<std::int32_t>(-static_cast<std::int64_t>(delta) / 120));
  return 0;
}

std::int32_t scale_coordinate(float fraction, std::uint32_t extent) {
  const double f = std::isnan(fraction) ? 0.0 : std::clamp(static_cast<double>(fraction), 0.0, 1.0);
  // An extent wider than a pointer coordinate can hold ends at the widest one.
  const long top = std::min<long>(extent, std::numeric_limits<std::int32_t>::max());
  return static_cast<std::int32_t>(std::min(std::lround(f * static_cast<double>(extent)), top));
}

}  // namespace quorvanta::remote
