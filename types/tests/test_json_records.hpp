// Records that exercise the JSON forms: renamed, omitted and defaulted
// fields, declaration order against sorted order, and a tagged enumeration.
#pragma once

#include "quorvanta/types/record.hpp"

namespace quorvanta::types::test {

// Written directly, the fields keep this declaration order, and an absent note is written as null
// rather than dropped.
struct Doc {
  std::uint32_t id = 0;
  std::optional<std::string> note;
  std::string name;
  std::vector<std::int32_t> values;
  QV_RECORD(Doc, id, note, name, values)
};

// b is declared before a.
struct Ba {
  // The direct writer gives {"b":1,"a":0.18}, while a value tree sorts its keys and puts "a"
  // first, so this one record shows which path produced a text.
  std::uint32_t b = 0;
  float a = 0;
  QV_RECORD(Ba, b, a)
};

struct Empty {
  QV_EMPTY_RECORD(Empty)
};

// An array next to an empty record shows that the pretty style keeps [] and {} on one line.
struct Layout {
  std::vector<std::uint32_t> a;
  Empty b;
  QV_RECORD(Layout, a, b)
};

struct Options {
  std::uint32_t level = 7;
  std::optional<std::string> hint;
  std::string label;
  static constexpr std::string_view type_name = "Options";
  static constexpr auto fields() {
    // level is filled in when its key is missing, hint is left out rather than written as null
    // when absent, and label is read and written under the key "displayLabel".
    return std::make_tuple(field("level", &Options::level).default_if_missing(),
                           field("hint", &Options::hint).omit_if_absent(),
                           field("label", &Options::label).json("displayLabel"));
  }
  friend bool operator==(const Options&, const Options&) = default;
};

// Missing keys take other values than the record's default value.
struct Switches {
  std::string host = "default-host";
  bool enabled = true;
  std::uint32_t port = 1;
  static constexpr std::string_view type_name = "Switches";
  static constexpr auto fields() {
    return std::make_tuple(field("host", &Switches::host).default_if_missing(),
                           field("enabled", &Switches::enabled).default_if_missing(),
                           field("port", &Switches::port).default_if_missing());
  }
  static Switches json_defaults() { return Switches{"missing-host", false, 2}; }
  friend bool operator==(const Switches&, const Switches&) = default;
};

// There is one field per integer and float width. The float test writes random bit patterns
// straight into f32 and f64.
struct Numbers {
  std::uint8_t u8 = 0;
  std::int32_t i32 = 0;
  std::int64_t i64 = 0;
  std::uint64_t u64 = 0;
  float f32 = 0;
  double f64 = 0;
  std::array<std::uint8_t, 2> pair{};
  QV_RECORD(Numbers, u8, i32, i64, u64, f32, f64, pair)
};

struct Say {
  std::string text;
  std::optional<std::uint32_t> times;
  QV_RECORD(Say, text, times)
};

// {"type": "Ping"} or {"type": "Say", "text": ..., "times": ...}
struct Message : DataEnum<Message, Unit<"Ping">, Say> {
  using DataEnum::DataEnum;
  using Ping = Unit<"Ping">;
  static constexpr std::string_view type_name = "Message";
  // With a tag key, the variant name goes under "type" beside Say's own fields. An enumeration
  // without one, such as Shape, wraps a variant as {"Circle":{...}}.
  static constexpr std::string_view json_tag = "type";
};

}  // namespace quorvanta::types::test
