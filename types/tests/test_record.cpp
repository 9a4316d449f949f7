/*
 * Tests the record declaration machinery: field names and order, enum and variant names, deep
 * copying in Box, and the text form of records, variants, options, lists, scalars and secret
 * fields. It uses the wire envelope and the test records from test_records.hpp.
 */
#include <gtest/gtest.h>

#include "quorvanta/types/network/wire_envelope.hpp"
#include "quorvanta/types/text_form.hpp"
#include "test_records.hpp"

namespace quorvanta::types {
namespace {

TEST(RecordDeclaration, FieldsKeepDeclarationOrderAndNames) {
  std::vector<std::string_view> names;
  // for_each_field visits the fields in declaration order, passing each one's name.
  for_each_field<network::WireEnvelope>([&](const auto& f) { names.push_back(f.name); });
  EXPECT_EQ(names, (std::vector<std::string_view>{"id", "timestamp", "kind", "payload"}));
  EXPECT_EQ(field_count<test::Sample>(), 20U);
}

TEST(RecordDeclaration, EnumerationNames) {
  EXPECT_EQ(enum_name(network::WireKind::Event), "Event");
  EXPECT_EQ(enum_description<network::WireKind>().type_name, "WireKind");
  // Colour declares its own JSON spellings in lower case, while WireKind's JSON name here is the
  // same as its enum name.
  EXPECT_EQ(enum_json_name(test::Colour::Green), "green");
  EXPECT_EQ(enum_json_name(network::WireKind::Response), "Response");
  EXPECT_EQ(test::Shape{test::Circle{1}}.variant_name(), "Circle");
  // Index 0 is the first DataEnum alternative, Unit<"Empty">.
  EXPECT_EQ(test::Shape::variant_names[0], "Empty");
}

TEST(RecordDeclaration, BoxCopiesDeeply) {
  Box<test::Circle> a{test::Circle{1}};
  // Copying a Box copies the boxed value, so changing b leaves a at radius 1. Equality compares
  // the boxed contents.
  Box<test::Circle> b = a;
  b->radius = 2;
  EXPECT_EQ(a->radius, 1U);
  EXPECT_FALSE(a == b);
}

TEST(TextForm, RecordsVariantsAndScalars) {
  struct Case {
    std::string got;
    std::string want;
  };
  const network::WireEnvelope envelope{"a\"b", 5, network::WireKind::Request, {1, 2}};
  // Text forms escape quotes, tabs and newlines. Floating values always show a decimal part, and
  // 0.1F prints as "0.1" rather than its widened double digits. Byte buffers print only their
  // length.
  const Case cases[] = {
      {to_text_form(envelope),
       R"(WireEnvelope { id: "a\"b", timestamp: 5, kind: Request, payload: [1, 2] })"},
      {to_text_form(test::Nothing{}), "Nothing"},
      {to_text_form(test::Shape{test::Shape::Empty{}}), "Empty"},
      {to_text_form(test::Shape{test::Circle{3}}), "Circle { radius: 3 }"},
      {to_text_form(test::Shape{test::Pair{-1, "x"}}), R"(Pair(-1, "x"))"},
      {to_text_form(std::optional<std::uint32_t>{}), "None"},
      {to_text_form(std::optional<std::uint32_t>{4}), "Some(4)"},
      {to_text_form(std::vector<std::string>{"a", "b"}), R"(["a", "b"])"},
      {to_text_form(1.0), "1.0"},
      {to_text_form(0.1F), "0.1"},
      {to_text_form(std::string("tab\there\n")), R"("tab\there\n")"},
      {to_text_form(Bytes(65, 0)), "<65 bytes>"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(TextForm, SecretFieldsNeverPrint) {
  const test::Login login{"ali", "hunter2"};
  const std::string text = to_text_form(login);
  EXPECT_EQ(text, R"(Login { user: "ali", password: "***" })");
  EXPECT_EQ(text.find("hunter2"), std::string::npos);
}

}  // namespace
}  // namespace quorvanta::types
