/*
 * Writes JSON text, either compact or pretty-printed with two-space indents. Free helpers escape
 * strings, format floats and format integers. Escaping always works on valid UTF-8: stray bytes
 * are first turned into U+FFFD and the caller is told. TextOutput holds the output buffer and
 * three pieces of layout state: depth_, first_ (no entry yet in the open container) and
 * after_key_. Every value method first calls before_value, which writes the comma and indentation.
 * Callers must pair each begin_* with its end_* and call key before each object member's value.
 */
#include <charconv>
#include <cmath>

#include "quorvanta/base/utf8.hpp"
#include "quorvanta/types/codec.hpp"
#include "quorvanta/types/json/output.hpp"

namespace quorvanta::types {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Escapes a stretch that is known to be UTF-8: only ASCII needs escapes.
void append_escaped(std::string& out, std::string_view text) {
  // Bytes from plain_from up to i need no escape; they are copied in one append when an escape or
  // the end of the text is reached.
  std::size_t plain_from = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // Only control bytes below 0x20, the quote and the backslash are escaped. DEL and every byte
    // from 0x80 up pass through unchanged, so UTF-8 sequences stay intact.
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.data() + plain_from, i - plain_from);
    plain_from = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
  }
  out.append(text.data() + plain_from, text.size() - plain_from);
}

template <class F>
void append_float(std::string& out, F value) {
  // NaN and the infinities have no JSON form, so they are written as null.
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  char buffer[64];
  // to_chars with no format argument gives the shortest text that reads back to the same value.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  const std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
  out += text;
  // Integral values such as 3.0 come out as "3", so ".0" is appended to keep them floating-point
  // looking. Text such as "1e+20" already has an 'e' and is left alone.
  if (text.find_first_of(".e") == std::string_view::npos) out += ".0";
}

template <class I>
void append_integer(std::string& out, I value) {
  // 24 bytes cover the 20 characters of the longest 64-bit value, such as -9223372036854775808.
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

}  // namespace

// Returns true when the text was not valid UTF-8 and stray bytes were replaced, so the caller can
// record that the output differs from its input.
bool append_json_string(std::string& out, std::string_view text) {
  out += '"';
  const bool replaced = !base::is_valid_utf8(text);
  if (replaced) {
    append_escaped(out, base::lossy_utf8(text, base::Utf8Repair::each_byte));  // U+FFFD for each stray byte
  } else {
    append_escaped(out, text);
  }
  out += '"';
  return replaced;
}

void append_json_number(std::string& out, float value) { append_float(out, value); }
void append_json_number(std::string& out, double value) { append_float(out, value); }

void TextOutput::new_line() {
  out_ += '\n';
  out_.append(2 * depth_, ' ');
}

// An entry right after a key gets no separator here, because key already wrote it, and a top-level
// value gets none either. Otherwise the value gets a comma unless it is the container's first,
// then a new line in pretty style.
void TextOutput::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (depth_ == 0) return;
  if (!first_) out_ += ',';
  first_ = false;
  if (style_ == JsonStyle::Pretty) new_line();
}

// Keys get the same separator a value would, then set after_key_ so the value that follows adds
// none.
void TextOutput::key(std::string_view name) {
  if (!first_) out_ += ',';
  first_ = false;
  if (style_ == JsonStyle::Pretty) new_line();
  if (append_json_string(out_, name)) replaced_invalid_utf8_ = true;
  out_ += style_ == JsonStyle::Pretty ? ": " : ":";
  after_key_ = true;
}

void TextOutput::begin_object() {
  before_value();
  out_ += '{';
  ++depth_;
  first_ = true;
}

void TextOutput::begin_array() {
  before_value();
  out_ += '[';
  ++depth_;
  first_ = true;
}

// Depth drops before the new line so the bracket lines up with its opener. A container that got no
// entries still has first_ set and closes on the same line, as "{}" or "[]". Clearing first_
// afterwards makes the next sibling get a comma.
void TextOutput::close(char bracket) {
  --depth_;
  if (!first_ && style_ == JsonStyle::Pretty) new_line();
  out_ += bracket;
  first_ = false;
}

void TextOutput::end_object() { close('}'); }
void TextOutput::end_array() { close(']'); }

void TextOutput::null() {
  before_value();
  out_ += "null";
}

void TextOutput::boolean(bool value) {
  before_value();
  out_ += value ? "true" : "false";
}

void TextOutput::integer(std::int64_t value) {
  before_value();
  append_integer(out_, value);
}

void TextOutput::unsigned_integer(std::uint64_t value) {
  before_value();
  append_integer(out_, value);
}

void TextOutput::f32(float value) {
  before_value();
  append_json_number(out_, value);
}

void TextOutput::f64(double value) {
  before_value();
  append_json_number(out_, value);
}

void TextOutput::string(std::string_view value) {
  before_value();
  if (append_json_string(out_, value)) replaced_invalid_utf8_ = true;
}

}  // namespace quorvanta::types
