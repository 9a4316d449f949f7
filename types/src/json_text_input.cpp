// The JSON text parser behind TextInput: it reads tokens on demand, so keys
// are seen one by one (duplicates are the record reader's to refuse) and every
// error knows where it happened.
#include <charconv>

#include "quorvanta/base/utf8.hpp"
#include "quorvanta/types/codec.hpp"
#include "quorvanta/types/json/input.hpp"
#include "quorvanta/types/json/output.hpp"

namespace quorvanta::types {

namespace {

// Only the four whitespace characters JSON allows are skipped. Form feeds and other characters are
// not.
bool is_white_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Whether a decimal text too far from 1 for a double is tiny (it then reads
// as zero) rather than huge.
bool is_underflow(std::string_view text) {
  // text is never empty here, because parse_number only calls this on text it has already matched
  // as a number. magnitude ends up as the decimal exponent of the first significant digit.
  std::size_t i = text.front() == '-' ? 1 : 0;
  long long magnitude = 0;
  bool seen_nonzero = false;
  long long leading_fraction_zeros = 0;
  for (; i < text.size() && is_digit(text[i]); ++i) {
    if (text[i] != '0' || seen_nonzero) {
      seen_nonzero = true;
      ++magnitude;
    }
  }
  // Fraction digits only matter while no significant digit has been seen. They count the zeros
  // that push the value below 1.
  if (i < text.size() && text[i] == '.') {
    for (++i; i < text.size() && is_digit(text[i]); ++i) {
      if (seen_nonzero) continue;
      if (text[i] == '0') {
        ++leading_fraction_zeros;
      } else {
        seen_nonzero = true;
      }
    }
  }
  // "123.4" has three significant integer digits, which gives 2. "0.005" has no integer digits and
  // two leading fraction zeros, which gives -3. An all-zero integer part with no fraction also
  // gives -1.
  magnitude = magnitude > 0 ? magnitude - 1 : -(leading_fraction_zeros + 1);
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    // The exponent saturates: any value this far out decides the sign of the
    // sum, however many digits the text has, and the sum cannot overflow.
    constexpr long long kExponentCap = 1'000'000'000'000'000'000;
    ++i;
    const bool negative_exponent = i < text.size() && text[i] == '-';
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
    long long exponent = 0;
    for (; i < text.size() && is_digit(text[i]); ++i) {
      // Once the running value reaches a tenth of the cap, it is pinned at 1e18. The digit count
      // of any text stays far below that, so the sum cannot overflow.
      exponent = exponent >= kExponentCap / 10 ? kExponentCap : exponent * 10 + (text[i] - '0');
    }
    magnitude += negative_exponent ? -exponent : exponent;
  }
  // "1e-400" gives -400, which is tiny, while "1e400" gives 400, which is huge. The caller only
  // asks after from_chars has already found the value out of range.
  return magnitude < 0;
}

}  // namespace

JsonError TextInput::syntax_error(std::string_view what, std::size_t at) const {
  JsonError e = error(std::string(what));
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < at && i < text_.size(); ++i) {
    if (text_[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  e.kind = JsonError::Kind::Syntax;
  e.line = line;
  e.column = at - line_start + 1;
  e.message += " at line " + std::to_string(e.line) + " column " + std::to_string(e.column);
  return e;
}

// A data error uses the current position, and unlike syntax_error it adds no location to the
// message text. Columns count bytes, not characters.
JsonError TextInput::error(std::string message) const {
  JsonError e{JsonError::Kind::Data, std::move(message), 1, 1};
  for (std::size_t i = 0; i < pos_ && i < text_.size(); ++i) {
    if (text_[i] == '\n') {
      ++e.line;
      e.column = 1;
    } else {
      ++e.column;
    }
  }
  return e;
}

void TextInput::skip_white_space() {
  while (pos_ < text_.size() && is_white_space(text_[pos_])) ++pos_;
}

// The kind is judged from the first character only, and nothing is consumed. A malformed literal
// such as "nul" is caught later by expect_literal.
JsonResult<JsonKind> TextInput::peek() {
  skip_white_space();
  if (pos_ == text_.size()) return unexpected(syntax_error("EOF while parsing a value"));
  switch (text_[pos_]) {
    case 'n': return JsonKind::Null;
    case 't':
    case 'f': return JsonKind::Bool;
    case '"': return JsonKind::String;
    case '[': return JsonKind::Array;
    case '{': return JsonKind::Object;
    default:
      if (text_[pos_] == '-' || is_digit(text_[pos_])) return JsonKind::Number;
      return unexpected(syntax_error("expected value"));
  }
}

JsonStatus TextInput::expect_literal(std::string_view word) {
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (pos_ + i == text_.size()) return unexpected(syntax_error("EOF while parsing a value", pos_ + i));
    // The error points at the first character that does not match, not at the start of the word.
    if (text_[pos_ + i] != word[i]) return unexpected(syntax_error("expected ident", pos_ + i));
  }
  pos_ += word.size();
  return {};
}

JsonStatus TextInput::read_null() {
  skip_white_space();
  return expect_literal("null");
}

JsonResult<bool> TextInput::read_bool() {
  skip_white_space();
  // Anything other than 't' is checked against "false", so bad input gets an error from
  // expect_literal.
  const bool value = pos_ < text_.size() && text_[pos_] == 't';
  QV_JSON_TRY(expect_literal(value ? "true" : "false"));
  return value;
}

JsonResult<JsonNumber> TextInput::read_number() {
  skip_white_space();
  return parse_number();
}

JsonResult<JsonNumber> TextInput::parse_number() {
  const std::size_t start = pos_;
  auto digit_here = [&] { return pos_ < text_.size() && is_digit(text_[pos_]); };
  const bool negative = pos_ < text_.size() && text_[pos_] == '-';
  if (negative) ++pos_;
  if (!digit_here()) return unexpected(syntax_error("invalid number"));
  // A leading zero may not be followed by more digits, so "01" is refused. A '.' and an exponent
  // marker must each be followed by at least one digit.
  if (text_[pos_] == '0') {
    ++pos_;
    if (digit_here()) return unexpected(syntax_error("invalid number"));
  } else {
    while (digit_here()) ++pos_;
  }
  bool is_float = false;
  if (pos_ < text_.size() && text_[pos_] == '.') {
    ++pos_;
    if (!digit_here()) return unexpected(syntax_error("invalid number"));
    while (digit_here()) ++pos_;
    is_float = true;
  }
  if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    ++pos_;
    if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    if (!digit_here()) return unexpected(syntax_error("invalid number"));
    while (digit_here()) ++pos_;
    is_float = true;
  }
  JsonNumber n;
  // text views text_ and is not a copy, so it is only valid while this input's text is alive.
  n.text = text_.substr(start, pos_ - start);
  const char* first = n.text.data();
  const char* last = first + n.text.size();
  if (!is_float) {
    if (negative) {
      if (std::from_chars(first, last, n.negative_value).ec == std::errc{}) {
        // "-0" parses to 0 and is classed as Unsigned, so it is never reported as a negative
        // integer.
        n.kind = n.negative_value == 0 ? JsonNumber::Kind::Unsigned : JsonNumber::Kind::Negative;
        n.float_value = static_cast<double>(n.negative_value);
        return n;
      }
    } else if (std::from_chars(first, last, n.unsigned_value).ec == std::errc{}) {
      n.kind = JsonNumber::Kind::Unsigned;
      n.float_value = static_cast<double>(n.unsigned_value);
      return n;
    }
    // Too wide for a 64-bit integer: it is read as a float.
  }
  n.kind = JsonNumber::Kind::Float;
  // For a float, from_chars fails only when the value is out of range. An underflow like "1e-400"
  // becomes a zero with the text's sign, and an overflow like "1e400" is an error at the number's
  // start.
  if (std::from_chars(first, last, n.float_value).ec != std::errc{}) {
    if (!is_underflow(n.text)) return unexpected(syntax_error("number out of range", start));
    n.float_value = negative ? -0.0 : 0.0;
  }
  return n;
}

JsonStatus TextInput::read_string(std::string& out) {
  skip_white_space();
  if (pos_ == text_.size() || text_[pos_] != '"') return unexpected(syntax_error("expected string"));
  ++pos_;
  out.clear();
  return parse_string(out);
}

JsonStatus TextInput::parse_string(std::string& out) {
  for (;;) {
    const std::size_t start = pos_;
    // Plain bytes are copied a run at a time. Checking UTF-8 per run is sound because a quote,
    // backslash or control byte is ASCII and never part of a multi-byte sequence.
    while (pos_ < text_.size()) {
      const auto c = static_cast<unsigned char>(text_[pos_]);
      if (c == '"' || c == '\\' || c < 0x20) break;
      ++pos_;
    }
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text_.data() + start);
    if (auto bad = find_invalid_utf8(bytes, pos_ - start)) {
      return unexpected(syntax_error("invalid unicode code point", start + *bad));
    }
    // out is appended to and not cleared. Callers clear it first when they want only this string.
    out.append(text_.data() + start, pos_ - start);
    if (pos_ == text_.size()) return unexpected(syntax_error("EOF while parsing a string"));
    const char c = text_[pos_];
    if (c == '"') {
      ++pos_;
      return {};
    }
    if (c != '\\') {
      return unexpected(syntax_error("control character (\\u0000-\\u001F) found while parsing a string"));
    }
    ++pos_;
    QV_JSON_TRY(parse_escape(out));
  }
}

