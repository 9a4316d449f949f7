/*
 * Checks the binary codec against worked byte forms, exact decoding errors and round trips. The
 * golden tests pin each scalar, enum and record form. The CodecRead tests feed malformed or cut
 * input through decode_from_bytes and compare the whole DecodeError, payload included. The
 * CodecWrite and CodecProperty tests tie encoded_size to encode_to_bytes and check that decoding
 * and then re-encoding gives back the same bytes. decode_ok and decode_err from the shared test
 * helpers unwrap a result so each case fits on one line.
 */
#include "quorvanta/types/codec.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <random>

#include "quorvanta/types/network/wire_envelope.hpp"
#include "record_testing.hpp"
#include "test_records.hpp"

namespace quorvanta::types {
namespace {

using network::WireEnvelope;
using network::WireKind;

using test::decode_err;
using test::decode_ok;

// Worked byte forms, typed from the protocol's own tables.
TEST(CodecGolden, ScalarForms) {
  // Unsigned varints take one byte for values up to 250. From 251 up, a marker byte comes first
  // (0xFB for two bytes, 0xFC for four, 0xFD for eight), then the value little-endian. For
  // example, 300 is 0x012C, so it encodes as FB 2C 01.
  EXPECT_EQ(encode_to_bytes(std::uint32_t{250}), (Bytes{0xFA}));
  EXPECT_EQ(encode_to_bytes(std::uint32_t{251}), (Bytes{0xFB, 0xFB, 0x00}));
  EXPECT_EQ(encode_to_bytes(std::uint32_t{300}), (Bytes{0xFB, 0x2C, 0x01}));
  EXPECT_EQ(encode_to_bytes(std::uint32_t{65535}), (Bytes{0xFB, 0xFF, 0xFF}));
  EXPECT_EQ(encode_to_bytes(std::uint32_t{65536}), (Bytes{0xFC, 0x00, 0x00, 0x01, 0x00}));
  EXPECT_EQ(encode_to_bytes(std::uint32_t{4294967295U}), (Bytes{0xFC, 0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(encode_to_bytes(std::uint64_t{4294967296ULL}),
            (Bytes{0xFD, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00}));
  // Signed integers are zigzag-mapped before the varint step, so -1 becomes 1 and -3 becomes 5. On
  // the same rule, int32 min maps to 0xFFFFFFFF and int32 max to 0xFFFFFFFE, and both need the
  // four-byte form.
  EXPECT_EQ(encode_to_bytes(std::int32_t{-1}), (Bytes{0x01}));
  EXPECT_EQ(encode_to_bytes(std::int64_t{-3}), (Bytes{0x05}));
  EXPECT_EQ(encode_to_bytes(std::numeric_limits<std::int32_t>::min()), (Bytes{0xFC, 0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(encode_to_bytes(std::numeric_limits<std::int32_t>::max()), (Bytes{0xFC, 0xFE, 0xFF, 0xFF, 0xFF}));
  // Floats are their IEEE 754 bits little-endian, so 1.0F is 0x3F800000. Strings and lists start
  // with a varint length, and optionals with a tag (0 absent, 1 present), followed by the
  // contents.
  EXPECT_EQ(encode_to_bytes(1.0F), (Bytes{0x00, 0x00, 0x80, 0x3F}));
  EXPECT_EQ(encode_to_bytes(std::string("abc")), (Bytes{0x03, 0x61, 0x62, 0x63}));
  EXPECT_EQ(encode_to_bytes(std::optional<std::uint32_t>{}), (Bytes{0x00}));
  EXPECT_EQ(encode_to_bytes(std::optional<std::uint32_t>{7}), (Bytes{0x01, 0x07}));
  EXPECT_EQ(encode_to_bytes(true), (Bytes{0x01}));
  EXPECT_EQ(encode_to_bytes(std::vector<std::string>{}), (Bytes{0x00}));
}

TEST(CodecGolden, ZigzagImages) {
  struct Case {
    std::int64_t value;
    std::uint8_t byte;
  };
  // Both widths must give the same byte, so the zigzag mapping does not depend on the integer's
  // size.
  for (const Case c : {Case{0, 0}, Case{-1, 1}, Case{1, 2}, Case{-2, 3}, Case{2, 4}}) {
    EXPECT_EQ(encode_to_bytes(c.value), (Bytes{c.byte})) << c.value;
    EXPECT_EQ(encode_to_bytes(static_cast<std::int32_t>(c.value)), (Bytes{c.byte})) << c.value;
  }
}

TEST(CodecGolden, EnumerationIsIndexThenFields) {
  // An enum is its variant index as a varint. A data-carrying variant puts its fields after the
  // index, so Circle{300} adds FB 2C 01. An empty record encodes to no bytes at all.
  EXPECT_EQ(encode_to_bytes(WireKind::Event), (Bytes{0x02}));
  EXPECT_EQ(encode_to_bytes(test::Shape{test::Shape::Empty{}}), (Bytes{0x00}));
  EXPECT_EQ(encode_to_bytes(test::Shape{test::Circle{300}}), (Bytes{0x01, 0xFB, 0x2C, 0x01}));
  EXPECT_EQ(encode_to_bytes(test::Nothing{}), (Bytes{}));
}

TEST(CodecGolden, WireEnvelope) {
  // Fields go in declaration order: "x" as 01 78, then 5, then kind Response as index 1, then the
  // payload as length 02 followed by its bytes.
  const WireEnvelope envelope{"x", 5, WireKind::Response, {0xAA, 0xBB}};
  const Bytes bytes{0x01, 0x78, 0x05, 0x01, 0x02, 0xAA, 0xBB};
  EXPECT_EQ(encode_to_bytes(envelope), bytes);
  // Decoding stops at the end of the envelope, so the extra 0x99 is left unread and consumed
  // reports only the seven envelope bytes.
  Bytes with_trailing = bytes;
  with_trailing.push_back(0x99);
  auto decoded = decode_from_bytes<WireEnvelope>(with_trailing);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->value, envelope);
  EXPECT_EQ(decoded->consumed, bytes.size());

  // Kind index 3 is past WireKind's last index, 2. The error records the type name, the highest
  // valid index and the index that was read.
  const auto err = decode_err<WireEnvelope>({0x01, 0x78, 0x05, 0x03, 0x00});
  EXPECT_EQ(err, DecodeError::unexpected_variant("WireKind", 2, 3));
}

TEST(CodecRead, LongerFormsThanNeededAreAccepted) {
  // A wider form than the value needs is still accepted, as long as the form fits the target type;
  // the cases below show 0xFD refused for narrower types.
  EXPECT_EQ(decode_ok<std::uint16_t>({0xFB, 0x05, 0x00}), 5);
  EXPECT_EQ(decode_ok<std::uint32_t>({0xFB, 0x05, 0x00}), 5U);
  EXPECT_EQ(decode_ok<std::uint64_t>({0xFB, 0x05, 0x00}), 5U);
  EXPECT_EQ(decode_ok<std::uint64_t>({0xFD, 1, 2, 3, 4, 5, 6, 7, 8}), 0x0807060504030201ULL);
  EXPECT_EQ(decode_ok<std::int32_t>({0xFC, 0xFF, 0xFF, 0xFF, 0xFF}), std::numeric_limits<std::int32_t>::min());
}

// Each case wraps decode_from_bytes<T> in a plain function pointer, so cases of different types
// can share one table. The template lambda makes one non-capturing lambda per T, and the unary +
// turns it into a pointer.
TEST(CodecRead, DecodeErrorsCarryTheirPayloads) {
  using E = DecodeError;
  struct Case {
    const char* name;
    Expected<void, DecodeError> (*decode)(const Bytes&);
    Bytes input;
    DecodeError expected;
  };
  auto as = []<class T>(std::type_identity<T>) {
    return +[](const Bytes& b) -> Expected<void, DecodeError> {
      auto r = decode_from_bytes<T>(b);
      if (!r) return unexpected(r.error());
      return {};
    };
  };
  const auto u16 = as(std::type_identity<std::uint16_t>{});
  const auto u32 = as(std::type_identity<std::uint32_t>{});
  const auto u64 = as(std::type_identity<std::uint64_t>{});
  const auto i32 = as(std::type_identity<std::int32_t>{});
  const auto i64 = as(std::type_identity<std::int64_t>{});
  const auto boolean = as(std::type_identity<bool>{});
  const auto text = as(std::type_identity<std::string>{});
  const auto bytes = as(std::type_identity<Bytes>{});
  const auto opt = as(std::type_identity<std::optional<std::uint32_t>>{});
  const auto kind = as(std::type_identity<WireKind>{});
  const auto shape = as(std::type_identity<test::Shape>{});
  const auto fixed = as(std::type_identity<std::array<std::uint8_t, 4>>{});
  const auto list = as(std::type_identity<std::vector<std::uint32_t>>{});
  // unexpected_end holds how many more bytes were needed. FB 01 lacks one of two bytes, and FD 1 2
  // lacks six of eight. A list of 0x01000000 u32 values needs at least that many bytes with none
  // left, and a byte list declared 2^40 long with 11 bytes present lacks 2^40 - 11. invalid_utf8
  // holds the offset of the first bad byte inside the text.
  const Case cases[] = {
      {"empty input", u32, {}, E::unexpected_end(1)},
      {"empty bool", boolean, {}, E::unexpected_end(1)},
      {"u16 with 4-byte form", u16, {0xFC, 0, 0, 0, 0}, E::invalid_integer_type(IntegerType::U16, IntegerType::U32)},
      {"u16 with 8-byte form", u16, {0xFD}, E::invalid_integer_type(IntegerType::U16, IntegerType::U64)},
      {"u32 with 8-byte form", u32, {0xFD}, E::invalid_integer_type(IntegerType::U32, IntegerType::U64)},
      {"u64 with 128-bit form", u64, {0xFE}, E::invalid_integer_type(IntegerType::U64, IntegerType::U128)},
      {"u64 with reserved form", u64, {0xFF}, E::invalid_integer_type(IntegerType::U64, IntegerType::Reserved)},
      {"i32 with 8-byte form", i32, {0xFD}, E::invalid_integer_type(IntegerType::I32, IntegerType::I64)},
      {"i64 with 128-bit form", i64, {0xFE}, E::invalid_integer_type(IntegerType::I64, IntegerType::I128)},
      {"2-byte form cut short", u32, {0xFB, 0x01}, E::unexpected_end(1)},
      {"8-byte form cut short", u64, {0xFD, 1, 2}, E::unexpected_end(6)},
      {"bool 2", boolean, {0x02}, E::invalid_bool(2)},
      {"option tag 2", opt, {0x02}, E::unexpected_variant("Option", 1, 2)},
      {"text short by one", text, {0x03, 0x61, 0x62}, E::unexpected_end(1)},
      {"text not utf-8", text, {0x01, 0xFF}, E::invalid_utf8(0)},
      {"text utf-8 fault later", text, {0x03, 0x61, 0xC3, 0x28}, E::invalid_utf8(1)},
      {"surrogate in text", text, {0x03, 0xED, 0xA0, 0x80}, E::invalid_utf8(0)},
      {"overlong in text", text, {0x02, 0xC0, 0x80}, E::invalid_utf8(0)},
      {"byte list 2^40 in 20 bytes", bytes,
       {0xFD, 0, 0, 0, 0, 0, 1, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11},
       E::unexpected_end((1ULL << 40) - 11)},
      {"list count beyond input", list, {0xFC, 0, 0, 0, 1}, E::unexpected_end(16777216)},
      {"list element fails", list, {0x02, 0x01, 0xFD}, E::invalid_integer_type(IntegerType::U32, IntegerType::U64)},
      {"enum index past end", kind, {0x03}, E::unexpected_variant("WireKind", 2, 3)},
      {"data enum index past end", shape, {0x03}, E::unexpected_variant("Shape", 2, 3)},
      {"data enum payload cut", shape, {0x01}, E::unexpected_end(1)},
      {"fixed array short", fixed, {1, 2, 3}, E::unexpected_end(1)},
  };
  for (const auto& c : cases) {
    auto result = c.decode(c.input);
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error(), c.expected) << c.name << ": " << result.error().describe();
  }
}

// Only the error kind is checked here: declared lengths of 2^63 or all ones must end in
// UnexpectedEnd and not in any other failure.
TEST(CodecRead, HugeDeclaredLengthsFailWithoutReserving) {
  // 2^63 and above, and counts of a list of records, fail like any other end.
  Bytes huge{0xFD, 0, 0, 0, 0, 0, 0, 0, 0x80};
  EXPECT_EQ(decode_err<std::string>(huge).kind, DecodeError::Kind::UnexpectedEnd);
  Bytes all_ones{0xFD, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(decode_err<std::vector<test::Sample>>(all_ones).kind, DecodeError::Kind::UnexpectedEnd);
  EXPECT_EQ(decode_err<std::vector<std::string>>(all_ones).kind, DecodeError::Kind::UnexpectedEnd);
}

TEST(CodecRead, RecordFailsWholeWhenItsLastFieldIsCut) {
  test::Sample sample = test::Sample::example();
  Bytes bytes = encode_to_bytes(sample);
  // Every strict prefix, the empty one included, must fail, so a partly read record is never
  // returned.
  for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
    Bytes prefix(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut));
    auto result = decode_from_bytes<test::Sample>(prefix);
    EXPECT_FALSE(result.has_value()) << "cut at " << cut;
  }
}

TEST(CodecWrite, SizePassMatchesWritePassAndReservesOnce) {
  const test::Sample sample = test::Sample::example();
  const Bytes bytes = encode_to_bytes(sample);
  EXPECT_EQ(bytes.size(), encoded_size(sample));
  // A capacity equal to the size shows the output buffer was sized from the size pass before
  // writing, not grown while writing.
  EXPECT_EQ(bytes.capacity(), bytes.size());
}

// Random values of every supported kind survive a round trip, byte for byte.
TEST(CodecProperty, RandomValuesRoundTrip) {
  // The fixed seed makes each of the 2000 samples the same on every run, so a failure can be
  // reproduced.
  std::mt19937_64 rng(20261213);
  for (int i = 0; i < 2000; ++i) {
    const test::Sample value = test::Sample::random(rng);
    const Bytes bytes = encode_to_bytes(value);
    // encoded_size must match the real output for every random value, not only for the example.
    ASSERT_EQ(bytes.size(), encoded_size(value));
    auto decoded = decode_from_bytes<test::Sample>(bytes);
    ASSERT_TRUE(decoded) << decoded.error().describe();
    EXPECT_EQ(decoded->consumed, bytes.size());
    // NaN never equals itself, so compare the bytes rather than the values.
    EXPECT_EQ(encode_to_bytes(decoded->value), bytes);
  }
}

TEST(CodecProperty, VarintBoundariesRoundTripAtEveryWidth) {
  // The edges sit on both sides of each width change: 250/251 (one byte to three), 65535/65536
  // (the two-byte form to the four-byte form), 2^32-1/2^32 (four to eight), plus the u64 maximum.
  const std::uint64_t edges[] = {0, 1, 250, 251, 252, 255, 256, 65535, 65536, 4294967295ULL, 4294967296ULL,
                                 std::numeric_limits<std::uint64_t>::max()};
  for (std::uint64_t v : edges) {
    EXPECT_EQ(decode_ok<std::uint64_t>(encode_to_bytes(v)), v);
    // Narrower types are tried only where the value fits, so the cast never truncates.
    if (v <= 0xFFFFFFFFULL) {
      EXPECT_EQ(decode_ok<std::uint32_t>(encode_to_bytes(static_cast<std::uint32_t>(v))), v);
    }
    if (v <= 0xFFFFULL) {
      EXPECT_EQ(decode_ok<std::uint16_t>(encode_to_bytes(static_cast<std::uint16_t>(v))), v);
    }
  }
  // The signed extremes exercise zigzag at both ends of the 64-bit range.
  for (std::int64_t v : {std::numeric_limits<std::int64_t>::min(), std::int64_t{-1}, std::int64_t{0},
                         std::numeric_limits<std::int64_t>::max()}) {
    EXPECT_EQ(decode_ok<std::int64_t>(encode_to_bytes(v)), v);
  }
}

}  // namespace
}  // namespace quorvanta::types
