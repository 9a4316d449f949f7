/*
 * Tests the JSON reader on the test record Doc and other records, comparing exact error messages.
 * Most reads go two ways: from_json_text on the raw text, and from_json_value on a JsonValue tree
 * parsed first. read_ok requires both to succeed and agree, while read_error and tree_error return
 * each path's message for a refusal. Cases cover object and array forms, missing and duplicate
 * fields, integer and float ranges, syntax errors with line and column, the nesting limit,
 * defaults and renames, and three styles of enumeration. They also cover the ExtraElements option,
 * which makes the text path word an over-long array as the tree path does.
 */
#include <gtest/gtest.h>

#include "quorvanta/types/client_menu/menu.hpp"
#include "quorvanta/types/json/read.hpp"
#include "quorvanta/types/json/value.hpp"
#include "quorvanta/types/security/security_config.hpp"
#include "quorvanta/types/oauth/member_sign_in.hpp"
#include "test_json_records.hpp"
#include "test_records.hpp"

namespace quorvanta::types {
namespace {

using test::Doc;

template <class T>
std::string read_error(std::string_view text) {
  auto result = from_json_text<T>(text);
  EXPECT_FALSE(result.has_value()) << text;
  return result ? std::string("(read)") : result.error().message;
}

// Gives the tree path's message; it is compared where the two paths word a refusal differently.
template <class T>
std::string tree_error(std::string_view text) {
  auto result = from_json_value<T>(JsonValue::parse(text));
  EXPECT_FALSE(result.has_value()) << text;
  return result ? std::string("(read)") : result.error().message;
}

// Both paths must succeed and give equal values. On failure it returns T{}, so the test goes on
// with the failures already recorded.
template <class T>
T read_ok(std::string_view text) {
  auto result = from_json_text<T>(text);
  EXPECT_TRUE(result.has_value()) << text << ": " << (result ? "" : result.error().message);
  auto from_tree = from_json_value<T>(JsonValue::parse(text));
  EXPECT_TRUE(from_tree.has_value()) << text << ": " << (from_tree ? "" : from_tree.error().message);
  if (result && from_tree) {
    EXPECT_EQ(*result, *from_tree) << text;
  }
  return result ? *result : T{};
}

TEST(JsonRead, ObjectAndArrayFormsReadTheSame) {
  // Doc reads as id, note (optional), name and values, as the array form below shows.
  const Doc want{1, std::nullopt, "x", {1, -2}};
  EXPECT_EQ(read_ok<Doc>(R"({"id":1,"name":"x","values":[1,-2]})"), want);
  EXPECT_EQ(read_ok<Doc>(R"([1,null,"x",[1,-2]])"), want);
  // Object keys may come in any order, unknown keys are skipped along with any nesting inside
  // them, and a missing optional note becomes nullopt.
  EXPECT_EQ(read_ok<Doc>(R"( {"values":[1,-2],"unknown":{"a":[1,{"b":null}],"c":"d"},"name":"x","id":1}
  )"),
            want);
  EXPECT_EQ(read_ok<Doc>(R"({"id":1,"note":"n","name":"x","values":[1,-2]})").note, "n");
  EXPECT_EQ(read_ok<Doc>("{\"n\\u0061me\":\"\\u00e9\\ud83d\\ude00\",\"id\":1,\"values\":[]}").name,
            "\xC3\xA9\xF0\x9F\x98\x80");
}

TEST(JsonRead, RecordErrors) {
  struct Case {
    std::string_view text;
    std::string_view message;
  };
  // Missing fields are reported in field order, so {"note":null} names id first. The repeated
  // unknown key x is not a duplicate, but the repeated name is. A short array is an invalid
  // length, while an extra element on the text path is "trailing characters". 2^64 is too large
  // for any integer and is read as a float, so it is a type error, not a value error.
  const Case cases[] = {
      {R"({"name":"x","values":[]})", "missing field `id`"},
      {R"({"note":null})", "missing field `id`"},
      {R"({"id":1,"values":[]})", "missing field `name`"},
      {R"({"id":1,"id":2,"name":"x","values":[]})", "duplicate field `id`"},
      {R"({"x":1,"x":2,"id":1,"name":"x","values":[],"name":"y"})", "duplicate field `name`"},
      {R"([1,null])", "invalid length 2, expected struct Doc with 4 elements"},
      {R"([])", "invalid length 0, expected struct Doc with 4 elements"},
      {R"([1,null,"x",[],5])", "trailing characters"},
      {R"("x")", R"(invalid type: string "x", expected struct Doc)"},
      {R"(null)", "invalid type: null, expected struct Doc"},
      {R"({"id":1.5})", "invalid type: floating point `1.5`, expected u32"},
      {R"({"id":1e3})", "invalid type: floating point `1000.0`, expected u32"},
      {R"({"id":"1"})", R"(invalid type: string "1", expected u32)"},
      {R"({"id":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"id":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"id":18446744073709551616})", "invalid type: floating point `18446744073709551616.0`, expected u32"},
      {R"({"id":null})", "invalid type: null, expected u32"},
      {R"({"id":true})", "invalid type: boolean `true`, expected u32"},
      {R"({"id":1,"name":5})", "invalid type: integer `5`, expected a string"},
      {R"({"id":1,"name":"x","values":{}})", "invalid type: map, expected a sequence"},
      {R"({"id":1,"name":"x","values":[[]]})", "invalid type: sequence, expected i32"},
      {R"({"id":1,"name":"x","values":[]} x)", "trailing characters"},
      {R"({"id":1,"name":"x","values":[]}{})", "trailing characters"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_error<Doc>(c.text), c.message) << c.text;
}

TEST(JsonRead, ValueTreeErrors) {
  // The tree path counts all five elements and words the over-long array differently from the text
  // path's "trailing characters".
  EXPECT_EQ(tree_error<Doc>(R"([1,null,"x",[],5])"), "invalid length 5, expected fewer elements in array");
  EXPECT_EQ(tree_error<Doc>(R"([1,null])"), "invalid length 2, expected struct Doc with 4 elements");
  EXPECT_EQ(tree_error<Doc>(R"({"name":"x","values":[]})"), "missing field `id`");
  EXPECT_EQ(tree_error<Doc>(R"({"id":-1})"), "invalid value: integer `-1`, expected u32");
  EXPECT_EQ(tree_error<Doc>(R"({"id":1,"name":["a"]})"), "invalid type: sequence, expected a string");
  auto error = from_json_value<Doc>(JsonValue::parse("1"));
  ASSERT_FALSE(error);
  // A refusal from a value tree has no text position, so its line is 0.
  EXPECT_EQ(error.error().line, 0U);
}

// A participation form field arrives from the web interface as a value tree.
TEST(JsonRead, SubmissionFieldFromAValueTree) {
  using client_menu::MenuEventSubmissionField;
  // The array form gives field_id, label and value in that order; here value is "Ada".
  auto field = from_json_value<MenuEventSubmissionField>(JsonValue::parse(R"(["f1","Name","Ada"])"));
  ASSERT_TRUE(field);
  EXPECT_EQ(field->value, "Ada");
  EXPECT_EQ(tree_error<MenuEventSubmissionField>(R"(["f1","Name"])"),
            "invalid length 2, expected struct MenuEventSubmissionField with 3 elements");
  EXPECT_EQ(tree_error<MenuEventSubmissionField>(R"(["f1","Name","Ada","x"])"),
            "invalid length 4, expected fewer elements in array");
  EXPECT_EQ(tree_error<MenuEventSubmissionField>("5"), "invalid type: integer `5`, expected struct MenuEventSubmissionField");
  EXPECT_EQ(tree_error<MenuEventSubmissionField>(R"({"field_id":"f1","label":"Name"})"), "missing field `value`");
}

TEST(JsonRead, DataErrorsCarryTheirPosition) {
  auto result = from_json_text<Doc>("{\n  \"id\": 1,\n  \"id\": 2\n}");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "duplicate field `id`");
  EXPECT_EQ(result.error().kind, JsonError::Kind::Data);
  // The line is where the duplicate key stands, the third line of the text.
  EXPECT_EQ(result.error().line, 3U);
}

TEST(JsonRead, SyntaxErrorsNameLineAndColumn) {
  struct Case {
    std::string_view text;
    std::string_view message;
  };
  // Lines and columns are 1-based. {"id":1,} reports column 9, the closing brace after the comma.
  // An out-of-range number points at its first character (column 7 in {"id":1e999}), while
  // "invalid number" points at the character that ended it, such as the 1 after the 0 in
  // {"id":01}.
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 1"},
      {R"({"id":1,})", "trailing comma at line 1 column 9"},
      {R"({"id" 1})", "expected `:` at line 1 column 7"},
      {R"({"id":1 "name":"x"})", "expected `,` or `}` at line 1 column 9"},
      {R"({"id":1,"values":[1 2]})", "expected `,` or `]` at line 1 column 21"},
      {R"({"name":"abc)", "EOF while parsing a string at line 1 column 13"},
      {R"({"name":"a\qb"})", "invalid escape at line 1 column 12"},
      {R"({"name":"\ud800"})", "lone leading surrogate in hex escape at line 1 column 16"},
      {"{\"name\":\"a\tb\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 11"},
      {"{\"name\":\"a\xFF\"}", "invalid unicode code point at line 1 column 11"},
      {R"({"id":01})", "invalid number at line 1 column 8"},
      {R"({"id":1.})", "invalid number at line 1 column 9"},
      {R"({"id":-})", "invalid number at line 1 column 8"},
      {R"({"id":1e999})", "number out of range at line 1 column 7"},
      {R"({id:1})", "key must be a string at line 1 column 2"},
      {R"({"id":tru})", "expected ident at line 1 column 10"},
      {R"({"id":)", "EOF while parsing a value at line 1 column 7"},
      {"{\n  \"id\": 1,\n  \"name\": x\n}", "expected value at line 3 column 11"},
  };
  for (const auto& c : cases) {
    auto result = from_json_text<Doc>(c.text);
    ASSERT_FALSE(result) << c.text;
    EXPECT_EQ(result.error().message, c.message) << c.text;
    EXPECT_EQ(result.error().kind, JsonError::Kind::Syntax) << c.text;
  }
}

TEST(JsonRead, RecursionLimit) {
  auto nested = [](std::size_t levels) {
    // The Doc object is one level, and each '[' adds one more, so levels + 1 is the total depth.
    return R"({"id":1,"name":"x","values":[],"skip":)" + std::string(levels, '[') + std::string(levels, ']') + "}";
  };
  // The record itself is one level: 127 more make 128, which is allowed.
  EXPECT_TRUE(from_json_text<Doc>(nested(127)));
  EXPECT_EQ(read_error<Doc>(nested(128)), "recursion limit exceeded");
  // Very deep input is refused with the same message rather than read to its end.
  EXPECT_EQ(read_error<Doc>(nested(100000)), "recursion limit exceeded");
}

TEST(JsonRead, Numbers) {
  // Each integer field takes its type's extreme value exactly, and f64 accepts the integer 2.
  const auto n = read_ok<test::Numbers>(R"({"u8":255,"i32":-2147483648,"i64":-9223372036854775808,
      "u64":18446744073709551615,"f32":0.18,"f64":2,"pair":[0,255]})");
  EXPECT_EQ(n.u8, 255);
  EXPECT_EQ(n.i32, -2147483647 - 1);
  EXPECT_EQ(n.i64, std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(n.u64, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(n.f32, 0.18F);
  EXPECT_EQ(n.f64, 2.0);
  EXPECT_EQ(n.pair, (std::array<std::uint8_t, 2>{0, 255}));
  // -0.0 keeps its sign in f32, and 1e-400 is too small for a double, so it reads as 0.0 rather
  // than failing.
  const auto tiny = from_json_text<test::Numbers>(R"([0,0,0,0,-0.0,1e-400,[1,2]])");
  ASSERT_TRUE(tiny);
  EXPECT_TRUE(std::signbit(tiny->f32));
  EXPECT_EQ(tiny->f64, 0.0);
  // Exponents beyond any integer type still read as zero when the value is tiny.
  for (const char* text : {R"([0,0,0,0,0,1e-99999999999999999999999,[1,2]])",
                           R"([0,0,0,0,0,-0.000e-9223372036854775808,[1,2]])",
                           R"([0,0,0,0,0,70000000000000000000000000e-9223372036854775806,[1,2]])"}) {
    const auto zero = from_json_text<test::Numbers>(text);
    ASSERT_TRUE(zero) << text;
    EXPECT_EQ(zero->f64, 0.0) << text;
  }
  // The largest finite float and the lowest finite double read exactly.
  const auto largest = from_json_text<test::Numbers>(R"([0,0,0,0,3.4028235e38,-1.7976931348623157e308,[1,2]])");
  ASSERT_TRUE(largest);
  EXPECT_EQ(largest->f32, std::numeric_limits<float>::max());
  EXPECT_EQ(largest->f64, std::numeric_limits<double>::lowest());
  struct Case {
    std::string_view text;
    std::string_view message;
  };
  // An f32 beyond its largest finite value is a data error naming the number. A double that
  // overflows is a syntax error raised while parsing, at column 12, where the number starts. A
  // huge exponent overflows even with a small mantissa such as 0.001. The pair array must have
  // exactly two elements: one is too short, and three gives trailing characters.
  const Case cases[] = {
      {R"([256,0,0,0,0,0,[1,2]])", "invalid value: integer `256`, expected u8"},
      {R"([0,2147483648,0,0,0,0,[1,2]])", "invalid value: integer `2147483648`, expected i32"},
      {R"([0,-2147483649,0,0,0,0,[1,2]])", "invalid value: integer `-2147483649`, expected i32"},
      {R"([0,0,0,0,"1",0,[1,2]])", R"(invalid type: string "1", expected f32)"},
      // Beyond the largest finite value of the type: no infinity is made up.
      {R"([0,0,0,0,3.5e38,0,[1,2]])", "invalid value: floating point `3.5e38`, expected f32"},
      {R"([0,0,0,0,-1e39,0,[1,2]])", "invalid value: floating point `-1e39`, expected f32"},
      {R"([0,0,0,0,0,1e400,[1,2]])", "number out of range at line 1 column 12"},
      {R"([0,0,0,0,0,1e+99999999999999999999999,[1,2]])", "number out of range at line 1 column 12"},
      {R"([0,0,0,0,0,700000000000000000000000000000000000000000000000000000000000E9223372036854775806,[1,2]])",
       "number out of range at line 1 column 12"},
      {R"([0,0,0,0,0,0.001e9223372036854775807,[1,2]])", "number out of range at line 1 column 12"},
      {R"([0,0,0,0,0,null,[1,2]])", "invalid type: null, expected f64"},
      {R"([0,0,0,0,0,0,[1]])", "invalid length 1, expected an array of length 2"},
      {R"([0,0,0,0,0,0,[1,2,3]])", "trailing characters"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_error<test::Numbers>(c.text), c.message) << c.text;
}

TEST(JsonRead, DefaultsRenamesAndOmittedFields) {
  const auto options = read_ok<test::Options>(R"({"displayLabel":"L"})");
  // level and hint were absent and take their defaults, 7 and nullopt.
  EXPECT_EQ(options.level, 7U);
  EXPECT_EQ(options.hint, std::nullopt);
  EXPECT_EQ(options.label, "L");
  // The field is known only by its JSON name displayLabel, so "label" is skipped as unknown and
  // displayLabel is reported missing.
  EXPECT_EQ(read_error<test::Options>(R"({"label":"L"})"), "missing field `displayLabel`");
  // An array may stop before a defaulted field only when the rest have defaults.
  EXPECT_EQ(read_error<test::Options>(R"([])"), "invalid length 0, expected struct Options with 3 elements");
}

// A record with json_defaults(): missing keys take its values, given keys
// replace them, in both forms, from a text and from a value tree.
TEST(JsonRead, MissingKeysTakeTheRecordsJsonDefaults) {
  using test::Switches;
  // The JSON defaults ("missing-host", false, 2) differ from the C++ member defaults checked at
  // the end of this test. An array may stop early, here after host, and the remaining fields take
  // the JSON defaults.
  EXPECT_EQ(read_ok<Switches>("{}"), (Switches{"missing-host", false, 2}));
  EXPECT_EQ(read_ok<Switches>(R"({"port":9})"), (Switches{"missing-host", false, 9}));
  EXPECT_EQ(read_ok<Switches>(R"({"enabled":true,"host":"h"})"), (Switches{"h", true, 2}));
  EXPECT_EQ(read_ok<Switches>(R"(["h"])"), (Switches{"h", false, 2}));
  EXPECT_EQ(read_ok<Switches>("[]"), (Switches{"missing-host", false, 2}));
  // A second read into the same value starts again from the JSON defaults.
  Switches reused{"x", true, 7};
  // read_json_value fills an existing value; "x" and true in reused must not survive the read.
  TextInput in(R"({"port":3})");
  ASSERT_TRUE(read_json_value(in, reused));
  EXPECT_EQ(reused, (Switches{"missing-host", false, 3}));
  // The record's own default value is untouched.
  EXPECT_EQ(Switches{}, (Switches{"default-host", true, 1}));
}

// A text that stands for a value tree words an over-long array as the tree
// does, counting every element; the default wording is the text parser's.
TEST(JsonRead, ExtraElementsWordedAsForAValueTree) {
  // With InvalidLength the text path reports the tree path's count. Every top-level element counts
  // once, however deeply nested, so the second text counts 7.
  for (const std::string_view text : {R"([1,null,"x",[1,2,3],5])", R"([1,null,"x",[],5,[6,[7]],{"a":[8]}])"}) {
    TextInput in(text, TextInput::ExtraElements::InvalidLength);
    Doc doc;
    auto read = read_json_value(in, doc);
    ASSERT_FALSE(read) << text;
    EXPECT_EQ(read.error().message, tree_error<Doc>(text)) << text;
    EXPECT_EQ(read_error<Doc>(text), "trailing characters") << text;
  }
  EXPECT_EQ(tree_error<Doc>(R"([1,null,"x",[1,2,3],5])"), "invalid length 5, expected fewer elements in array");
  EXPECT_EQ(tree_error<Doc>(R"([1,null,"x",[],5,[6,[7]],{"a":[8]}])"),
            "invalid length 7, expected fewer elements in array");
  // An inner array, after an earlier one: each counts its own elements.
  using Pairs = std::vector<std::array<std::uint8_t, 2>>;
  const std::string_view pairs_text = "[[1,2],[3,4,5,6]]";
  TextInput pairs_in(pairs_text, TextInput::ExtraElements::InvalidLength);
  Pairs pairs;
  auto refused = read_json_value(pairs_in, pairs);
  ASSERT_FALSE(refused);
  // The first inner array [1,2] is fine. The second has 4 elements against the 2 expected, so the
  // count is kept per array and restarts with each one.
  EXPECT_EQ(refused.error().message, "invalid length 4, expected fewer elements in array");
  EXPECT_EQ(refused.error().message, tree_error<Pairs>(pairs_text));
}

TEST(JsonRead, PlainEnumerations) {
  using security::UsbProtectionMode;
  // A unit enumerator reads from its name as a string, or from a single-key object whose value is
  // null.
  EXPECT_EQ(read_ok<UsbProtectionMode>(R"("ReadOnly")"), UsbProtectionMode::ReadOnly);
  EXPECT_EQ(read_ok<UsbProtectionMode>(R"({"Block":null})"), UsbProtectionMode::Block);
  EXPECT_EQ(read_ok<test::Colour>(R"("blue")"), test::Colour::Blue);
  struct Case {
    std::string_view text;
    std::string_view message;
  };
  // Names are matched exactly and listed in declaration order in the message. An object must have
  // exactly one key, whose value must be null for a unit variant. A number is never an index.
  const Case cases[] = {
      {R"("Readonly")", "unknown variant `Readonly`, expected one of `Off`, `ReadOnly`, `Block`"},
      {R"({"Block":1})", "invalid type: integer `1`, expected unit"},
      {R"({})", "invalid value: map, expected map with a single key"},
      {R"({"Block":null,"Off":null})", "invalid value: map, expected map with a single key"},
      {"3", "invalid type: integer `3`, expected enum UsbProtectionMode"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_error<UsbProtectionMode>(c.text), c.message) << c.text;
    EXPECT_EQ(tree_error<UsbProtectionMode>(c.text), c.message) << c.text;
  }
  // Colour is spelled in lower case in JSON, so the capitalised name is unknown.
  EXPECT_EQ(read_error<test::Colour>(R"("Blue")"), "unknown variant `Blue`, expected one of `red`, `green`, `blue`");
}

TEST(JsonRead, DataEnumerations) {
  using oauth::MemberQrPollStatus;
  // A variant that carries data needs the object form, with its data as the value. Unit variants
  // still read from a bare string or from a key whose value is null.
  EXPECT_EQ(read_ok<MemberQrPollStatus>(R"({"Error":"late"})"), (MemberQrPollStatus{MemberQrPollStatus::Error{"late"}}));
  EXPECT_EQ(read_ok<MemberQrPollStatus>(R"("Waiting")"), MemberQrPollStatus{MemberQrPollStatus::Waiting{}});
  EXPECT_EQ(read_ok<MemberQrPollStatus>(R"({"Approved":null})"), MemberQrPollStatus{MemberQrPollStatus::Approved{}});
  EXPECT_EQ(read_ok<test::Shape>(R"({"Pair":[-1,"x"]})"), (test::Shape{test::Pair{-1, "x"}}));
  EXPECT_EQ(read_ok<test::Shape>(R"({"Circle":[3]})"), test::Shape{test::Circle{3}});
  struct Case {
    std::string_view text;
    std::string_view message;
  };
  // A bare "Error" is refused because that variant carries a string, and an object with two keys
  // is refused like a plain enumeration.
  const Case cases[] = {
      {R"("Error")", "invalid type: unit variant, expected newtype variant"},
      {R"("Nope")", "unknown variant `Nope`, expected one of `Waiting`, `Expired`, `Error`, `Approved`"},
      {R"({"Error":1})", "invalid type: integer `1`, expected a string"},
      {R"({"Error":"a","Waiting":null})", "invalid value: map, expected map with a single key"},
      {R"([])", "invalid type: sequence, expected enum MemberQrPollStatus"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_error<MemberQrPollStatus>(c.text), c.message) << c.text;
  // A tuple variant needs an array of exactly its element count. A struct variant takes either an
  // object with named fields or an array.
  EXPECT_EQ(read_error<test::Shape>(R"({"Pair":[1]})"), "invalid length 1, expected tuple variant Shape::Pair with 2 elements");
  EXPECT_EQ(read_error<test::Shape>(R"({"Circle":{}})"), "missing field `radius`");
  EXPECT_EQ(read_error<test::Shape>(R"({"Circle":[]})"),
            "invalid length 0, expected struct variant Shape::Circle with 1 elements");
}

TEST(JsonRead, TaggedEnumerations) {
  using test::Message;
  // The "type" key picks the variant, the other keys are its fields, and unknown keys such as
  // extra are ignored.
  EXPECT_EQ(read_ok<Message>(R"({"type":"Ping"})"), Message{Message::Ping{}});
  EXPECT_EQ(read_ok<Message>(R"({"type":"Ping","extra":[1]})"), Message{Message::Ping{}});
  // The tag may come after the fields.
  EXPECT_EQ(read_ok<Message>(R"({"text":"hi","times":null,"type":"Say"})"), (Message{test::Say{"hi", std::nullopt}}));
  struct Case {
    std::string_view text;
    std::string_view message;
  };
  // Both paths give identical messages here. With two variants, the unknown-variant message reads
  // "`Ping` or `Say`" rather than a list. A bare string is refused because the tag must sit inside
  // an object.
  const Case cases[] = {
      {R"({"text":"hi"})", "missing field `type`"},
      {R"({"type":"Shout"})", "unknown variant `Shout`, expected `Ping` or `Say`"},
      {R"({"type":"Say"})", "missing field `text`"},
      {R"({"type":1})", "invalid type: integer `1`, expected a string"},
      {R"("Ping")", R"(invalid type: string "Ping", expected internally tagged enum Message)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_error<Message>(c.text), c.message) << c.text;
    EXPECT_EQ(tree_error<Message>(c.text), c.message) << c.text;
  }
}

TEST(JsonRead, WhiteSpaceAroundTokens) {
  const Doc want{1, "n", "x", {1}};
  // Spaces, tabs, carriage returns and newlines are allowed before and after any token, and also
  // before the first value and after the last.
  EXPECT_EQ(read_ok<Doc>(" \t\r\n{ \"id\" : 1 ,\n\"note\"\t:\"n\", \"name\" :\"x\" , \"values\" : [ 1 ] } \n\n "),
            want);
  EXPECT_EQ(read_ok<Doc>("[ 1 , \"n\" , \"x\" , [ 1 ] ]"), want);
}

}  // namespace
}  // namespace quorvanta::types