JsonResult<std::uint32_t> TextInput::parse_hex4() {
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i) {
    if (pos_ == text_.size()) return unexpected(syntax_error("EOF while parsing a string"));
    const char c = text_[pos_];
    std::uint32_t digit = 0;
    if (is_digit(c)) {
      digit = static_cast<std::uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<std::uint32_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<std::uint32_t>(c - 'A' + 10);
    } else {
      return unexpected(syntax_error("invalid escape"));
    }
    // The four digits build the value from the most significant digit down, and an error points at
    // the first non-hex character.
    value = value * 16 + digit;
    ++pos_;
  }
  return value;
}

JsonStatus TextInput::parse_escape(std::string& out) {
  if (pos_ == text_.size()) return unexpected(syntax_error("EOF while parsing a string"));
  const char c = text_[pos_++];
  switch (c) {
    case '"': out += '"'; return {};
    case '\\': out += '\\'; return {};
    case '/': out += '/'; return {};
    case 'b': out += '\b'; return {};
    case 'f': out += '\f'; return {};
    case 'n': out += '\n'; return {};
    case 'r': out += '\r'; return {};
    case 't': out += '\t'; return {};
    case 'u': break;
    default: return unexpected(syntax_error("invalid escape", pos_ - 1));
  }
  auto high = parse_hex4();
  if (!high) return unexpected(std::move(high).error());
  std::uint32_t cp = *high;
  // A trailing surrogate on its own can never start a code point, so it is refused.
  if (cp >= 0xDC00 && cp <= 0xDFFF) return unexpected(syntax_error("invalid unicode code point"));
  if (cp >= 0xD800 && cp <= 0xDBFF) {
    if (text_.substr(pos_, 2) != "\\u") return unexpected(syntax_error("lone leading surrogate in hex escape"));
    pos_ += 2;
    auto low = parse_hex4();
    if (!low) return unexpected(std::move(low).error());
    if (*low < 0xDC00 || *low > 0xDFFF) return unexpected(syntax_error("lone leading surrogate in hex escape"));
    cp = 0x10000 + ((cp - 0xD800) << 10) + (*low - 0xDC00);
  }
  base::append_utf8(out, cp);
  return {};
}

