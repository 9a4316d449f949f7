#include "quorvanta/remote/input_mapping.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quorvanta::remote {
namespace {

using platform::NamedKey;

// The one code point of a text holding exactly one valid UTF-8 sequence.
std::optional<char32_t> single_code_point(std::string_view text) {
  if (text.empty()) return std::nullopt;
  const auto lead = static_cast<unsigned char>(text[0]);
  std::size_t length = 0;
  char32_t value = 0;
  if (lead < 0x80) {
    length = 1;
    value = lead;
  } else if ((lead & 0xe0) == 0xc0) {
    length = 2;
    value = lead & 0x1fU;
  } else if ((lead & 0xf0) == 0xe0) {
    length = 3;
    value = lead & 0x0fU;
  } else if ((lead & 0xf8) == 0xf0) {
    length = 4;
    value = lead & 0x07U;
  } else {
    return std::nullopt;
  }
  if (text.size() != length) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[i]);
    if ((next & 0xc0) != 0x80) return std::nullopt;
    value = (value << 6) | (next & 0x3fU);
  }
  static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (value < kSmallest[length] || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff)) return std::nullopt;
  return value;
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
