// Random values of any declared record, enumeration or field type, for
// round-trip tests. Floats are finite (not-a-number has no JSON form and
// never equals itself); texts are valid UTF-8 with escapes and controls.
#pragma once

#include <cmath>
#include <cstring>
#include <random>

#include "quorvanta/types/codec.hpp"

namespace quorvanta::types::test {

// Declared ahead of random_detail so that emplace_random can recurse into it.
template <class T, class Rng>
void randomize(T& value, Rng& rng);

namespace random_detail {

template <class Rng>
std::uint64_t pick(Rng& rng, std::uint64_t bound) {
  // The bound is inclusive: pick(rng, 2) returns 0, 1 or 2.
  return std::uniform_int_distribution<std::uint64_t>(0, bound)(rng);
}

// Favours the varint edges, where the width rules bite.
template <class Rng>
std::uint64_t edge(Rng& rng) {
  static constexpr std::uint64_t edges[] = {0, 1, 250, 251, 65535, 65536, 0xFFFFFFFFULL, 0x100000000ULL, ~0ULL};
  // One draw in three takes one of the nine edge values; the rest take a full 64-bit value, which
  // randomize truncates to the target width.
  return pick(rng, 2) == 0 ? edges[pick(rng, 8)] : rng();
}

template <class Rng>
std::string text(Rng& rng) {
  static constexpr const char* pieces[] = {"",  "a", "Z", "\xC3\xA9", "\xF0\x9F\x98\x80", "\\", "\"", "\x01", "\t",
                                           "/", " ", "I"};
  std::string s;
  // Builds from 0 to 6 pieces, each chosen from all 12 entries, so the text can be empty.
  for (std::uint64_t i = pick(rng, 6); i > 0; --i) s += pieces[pick(rng, 11)];
  return s;
}

template <class F, class Rng>
F finite_float(Rng& rng) {
  using Bits = std::conditional_t<sizeof(F) == 4, std::uint32_t, std::uint64_t>;
  for (;;) {
    // Draws random bits and retries until the value is finite; floats take 32 of the bits, doubles
    // 64.
    const auto bits = static_cast<Bits>(rng());
    F value;
    std::memcpy(&value, &bits, sizeof value);
    if (std::isfinite(value)) return value;
  }
}

template <class E, class Alt, class Rng>
void emplace_random(E& value, Rng& rng) {
  randomize(value.as_variant().template emplace<Alt>(), rng);
}

template <class E, class Rng, std::size_t... I>
void random_alternative(E& value, Rng& rng, std::index_sequence<I...>) {
  using Fn = void (*)(E&, Rng&);
  // Holds one function per alternative, so the index is chosen uniformly at run time.
  static constexpr Fn makers[] = {&emplace_random<E, std::variant_alternative_t<I, typename E::Variant>, Rng>...};
  makers[pick(rng, sizeof...(I) - 1)](value, rng);
}

}  // namespace random_detail

template <class T, class Rng>
void randomize(T& value, Rng& rng) {
  using namespace codec_detail;
  using namespace random_detail;
  if constexpr (std::is_same_v<T, bool>) {
    value = pick(rng, 1) == 1;
  } else if constexpr (std::is_integral_v<T>) {
    value = static_cast<T>(edge(rng));
  } else if constexpr (std::is_floating_point_v<T>) {
    // One value in four is the fixed 0.18; the rest have random finite bits.
    value = pick(rng, 3) == 0 ? static_cast<T>(0.18) : finite_float<T>(rng);
  } else if constexpr (std::is_same_v<T, std::string>) {
    value = text(rng);
  } else if constexpr (IsVector<T>::value) {
    // Vectors get 0 to 4 elements.
    value.resize(pick(rng, 4));
    for (auto& element : value) randomize(element, rng);
  } else if constexpr (IsByteArray<T>::value) {
    for (auto& b : value) b = static_cast<std::uint8_t>(rng());
  } else if constexpr (IsOptional<T>::value) {
    // Half of the optionals are empty.
    if (pick(rng, 1) == 0) {
      value.reset();
    } else {
      randomize(value.emplace(), rng);
    }
  } else if constexpr (IsBox<T>::value) {
    randomize(*value, rng);
  } else if constexpr (PlainEnum<T>) {
    // Assumes the enumerators run from 0 to enum_count - 1.
    value = static_cast<T>(pick(rng, enum_count<T>() - 1));
  } else if constexpr (DataEnumType<T>) {
    random_alternative(value, rng, std::make_index_sequence<T::variant_count>{});
  } else if constexpr (Record<T>) {
    // Fills every field of the record recursively.
    for_each_field<T>([&](const auto& f) { randomize(f.of(value), rng); });
  } else {
    static_assert(dependent_false<T>, "no random form");
  }
}

template <class T, class Rng>
T random_value(Rng& rng) {
  T value{};
  randomize(value, rng);
  return value;
}

}  // namespace quorvanta::types::test
