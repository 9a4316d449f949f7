/*
 * Pins the exact JSON text that the writer produces for records, strings, numbers, enumerations
 * and value trees, in compact and pretty styles. A record written directly keeps its field
 * declaration order. A record passed through to_json_value becomes a tree whose keys come out
 * sorted by bytes, with f32 values widened. TextOutput is used on its own to show that, once
 * writing is done, the writer reports whether invalid UTF-8 had to be replaced. The test records
 * come from test_json_records.hpp and test_records.hpp.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "quorvanta/types/json/value.hpp"
#include "quorvanta/types/json/write.hpp"
#include "quorvanta/types/network/wire_envelope.hpp"
#include "test_json_records.hpp"
#include "test_records.hpp"

namespace quorvanta::types {
namespace {

using test::Ba;
using test::Doc;

TEST(JsonWrite, CompactRecordKeepsDeclarationOrderAndWritesNull) {
  const Doc doc{5, std::nullopt, "x", {-1, 2}};
  // Unlike an omit_if_absent field (see FieldOptions), a plain optional is written as null.
  EXPECT_EQ(to_json_text(doc), R"({"id":5,"note":null,"name":"x","values":[-1,2]})");
  const Doc with_note{0, "n", "", {}};
  EXPECT_EQ(to_json_text(with_note), R"({"id":0,"note":"n","name":"","values":[]})");
}

TEST(JsonWrite, StringEscapes) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"\t\x01\xC3\xA9", "\"\\t\\u0001\xC3\xA9\""},
      {"\"\\", R"("\"\\")"},
      {"\b\f\n\r", R"("\b\f\n\r")"},
      {std::string("\x00\x1F", 2), R"("\u0000\u001f")"},
      {"a/b\x7F", "\"a/b\x7F\""},
      {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},
      // A stray byte is not UTF-8: it becomes U+FFFD rather than broken JSON.
      {"a\xFF" "b", "\"a\xEF\xBF\xBD" "b\""},
      {"\xC3", "\"\xEF\xBF\xBD\""},
  };
  for (const auto& c : cases) EXPECT_EQ(to_json_text(c.in), c.out) << c.out;
}

// A writer that must not alter a value learns that a text was repaired.
TEST(JsonWrite, TextOutputReportsRepairedText) {
  // The first case holds only valid text, since é is valid and the tab just needs escaping. The
  // other two have a stray byte in name and a truncated sequence in the optional note, so the
  // report covers optional fields too.
  const std::pair<Doc, bool> cases[] = {
      {Doc{1, "n\xC3\xA9\t", "x", {}}, false},
      {Doc{1, std::nullopt, "a\xFF", {}}, true},
      {Doc{1, "\xC3", "x", {}}, true},
  };
  for (const auto& [doc, repaired] : cases) {
    std::string text;
    // out appends to text and keeps the repair flag after write_json_value returns.
    TextOutput out(text, JsonStyle::Pretty);
    write_json_value(out, doc);
    EXPECT_EQ(out.replaced_invalid_utf8(), repaired) << text;
  }
}

TEST(JsonWrite, Numbers) {
  struct Case {
    std::string got;
    std::string want;
  };
  const Case cases[] = {
      {to_json_text(2.0), "2.0"},
      {to_json_text(-0.0), "-0.0"},
      {to_json_text(0.1), "0.1"},
      {to_json_text(0.1F), "0.1"},
      {to_json_text(1e21), "1e+21"},
      {to_json_text(1.5e-7), "1.5e-07"},
      {to_json_text(std::nan("")), "null"},
      {to_json_text(std::numeric_limits<float>::infinity()), "null"},
      {to_json_text(-std::numeric_limits<double>::infinity()), "null"},
      {to_json_text(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615"},
      {to_json_text(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
      {to_json_text(std::int64_t{-250}), "-250"},
      {to_json_text(std::uint8_t{255}), "255"},
      {to_json_text(true), "true"},
      {to_json_text(std::array<std::uint8_t, 2>{1, 2}), "[1,2]"},
      {to_json_text(Bytes{}), "[]"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(JsonWrite, F32DirectAndThroughValueTree) {
  const Ba value{1, 0.18F};
  EXPECT_EQ(to_json_text(value), R"({"b":1,"a":0.18})");
  // In the tree the f32 is held at double width, so 0.18F comes out as the digits of its double
  // value, and the keys are sorted.
  EXPECT_EQ(to_json_text(to_json_value(value)), R"({"a":0.18000000715255737,"b":1})");
}

TEST(JsonWrite, ValueTreeSortsKeysByBytes) {
  JsonValue tree = JsonValue::object();
  // Keys are ordered by raw bytes. 'B' (0x42) comes before '_' (0x5F), which comes before
  // lowercase letters. "a" comes before "aa" because it is a prefix of it. é starts with 0xC3 and
  // so comes last.
  for (const char* key : {"\xC3\xA9", "z", "B", "a", "_", "aa"}) tree[key] = 1;
  EXPECT_EQ(to_json_text(tree), "{\"B\":1,\"_\":1,\"a\":1,\"aa\":1,\"z\":1,\"\xC3\xA9\":1}");
}

TEST(JsonWrite, PrettyLayout) {
  // The pretty style indents by two spaces, puts each array element on its own line and writes ":
  // " after each key. Empty containers stay on one line.
  const test::Layout layout{{1, 2}, {}};
  EXPECT_EQ(to_json_text(layout, JsonStyle::Pretty),
            "{\n"
            "  \"a\": [\n"
            "    1,\n"
            "    2\n"
            "  ],\n"
            "  \"b\": {}\n"
            "}");
  EXPECT_EQ(to_json_text(test::Layout{}, JsonStyle::Pretty), "{\n  \"a\": [],\n  \"b\": {}\n}");
  // This matches because Layout's keys a and b are already in sorted order, so sorting the tree
  // changes nothing.
  EXPECT_EQ(to_json_text(to_json_value(layout), JsonStyle::Pretty), to_json_text(layout, JsonStyle::Pretty));
  EXPECT_EQ(to_json_text(std::vector<test::Empty>{{}, {}}, JsonStyle::Pretty), "[\n  {},\n  {}\n]");
}

TEST(JsonWrite, FieldOptions) {
  test::Options options;
  options.label = "L";
  // The absent hint is dropped entirely, level keeps its initializer 7, and label appears as
  // displayLabel.
  EXPECT_EQ(to_json_text(options), R"({"level":7,"displayLabel":"L"})");
  options.hint = "h";
  EXPECT_EQ(to_json_text(options), R"({"level":7,"hint":"h","displayLabel":"L"})");
  EXPECT_EQ(to_json_text(options, JsonStyle::Pretty),
            "{\n  \"level\": 7,\n  \"hint\": \"h\",\n  \"displayLabel\": \"L\"\n}");
}

TEST(JsonWrite, Enumerations) {
  struct Case {
    std::string got;
    std::string want;
  };
  // Colour is written by its lowercase names. A unit variant of Shape is a bare string, a data
  // variant is wrapped in an object keyed by its name, and Pair's data is an array. Message puts
  // its tag inside the object next to Say's fields.
  const Case cases[] = {
      {to_json_text(test::Colour::Green), R"("green")"},
      {to_json_text(network::WireKind::Event), R"("Event")"},
      {to_json_text(test::Shape{test::Shape::Empty{}}), R"("Empty")"},
      {to_json_text(test::Shape{test::Circle{3}}), R"({"Circle":{"radius":3}})"},
      {to_json_text(test::Shape{test::Pair{-1, "x"}}), R"({"Pair":[-1,"x"]})"},
      {to_json_text(test::Message{test::Message::Ping{}}), R"({"type":"Ping"})"},
      {to_json_text(test::Message{test::Say{"hi", 2}}), R"({"type":"Say","text":"hi","times":2})"},
      {to_json_text(std::vector<test::Colour>{test::Colour::Blue, test::Colour::Red}), R"(["blue","red"])"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(JsonWrite, ValueTreeHoldsTheSameValues) {
  const test::Sample sample = test::Sample::example();
  const JsonValue tree = to_json_value(sample);
  // The 64-bit integers are read back from the tree with get of their own type, and f32 stays a
  // float number.
  EXPECT_EQ(tree["u64"].get<std::uint64_t>(), 1ULL << 40);
  EXPECT_EQ(tree["i64"].get<std::int64_t>(), -1LL << 50);
  EXPECT_TRUE(tree["f32"].is_number_float());
  EXPECT_EQ(tree["text"].get<std::string>(), "h\xC3\xA9llo");
  EXPECT_TRUE(tree["maybe_circle"].is_object());
  EXPECT_EQ(tree["shape"], JsonValue::parse(R"({"Pair":[-1,"p"]})"));
  // An empty optional and a NaN also become null in the tree, just as in direct text.
  EXPECT_EQ(to_json_text(to_json_value(std::optional<std::uint32_t>{})), "null");
  EXPECT_EQ(to_json_text(to_json_value(std::nan(""))), "null");
}

}  // namespace
}  // namespace quorvanta::types