JsonStatus TextInput::enter() {
  // Each level gets its own first_ and elements_ slot, indexed by the new depth. The slot is reset
  // here so a reused level starts fresh, and the opening bracket is consumed.
  if (depth_ >= kJsonDepthLimit) return unexpected(error("recursion limit exceeded"));
  ++depth_;
  first_[depth_] = true;
  elements_[depth_] = 0;
  ++pos_;
  return {};
}

JsonStatus TextInput::begin_array() {
  skip_white_space();
  if (pos_ == text_.size() || text_[pos_] != '[') return unexpected(syntax_error("expected `[`"));
  return enter();
}

JsonStatus TextInput::begin_object() {
  skip_white_space();
  if (pos_ == text_.size() || text_[pos_] != '{') return unexpected(syntax_error("expected `{`"));
  return enter();
}

JsonResult<bool> TextInput::next_in_container(char close) {
  const bool list = close == ']';
  skip_white_space();
  if (pos_ == text_.size()) {
    return unexpected(syntax_error(list ? "EOF while parsing a list" : "EOF while parsing an object"));
  }
  const char c = text_[pos_];
  // The closing bracket leaves the level. The level's slots stay as they are until enter reuses
  // them.
  if (c == close) {
    ++pos_;
    --depth_;
    return false;
  }
  // The count includes the element about to be read, and too_many_elements relies on that.
  if (list) ++elements_[depth_];
  // No comma is needed before the first element. Later elements need one, and a comma directly
  // before the closer is refused, so "[1,]" fails.
  if (first_[depth_]) {
    first_[depth_] = false;
    return true;
  }
  if (c != ',') return unexpected(syntax_error(list ? "expected `,` or `]`" : "expected `,` or `}`"));
  ++pos_;
  skip_white_space();
  if (pos_ < text_.size() && text_[pos_] == close) return unexpected(syntax_error("trailing comma"));
  return true;
}

