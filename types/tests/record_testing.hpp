// Helpers for the record family tests: golden decoding, and random values of
// any declared record, walked through its declaration, for round trips.
// Integers favour the varint edges, texts mix multi-byte UTF-8 and escapes,
// floats stay finite so that values compare equal.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "quorvanta/types/codec.hpp"
#include "quorvanta/types/record.hpp"

namespace quorvanta::types {

// Lets a failed comparison print the error rather than its bytes.
inline void PrintTo(const DecodeError& error, std::ostream* out) {
  *out << error.describe();
}

}  // namespace quorvanta::types

namespace quorvanta::types::test {

// Produces reproducible random values from a seed through mt19937_64. Containers are limited by
// nesting depth, and fill chooses its branch from the value's type.
class RandomValues {
 public:
  explicit RandomValues(std::uint64_t seed) : rng_(seed) {}

  template <class T>
  T make(int depth = 0) {
    T value{};
    fill(value, depth);
    return value;
  }

 private:
  // The bound is inclusive: pick(7) returns 0 to 7.
  std::uint64_t pick(std::uint64_t bound) { return std::uniform_int_distribution<std::uint64_t>(0, bound)(rng_); }

  std::uint64_t edge() {
    static constexpr std::uint64_t edges[] = {0, 1, 250, 251, 65535, 65536, 0xFFFFFFFFULL, 0x100000000ULL, ~0ULL};
    // Half the values come from the nine edge values, the other half from the full 64-bit range.
    return pick(1) == 0 ? edges[pick(8)] : rng_();
  }

  std::string text() {
    static constexpr const char* pieces[] = {"", "a", "Z9", "\xC3\xA9", "\xF0\x9F\x98\x80", "\\\"", "\x01", "/"};
    std::string s;
    // Builds from 0 to 5 pieces, each chosen from all 8 entries.
    for (std::uint64_t i = pick(5); i > 0; --i) s += pieces[pick(7)];
    return s;
  }

  template <class T>
  void fill(T& value, int depth) {
    using namespace codec_detail;
    if constexpr (std::is_same_v<T, bool>) {
      value = pick(1) == 1;
    } else if constexpr (std::is_integral_v<T>) {
      value = static_cast<T>(edge());
    } else if constexpr (std::is_floating_point_v<T>) {
      // Floats are drawn uniformly in [-1e6, 1e6), so they are always finite and compare equal
      // after a round trip.
      value = static_cast<T>(std::uniform_real_distribution<double>(-1e6, 1e6)(rng_));
    } else if constexpr (std::is_same_v<T, std::string>) {
      value = text();
    } else if constexpr (std::is_same_v<T, Bytes>) {
      value.resize(pick(40));
      for (auto& b : value) b = static_cast<std::uint8_t>(rng_());
    } else if constexpr (IsVector<T>::value) {
      // Beyond depth 3, vectors stay empty, which keeps nested records small.
      const std::uint64_t n = depth > 3 ? 0 : pick(3);
      for (std::uint64_t i = 0; i < n; ++i) value.push_back(make<typename T::value_type>(depth + 1));
    } else if constexpr (IsByteArray<T>::value) {
      for (auto& b : value) b = static_cast<std::uint8_t>(rng_());
    } else if constexpr (IsOptional<T>::value) {
      // A default optional is empty, so half of them stay empty.
      if (pick(1) == 1) value = make<typename T::value_type>(depth + 1);
    } else if constexpr (IsBox<T>::value) {
      // A box does not add depth; the record inside it does.
      fill(*value, depth);
    } else if constexpr (PlainEnum<T>) {
      value = static_cast<T>(pick(enum_count<T>() - 1));
    } else if constexpr (DataEnumType<T>) {
      fill_alternative(value, depth, std::make_index_sequence<T::variant_count>{});
    } else if constexpr (Record<T>) {
      for_each_field<T>([&](const auto& f) { fill(f.of(value), depth + 1); });
    } else {
      static_assert(dependent_false<T>, "no random form for this type");
    }
  }

  template <class E, std::size_t... I>
  void fill_alternative(E& value, int depth, std::index_sequence<I...>) {
    // The fold expression emplaces and fills only the alternative whose index equals the chosen
    // one.
    const std::uint64_t chosen = pick(E::variant_count - 1);
    ((chosen == I ? (void)fill(value.as_variant().template emplace<I>(), depth) : (void)0), ...);
  }

  std::mt19937_64 rng_;
};

template <class T>
T decode_ok(const Bytes& bytes) {
  auto result = decode_from_bytes<T>(bytes);
  EXPECT_TRUE(result.has_value()) << (result ? "" : result.error().describe());
  // On failure, the expectation records the error and a default T is returned, so the test can go
  // on.
  return result ? std::move(result->value) : T{};
}

template <class T>
DecodeError decode_err(const Bytes& bytes) {
  auto result = decode_from_bytes<T>(bytes);
  EXPECT_FALSE(result.has_value()) << "decoded unexpectedly";
  // An unexpected success returns a default DecodeError after the failed expectation.
  return result ? DecodeError{} : result.error();
}

// Encodes, decodes and compares; returns the bytes for further checks.
template <class T>
::testing::AssertionResult round_trips(const T& value) {
  const Bytes bytes = encode_to_bytes(value);
  // Checks that the size pass and the encoder agree, that decoding consumes every byte, and that
  // the decoded value compares equal to the original.
  if (bytes.size() != encoded_size(value)) return ::testing::AssertionFailure() << "size pass disagrees";
  auto decoded = decode_from_bytes<T>(bytes);
  if (!decoded) return ::testing::AssertionFailure() << decoded.error().describe();
  if (decoded->consumed != bytes.size()) return ::testing::AssertionFailure() << "consumed " << decoded->consumed;
  if (!(decoded->value == value)) return ::testing::AssertionFailure() << "value differs after decoding";
  return ::testing::AssertionSuccess();
}

// Runs `count` random values of each listed type through round_trips.
template <class T>
void random_round_trips_of(RandomValues& random, int count) {
  // Each T must provide type_name, which labels the failing value together with its index.
  for (int i = 0; i < count; ++i) EXPECT_TRUE(round_trips(random.make<T>())) << T::type_name << " #" << i;
}

template <class... T>
void random_round_trips(std::uint64_t seed, int count) {
  // All listed types draw from one generator in order, so the same seed reproduces the whole run.
  RandomValues random(seed);
  (random_round_trips_of<T>(random, count), ...);
}

}  // namespace quorvanta::types::test
