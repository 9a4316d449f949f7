// JSON value trees: command results built as a value first, and the arguments
// the web interface passes to its commands.
//
// JsonValue is nlohmann::json, whose objects are std::map<std::string, ...>:
// their keys come out in ascending byte order whatever order they were put in.
// The tree holds every fractional number as a 64-bit float, so an f32 field
// written through it is widened first (0.18f comes out as 0.18000000715255737).
//
// This header brings in nlohmann-json; include it only where trees are used.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "quorvanta/types/json/read.hpp"
#include "quorvanta/types/json/write.hpp"

namespace quorvanta::types {

using JsonValue = nlohmann::json;

// Builds a value tree from the token stream of a record walk.
class TreeOutput final : public JsonOutput {
 public:
  explicit TreeOutput(JsonValue& root) : root_(root) {}

  void begin_object() override;
  void key(std::string_view name) override;
  void end_object() override;
  void begin_array() override;
  void end_array() override;
  void null() override;
  void boolean(bool value) override;
  void integer(std::int64_t value) override;
  void unsigned_integer(std::uint64_t value) override;
  void f32(float value) override;
  void f64(double value) override;
  void string(std::string_view value) override;

 private:
  JsonValue& slot();

  JsonValue& root_;
  std::vector<JsonValue*> open_;  // the objects and arrays being filled
  std::string key_;
};

// Reads a value tree with the same rules as a text. Positions are 0; an array
// with more elements than its record takes fails with "invalid length N,
// expected fewer elements in array".
class TreeInput final : public JsonInput {
 public:
  explicit TreeInput(const JsonValue& root) : current_(&root) {}

  JsonResult<JsonKind> peek() override;
  JsonStatus read_null() override;
  JsonResult<bool> read_bool() override;
  JsonResult<JsonNumber> read_number() override;
  JsonStatus read_string(std::string& out) override;
  JsonStatus begin_array() override;
  JsonResult<bool> next_element() override;
  JsonStatus begin_object() override;
  JsonResult<bool> next_key(std::string& key) override;
  JsonStatus skip_value() override;
  JsonResult<std::optional<std::string>> find_string_member(std::string_view key) override;
  JsonError error(std::string message) const override;
  JsonResult<std::string> describe_next() override;
  JsonError too_many_elements() const override;
  JsonStatus finish() override { return {}; }

 private:
  struct Frame {
    const JsonValue* node;
    JsonValue::const_iterator next;
  };
  JsonStatus enter();
  JsonResult<bool> advance(std::string* key);

  const JsonValue* current_;  // the value to read next
  std::vector<Frame> frames_;
};

template <class T>
JsonValue to_json_value(const T& value) {
  JsonValue root;
  TreeOutput out(root);
  write_json_value(out, value);
  return root;
}

template <class T>
JsonResult<T> from_json_value(const JsonValue& tree) {
  TreeInput in(tree);
  T value{};
  QV_JSON_TRY(read_json_value(in, value));
  return value;
}

// Writes a tree: object keys in the tree's (ascending byte) order, floats in
// the shortest form of their 64-bit value.
void write_json_tree(JsonOutput& out, const JsonValue& tree);
std::string to_json_text(const JsonValue& tree, JsonStyle style = JsonStyle::Compact);

}  // namespace quorvanta::types