JsonResult<bool> TextInput::next_element() { return next_in_container(']'); }

JsonResult<bool> TextInput::next_key(std::string& key) {
  auto more = next_in_container('}');
  // Both a failure and the end of the object are passed straight back.
  if (!more || !*more) return more;
  if (pos_ == text_.size()) return unexpected(syntax_error("EOF while parsing an object"));
  if (text_[pos_] != '"') return unexpected(syntax_error("key must be a string"));
  ++pos_;
  key.clear();
  QV_JSON_TRY(parse_string(key));
  // On success, the position is just past the colon, ready for the member's value.
  skip_white_space();
  if (pos_ == text_.size()) return unexpected(syntax_error("EOF while parsing an object"));
  if (text_[pos_] != ':') return unexpected(syntax_error("expected `:`"));
  ++pos_;
  return true;
}

JsonStatus TextInput::skip_value() {
  auto kind = peek();
  if (!kind) return unexpected(std::move(kind).error());
  switch (*kind) {
    case JsonKind::Null: return read_null();
    case JsonKind::Bool: {
      auto b = read_bool();
      if (!b) return unexpected(std::move(b).error());
      return {};
    }
    case JsonKind::Number: {
      auto n = parse_number();
      if (!n) return unexpected(std::move(n).error());
      return {};
    }
    // Skipped strings and keys reuse scratch_, so no new buffer is needed for each one.
    case JsonKind::String: return read_string(scratch_);
    case JsonKind::Array:
      // Nested containers recurse through skip_value, and enter's depth limit bounds that
      // recursion.
      QV_JSON_TRY(begin_array());
      for (;;) {
        auto more = next_element();
        if (!more) return unexpected(std::move(more).error());
        if (!*more) return {};
        QV_JSON_TRY(skip_value());
      }
    case JsonKind::Object:
      QV_JSON_TRY(begin_object());
      for (;;) {
        auto more = next_key(scratch_);
        if (!more) return unexpected(std::move(more).error());
        if (!*more) return {};
        QV_JSON_TRY(skip_value());
      }
  }
  return {};
}

