// Where JSON is read from: a text (parsed as it is read, so duplicate keys and
// positions are seen) or a value tree (json/value.hpp). Record readers
// (json/read.hpp) speak this interface only.
//
// The reader asks what kind of value comes next, then takes it. Containers
// are walked with next_element / next_key, which return false (and close the
// container) at its end.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "quorvanta/types/json/error.hpp"

namespace quorvanta::types {

enum class JsonKind : std::uint8_t { Null, Bool, Number, String, Array, Object };

struct JsonNumber {
  enum class Kind : std::uint8_t { Unsigned, Negative, Float };
  Kind kind = Kind::Unsigned;
  std::uint64_t unsigned_value = 0;  // Unsigned
  std::int64_t negative_value = 0;   // Negative
  double float_value = 0;            // Float, and the value of any kind as a double
  // The number as written, when read from text (empty for a value tree); a
  // 32-bit float field reads it directly rather than through a double.
  std::string_view text;
};

class JsonInput {
 public:
  JsonInput() = default;
  JsonInput(const JsonInput&) = delete;
  JsonInput& operator=(const JsonInput&) = delete;
  virtual ~JsonInput() = default;

  virtual JsonResult<JsonKind> peek() = 0;
  virtual JsonStatus read_null() = 0;
  virtual JsonResult<bool> read_bool() = 0;
  virtual JsonResult<JsonNumber> read_number() = 0;
  virtual JsonStatus read_string(std::string& out) = 0;
  virtual JsonStatus begin_array() = 0;
  // Whether another element follows.
  virtual JsonResult<bool> next_element() = 0;
  virtual JsonStatus begin_object() = 0;
  // Reads the next key (and its colon) into `key`, or returns false at the end.
  virtual JsonResult<bool> next_key(std::string& key) = 0;
  virtual JsonStatus skip_value() = 0;
  // The next value is an object: the string under `key`, if the key is there,
  // without consuming anything (the tag of a tagged enumeration).
  virtual JsonResult<std::optional<std::string>> find_string_member(std::string_view key) = 0;

  // A data error at the current position.
  virtual JsonError error(std::string message) const = 0;
  // The "found" part of "invalid type" for the next value: `string "x"`,
  // `integer `5``, `floating point `1.5``, `boolean `true``, `null`,
  // `sequence`, `map`; or the syntax error of a malformed value.
  virtual JsonResult<std::string> describe_next() = 0;
  // An array held more elements than the value read from it takes.
  virtual JsonError too_many_elements() const = 0;
  // After the top value: only white space may follow.
  virtual JsonStatus finish() = 0;
};

// Parses a text as it is read. The text must outlive the input.
class TextInput final : public JsonInput {
 public:
  // How an array holding more elements than the value read from it takes is
  // refused: as a text parser words it ("trailing characters"), or as a value
  // tree does ("invalid length N, expected fewer elements in array", N being
  // the array's length), for a text that stands for a value tree handed over
  // (a command's argument).
  enum class ExtraElements : std::uint8_t { TrailingCharacters, InvalidLength };

  explicit TextInput(std::string_view text, ExtraElements extra = ExtraElements::TrailingCharacters)
      : text_(text), extra_(extra) {}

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
  JsonStatus finish() override;

 private:
  JsonError syntax_error(std::string_view what, std::size_t at) const;
  JsonError syntax_error(std::string_view what) const { return syntax_error(what, pos_); }
  void skip_white_space();
  JsonStatus expect_literal(std::string_view word);
  JsonStatus enter();
  JsonStatus parse_string(std::string& out);
  JsonStatus parse_escape(std::string& out);
  JsonResult<std::uint32_t> parse_hex4();
  JsonResult<JsonNumber> parse_number();
  JsonResult<bool> next_in_container(char close);

  std::string_view text_;
  ExtraElements extra_;
  std::size_t pos_ = 0;
  std::size_t depth_ = 0;
  // Per open container: no element or key read from it yet.
  std::bitset<kJsonDepthLimit + 1> first_;
  // Per open array: the elements announced so far (ExtraElements::InvalidLength).
  std::array<std::uint32_t, kJsonDepthLimit + 1> elements_{};
  std::string scratch_;
};

}  // namespace quorvanta::types
