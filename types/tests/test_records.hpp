// Records used by the codec and record tests: one field of every kind.
#pragma once

#include <random>

#include "quorvanta/types/record.hpp"

namespace quorvanta::types::test {

// The enumerators take the values 0, 1 and 2. Sample::random relies on this when it casts pick(2).
enum class Colour : std::uint32_t { Red, Green, Blue };
QV_ENUM_NAMES(Colour, Red, Green, Blue)
QV_ENUM_JSON_NAMES(Colour, "red", "green", "blue")

struct Circle {
  std::uint32_t radius = 0;
  // QV_RECORD lists the fields in the order used by the encoding, JSON and text forms.
  QV_RECORD(Circle, radius)
};

struct Nothing {
  QV_EMPTY_RECORD(Nothing)
};

// Declared by hand rather than with QV_RECORD so that it can use the tuple shape. Its text form is
// Pair(-1, "x"), and its field names are the positions "0" and "1".
struct Pair {
  std::int32_t a = 0;
  std::string b;
  static constexpr std::string_view type_name = "Pair";
  static constexpr VariantShape variant_shape = VariantShape::Tuple;
  static constexpr auto fields() { return std::make_tuple(field("0", &Pair::a), field("1", &Pair::b)); }
  friend bool operator==(const Pair&, const Pair&) = default;
};

// The order of the alternatives sets their tags: Empty 0, Circle 1, Pair 2.
struct Shape : DataEnum<Shape, Unit<"Empty">, Circle, Pair> {
  using DataEnum::DataEnum;
  using Empty = Unit<"Empty">;
  static constexpr std::string_view type_name = "Shape";
};

struct Login {
  std::string user;
  std::string password;
  static constexpr std::string_view type_name = "Login";
  static constexpr auto fields() {
    // secret() makes the text form print the password as "***".
    return std::make_tuple(field("user", &Login::user), field("password", &Login::password).secret());
  }
  friend bool operator==(const Login&, const Login&) = default;
};

// Holds one field of each kind the codec handles. The test expects exactly 20 fields in the
// QV_RECORD list.
struct Sample {
  std::uint8_t u8 = 0;
  bool flag = false;
  std::uint16_t u16 = 0;
  std::uint32_t u32 = 0;
  std::uint64_t u64 = 0;
  std::int32_t i32 = 0;
  std::int64_t i64 = 0;
  float f32 = 0;
  double f64 = 0;
  std::string text;
  Bytes blob;
  std::vector<std::string> names;
  std::array<std::uint8_t, 16> nonce{};
  std::optional<std::uint32_t> maybe;
  std::optional<Circle> maybe_circle;
  Colour colour = Colour::Red;
  Shape shape;
  std::vector<Shape> shapes;
  Box<Circle> boxed;
  Nothing nothing;

  QV_RECORD(Sample, u8, flag, u16, u32, u64, i32, i64, f32, f64, text, blob, names, nonce, maybe, maybe_circle,
            colour, shape, shapes, boxed, nothing)

  static Sample example() {
    Sample s;
    s.u8 = 7;
    s.flag = true;
    s.u16 = 300;
    s.u32 = 70000;
    // This value and the i64 below need more than 32 bits, so they exercise the widest varint
    // form.
    s.u64 = 1ULL << 40;
    s.i32 = -5;
    s.i64 = -1LL << 50;
    s.f32 = 0.5F;
    s.f64 = -2.25;
    // "h" + "é" in UTF-8 + "llo" is a text whose byte length differs from its character count.
    s.text = "h\xC3\xA9llo";
    s.blob = {1, 2, 3};
    s.names = {"a", "bc"};
    s.nonce[0] = 9;
    s.maybe = 12;
    s.maybe_circle = Circle{3};
    s.colour = Colour::Blue;
    s.shape = Pair{-1, "p"};
    s.shapes = {Shape{Shape::Empty{}}, Shape{Circle{1}}};
    s.boxed = Circle{4};
    return s;
  }

  template <class Rng>
  static Sample random(Rng& rng) {
    // pick returns a uniform value from 0 to bound inclusive, so pick(1) is a fair coin.
    auto pick = [&](std::uint64_t bound) { return std::uniform_int_distribution<std::uint64_t>(0, bound)(rng); };
    // Favour the varint edges, where the width rules bite.
    auto edge = [&]() -> std::uint64_t {
      // These are the width boundaries: 250 is the largest single-byte value and 251 needs a
      // marker, then the 16-bit, 32-bit and 64-bit limits.
      static constexpr std::uint64_t edges[] = {0, 250, 251, 65535, 65536, 0xFFFFFFFFULL, 0x100000000ULL,
                                                ~0ULL};
      // One call in three takes an edge, from index 0 to 7, which covers all eight entries. The
      // others take a raw 64-bit random value.
      return pick(2) == 0 ? edges[pick(7)] : rng();
    };
    auto text = [&] {
      // The pieces cover empty, ASCII, two-byte and four-byte UTF-8, characters that need
      // escaping, and a control byte. pick(5) reaches all six pieces, and a text joins 0 to 6 of
      // them.
      static constexpr const char* pieces[] = {"", "a", "\xC3\xA9", "\xF0\x9F\x98\x80", "\\\"", "\x01"};
      std::string s;
      for (std::uint64_t i = pick(6); i > 0; --i) s += pieces[pick(5)];
      return s;
    };
    Sample s;
    s.u8 = static_cast<std::uint8_t>(rng());
    s.flag = pick(1) == 1;
    s.u16 = static_cast<std::uint16_t>(edge());
    s.u32 = static_cast<std::uint32_t>(edge());
    s.u64 = edge();
    // Going through uint32_t keeps the low 32 bits of the edge before they are reinterpreted as
    // signed.
    s.i32 = static_cast<std::int32_t>(static_cast<std::uint32_t>(edge()));
    s.i64 = static_cast<std::int64_t>(edge());
    std::uint32_t fbits = static_cast<std::uint32_t>(rng());
    // memcpy reinterprets the random bits, so any float or double bit pattern can occur.
    std::memcpy(&s.f32, &fbits, 4);
    std::uint64_t dbits = rng();
    std::memcpy(&s.f64, &dbits, 8);
    s.text = text();
    // Blob lengths of 0 to 300 cross the one-byte length boundary at 251.
    s.blob.resize(pick(300));
    for (auto& b : s.blob) b = static_cast<std::uint8_t>(rng());
    for (std::uint64_t i = pick(3); i > 0; --i) s.names.push_back(text());
    for (auto& b : s.nonce) b = static_cast<std::uint8_t>(rng());
    if (pick(1)) s.maybe = static_cast<std::uint32_t>(edge());
    if (pick(1)) s.maybe_circle = Circle{static_cast<std::uint32_t>(edge())};
    s.colour = static_cast<Colour>(pick(2));
    auto shape = [&]() -> Shape {
      // pick(2) yields 0, 1 or 2, so the default branch builds Pair.
      switch (pick(2)) {
        case 0: return Shape{Shape::Empty{}};
        case 1: return Shape{Circle{static_cast<std::uint32_t>(edge())}};
        default: return Shape{Pair{static_cast<std::int32_t>(rng()), text()}};
      }
    };
    s.shape = shape();
    for (std::uint64_t i = pick(4); i > 0; --i) s.shapes.push_back(shape());
    // boxed is always given a value, unlike the two optional fields.
    s.boxed = Circle{static_cast<std::uint32_t>(edge())};
    return s;
  }
};

}  // namespace quorvanta::types::test