JsonResult<std::optional<std::string>> TextInput::find_string_member(std::string_view key) {
  // Reads ahead through the object at the current position and then rewinds, so the caller can
  // read the same object from its start. The caller's later begin_object resets that level's
  // slots.
  const std::size_t saved_pos = pos_;
  const std::size_t saved_depth = depth_;
  std::optional<std::string> found;
  std::string name;
  QV_JSON_TRY(begin_object());
  for (;;) {
    auto more = next_key(name);
    if (!more) return unexpected(std::move(more).error());
    if (!*more) break;
    // The first member with this key wins. Any later member with the same name is skipped like the
    // others.
    if (name == key && !found) {
      auto kind = peek();
      if (!kind) return unexpected(std::move(kind).error());
      if (*kind != JsonKind::String) {
        auto what = describe_next();
        if (!what) return unexpected(std::move(what).error());
        return unexpected(error("invalid type: " + *what + ", expected a string"));
      }
      found.emplace();
      QV_JSON_TRY(read_string(*found));
    } else {
      QV_JSON_TRY(skip_value());
    }
  }
  pos_ = saved_pos;
  depth_ = saved_depth;
  return found;
}

// Reads the next value only to name it in a message, then rewinds. A container is named by its
// kind alone and is not read.
JsonResult<std::string> TextInput::describe_next() {
  const std::size_t saved_pos = pos_;
  const std::size_t saved_depth = depth_;
  auto kind = peek();
  if (!kind) return unexpected(std::move(kind).error());
  std::string text;
  switch (*kind) {
    case JsonKind::Null: {
      QV_JSON_TRY(read_null());
      text = "null";
      break;
    }
    case JsonKind::Bool: {
      auto b = read_bool();
      if (!b) return unexpected(std::move(b).error());
      text = *b ? "boolean `true`" : "boolean `false`";
      break;
    }
    case JsonKind::Number: {
      auto n = parse_number();
      if (!n) return unexpected(std::move(n).error());
      if (n->kind == JsonNumber::Kind::Float) {
        text = "floating point `";
        append_json_number(text, n->float_value);
        text += '`';
      } else {
        text = "integer `";
        text += n->kind == JsonNumber::Kind::Unsigned ? std::to_string(n->unsigned_value)
                                                      : std::to_string(n->negative_value);
        text += '`';
      }
      break;
    }
    case JsonKind::String:
      QV_JSON_TRY(read_string(scratch_));
      text = "string ";
      append_json_string(text, scratch_);
      break;
    case JsonKind::Array: text = "sequence"; break;
    case JsonKind::Object: text = "map"; break;
  }
  pos_ = saved_pos;
  depth_ = saved_depth;
  return text;
}

JsonError TextInput::too_many_elements() const {
  // With the TrailingCharacters setting, the message gives no count.
  if (extra_ == ExtraElements::TrailingCharacters) return error("trailing characters");
  // The elements announced so far, then those after the next one (which is
  // counted already), read on a copy so this input stays where it is.
  std::size_t length = elements_[depth_];
  // rest starts at the unread element, at its own depth zero, so skipping in it never changes this
  // input.
  TextInput rest(text_.substr(pos_));
  if (rest.skip_value()) {
    // For "[1,2,3,4]" read by a reader that wants two elements, the count is already 3 and rest is
    // "3,4]", so one more comma gives "invalid length 4". A failed skip stops the count there.
    for (;;) {
      rest.skip_white_space();
      if (rest.pos_ == rest.text_.size() || rest.text_[rest.pos_] != ',') break;
      ++rest.pos_;
      if (!rest.skip_value()) break;
      ++length;
    }
  }
  return error("invalid length " + std::to_string(length) + ", expected fewer elements in array");
}

JsonStatus TextInput::finish() {
  skip_white_space();
  // Only whitespace may follow the top value. Anything else, such as a second value, is an error.
  if (pos_ != text_.size()) return unexpected(error("trailing characters"));
  return {};
}

}  // namespace quorvanta::types
