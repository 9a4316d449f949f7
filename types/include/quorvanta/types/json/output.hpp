// Where JSON is written to: a stream of tokens that a text writer lays out
// (compact or pretty) or a value-tree builder collects (json/value.hpp).
//
// Record walks (json/write.hpp) speak this interface only, so each record's
// walk is compiled once, whatever it is written to.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quorvanta::types {

class JsonOutput {
 public:
  JsonOutput() = default;
  JsonOutput(const JsonOutput&) = delete;
  JsonOutput& operator=(const JsonOutput&) = delete;
  virtual ~JsonOutput() = default;

  virtual void begin_object() = 0;
  // The key of the next member; its value follows.
  virtual void key(std::string_view name) = 0;
  virtual void end_object() = 0;
  virtual void begin_array() = 0;
  virtual void end_array() = 0;
  virtual void null() = 0;
  virtual void boolean(bool value) = 0;
  virtual void integer(std::int64_t value) = 0;
  virtual void unsigned_integer(std::uint64_t value) = 0;
  // A 32-bit float: written in its own shortest form as text, widened to a
  // 64-bit float in a value tree. Not-a-number and infinities become null.
  virtual void f32(float value) = 0;
  virtual void f64(double value) = 0;
  virtual void string(std::string_view value) = 0;
};

enum class JsonStyle : std::uint8_t {
  Compact,  // no white space at all
  Pretty,   // one member or element per line, two spaces per level
};

// Appends JSON text to a string in the given style.
class TextOutput final : public JsonOutput {
 public:
  TextOutput(std::string& out, JsonStyle style) : out_(out), style_(style) {}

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

  // Whether a key or a text held bytes that are not UTF-8 (and were written
  // as U+FFFD): a writer that must not alter a value refuses the text.
  bool replaced_invalid_utf8() const { return replaced_invalid_utf8_; }

 private:
  void before_value();
  void new_line();
  void close(char bracket);

  std::string& out_;
  JsonStyle style_;
  std::size_t depth_ = 0;
  bool first_ = true;       // nothing written yet in the open object or array
  bool after_key_ = false;  // a key was written; its value comes next
  bool replaced_invalid_utf8_ = false;
};

// A JSON string literal: the quotation mark and the backslash escaped, \b \t
// \n \f \r for those controls, \u00xx for the other characters below U+0020,
// everything else as its UTF-8 bytes. Bytes that are not UTF-8 become U+FFFD;
// returns whether there were any.
bool append_json_string(std::string& out, std::string_view text);

// The shortest decimal text that reads back as the same value of that width,
// with ".0" added when it would otherwise read as an integer; null when the
// value is not finite.
void append_json_number(std::string& out, float value);
void append_json_number(std::string& out, double value);

}  // namespace quorvanta::types
