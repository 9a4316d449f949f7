/*
 * Tests reading menu-event submission fields from parsed JSON. The list may mix objects keyed by
 * field_id, label and value with three-element arrays in that order, and unknown object keys are
 * ignored. The error cases check the exact message for each kind of wrong input, and one bad
 * element fails the whole list.
 */
#include <gtest/gtest.h>

#include <string_view>

#include "quorvanta/types/client_menu/menu_event.hpp"
#include "quorvanta/types/json/value.hpp"

namespace quorvanta::types::client_menu {
namespace {

// Returns the described error for text that must fail. If the read succeeds anyway, it returns
// "(read)", so the caller's comparison also fails and shows that text.
std::string list_error(std::string_view text) {
  auto result = read_menu_event_submission_fields(JsonValue::parse(text));
  EXPECT_FALSE(result.has_value()) << text;
  return result ? std::string("(read)") : result.error().describe();
}

TEST(MenuEventSubmission, ReadsObjectsAndArrays) {
  struct Case {
    std::string_view text;
    std::vector<MenuEventSubmissionField> want;
  };
  const Case cases[] = {
      {"[]", {}},
      {R"([{"field_id":"f","label":"L","value":"v"}])", {{"f", "L", "v"}}},
      // A key copied from the form, such as "required", is ignored.
      {R"([{"required":true,"value":"","label":"","field_id":"f"}])", {{"f", "", ""}}},
      {R"([["a","b","c"],{"field_id":"d","label":"e","value":"f"}])", {{"a", "b", "c"}, {"d", "e", "f"}}},
  };
  for (const auto& c : cases) {
    auto result = read_menu_event_submission_fields(JsonValue::parse(c.text));
    // The error is described only when the assertion fails, because gtest evaluates streamed
    // operands only then. The ASSERT ends the test at the first case that fails.
    ASSERT_TRUE(result.has_value()) << c.text << ": " << result.error().describe();
    EXPECT_EQ(*result, c.want) << c.text;
  }
  // The single-field reader accepts the array form on its own.
  auto one = read_menu_event_submission_field(JsonValue::parse(R"(["a","b","c"])"));
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(*one, (MenuEventSubmissionField{"a", "b", "c"}));
}

TEST(MenuEventSubmission, Errors) {
  struct Case {
    std::string_view text;
    std::string_view message;
  };
  // A top-level value that is not an array fails with "expected a sequence". Missing object keys
  // are reported in the order field_id, label, so {"field_id":"f"} reports label. Arrays shorter
  // than three elements report the struct's length, and longer ones report "expected fewer
  // elements".
  const Case cases[] = {
      {R"({"field_id":"f"})", "invalid type: map, expected a sequence"},
      {R"("x")", "invalid type: string \"x\", expected a sequence"},
      {"[null]", "invalid type: null, expected struct MenuEventSubmissionField"},
      {"[true]", "invalid type: boolean `true`, expected struct MenuEventSubmissionField"},
      {R"(["x"])", "invalid type: string \"x\", expected struct MenuEventSubmissionField"},
      {R"([{"field_id":"f"}])", "missing field `label`"},
      {R"([{"other":1}])", "missing field `field_id`"},
      {R"([{"field_id":"f","label":"l","value":5}])", "invalid type: integer `5`, expected a string"},
      {R"([["a","b"]])", "invalid length 2, expected struct MenuEventSubmissionField with 3 elements"},
      {R"([[5]])", "invalid type: integer `5`, expected a string"},
      {R"([["a","b","c","d"]])", "invalid length 4, expected fewer elements in array"},
      // The third element fails the list, whatever came before.
      {R"([["a","b","c"],{"field_id":"d","label":"e","value":"f"},{"field_id":"g"}])", "missing field `label`"},
  };
  for (const auto& c : cases) EXPECT_EQ(list_error(c.text), c.message) << c.text;
}

}  // namespace
}  // namespace quorvanta::types::client_menu
