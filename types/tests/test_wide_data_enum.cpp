/*
 * Tests the WideDataEnum sum type through the four-alternative Sample: switching and inspecting
 * the active alternative, value semantics counted through Tracked, keeping the old value when a
 * copy assignment throws, and deep copies of Box payloads. Tracked's counters are static and
 * shared by every test, so the tests that use them expect the count back at zero once their scope
 * ends.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "quorvanta/types/wide_data_enum.hpp"

namespace quorvanta::types {
namespace {

// Counts live instances, and can be told to fail its next copy.
struct Tracked {
  // Raised by each constructor that completes and lowered by the destructor, so a leak or a double
  // destroy leaves it nonzero.
  static inline int live = 0;
  static inline bool fail_next_copy = false;
  int value = 0;

  Tracked() { ++live; }
  explicit Tracked(int v) : value(v) { ++live; }
  Tracked(const Tracked& other) : value(other.value) {
    // One-shot switch: it is reset before throwing, and the throw comes before the increment, so a
    // failed copy never counts as live.
    if (fail_next_copy) {
      fail_next_copy = false;
      throw std::runtime_error("copy failed");
    }
    ++live;
  }
  Tracked(Tracked&& other) noexcept : value(other.value) { ++live; }
  Tracked& operator=(const Tracked&) = default;
  ~Tracked() { --live; }
  friend bool operator==(const Tracked& a, const Tracked& b) { return a.value == b.value; }
};

using Empty = Unit<"Empty">;
using Text = Newtype<"Text", std::string>;
using Held = Newtype<"Held", Tracked>;
using Boxed = Newtype<"Boxed", Box<std::string>>;

// Indices follow argument order: Empty 0, Text 1, Held 2, Boxed 3.
struct Sample : WideDataEnum<Sample, Empty, Text, Held, Boxed> {
  using WideDataEnum::WideDataEnum;
  static constexpr std::string_view type_name = "Sample";
};

TEST(WideDataEnum, HoldsOneAlternativeAtATime) {
  Sample s;
  EXPECT_EQ(s.index(), 0U);
  EXPECT_TRUE(s.is<Empty>());
  EXPECT_EQ(s.variant_name(), "Empty");
  EXPECT_EQ(s.get_if<Text>(), nullptr);

  s = Text{"hello"};
  ASSERT_NE(s.get_if<Text>(), nullptr);
  EXPECT_EQ(s.get_if<Text>()->value, "hello");
  EXPECT_EQ(s.variant_name(), "Text");

  std::string seen;
  s.visit([&](const auto& alternative) {
    seen = std::string(variant_name_of<std::remove_cvref_t<decltype(alternative)>>());
  });
  EXPECT_EQ(seen, "Text");

  // Builds alternative 3 (Boxed) in place by index; its Box is expected to hold an empty string.
  s.emplace<3>();
  EXPECT_TRUE(s.is<Boxed>());
  EXPECT_EQ(*s.get_if<Boxed>()->value, "");
  static_assert(Sample::index_of<Held> == 2);
  static_assert(!Sample::holds_alternative_type<int>);
  static_assert(Sample::variant_names[3] == "Boxed");
}

TEST(WideDataEnum, CopiesMovesAndDestroysEachValueOnce) {
  ASSERT_EQ(Tracked::live, 0);
  {
    Sample a = Held{Tracked{1}};
    Sample b = a;
    EXPECT_EQ(Tracked::live, 2);
    EXPECT_TRUE(a == b);
    b.get_if<Held>()->value.value = 2;
    EXPECT_FALSE(a == b);
    EXPECT_EQ(a.get_if<Held>()->value.value, 1);

    Sample c = std::move(b);
    EXPECT_EQ(c.get_if<Held>()->value.value, 2);
    c = Text{"t"};                // the held value is destroyed
    // b's Tracked was moved from but not destroyed, so it still counts.
    EXPECT_EQ(Tracked::live, 2);  // a's, and the moved-from b's
    c = a;
    EXPECT_EQ(Tracked::live, 3);
    c = c;  // NOLINT: self-assignment keeps the value
    EXPECT_EQ(c.get_if<Held>()->value.value, 1);
    // Switching a to Empty destroys its Tracked, leaving b's and c's.
    a = Sample{};
    EXPECT_EQ(Tracked::live, 2);
  }
  EXPECT_EQ(Tracked::live, 0);
}

TEST(WideDataEnum, FailedCopyAssignmentLeavesTheTargetUnchanged) {
  {
    const Sample source = Held{Tracked{7}};
    Sample target = Text{"kept"};
    Tracked::fail_next_copy = true;
    // The old Text must survive, so the assignment cannot destroy it before the copy succeeds.
    EXPECT_THROW(target = source, std::runtime_error);
    ASSERT_TRUE(target.is<Text>());
    EXPECT_EQ(target.get_if<Text>()->value, "kept");
  }
  EXPECT_EQ(Tracked::live, 0);
}

TEST(WideDataEnum, BoxedPayloadsCopyDeeply) {
  Sample a = Boxed{std::string("x")};
  Sample b = a;
  *b.get_if<Boxed>()->value = "y";
  // Editing b's string leaves a's alone, so copying a Boxed copies the string rather than sharing
  // it.
  EXPECT_EQ(*a.get_if<Boxed>()->value, "x");
  EXPECT_FALSE(a == b);
}

}  // namespace
}  // namespace quorvanta::types
