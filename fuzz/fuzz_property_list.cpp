// parse_property_list over any bytes (XML and "bplist00" forms). Nesting stays
// within the reader's depth limit, a dictionary has a value for every key, and
// whatever reads writes out as an XML property list that reads back to the
// same tree (dates compare by their text, which is all the XML form keeps).
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "quorvanta/machine/property_list.hpp"

namespace {

using quorvanta::machine::PlistValue;
using Kind = PlistValue::Kind;

// depth_of counts levels below the root, so a scalar has depth 0 and an array holding one scalar
// has depth 1.
constexpr int kMaxDepth = 256;
// Shared objects of the binary form may expand a lot; the XML written back
// is checked only while it stays small enough to read again quickly.
constexpr std::size_t kMaxWritten = 1U << 20;

int depth_of(const PlistValue& value) {
  int deepest = 0;
  for (const auto& item : value.items) deepest = std::max(deepest, depth_of(item) + 1);
  return deepest;
}

// Only & and < are replaced; every other character, '>' included, is written as it is.
void append_escaped(std::string& out, std::string_view text) {
  for (const char c : text) {
    if (c == '&')
      out += "&amp;";
    else if (c == '<')
      out += "&lt;";
    else
      out += c;
  }
}

// Standard base64 with '=' padding. Example: "M" gives "TQ==" and "Ma" gives "TWE=".
std::string base64(std::string_view bytes) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t bits = (std::uint32_t{static_cast<std::uint8_t>(bytes[i])} << 16) |
                               (std::uint32_t{static_cast<std::uint8_t>(bytes[i + 1])} << 8) |
                               std::uint32_t{static_cast<std::uint8_t>(bytes[i + 2])};
    for (int shift = 18; shift >= 0; shift -= 6) out += kDigits[(bits >> shift) & 0x3F];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    std::uint32_t bits = std::uint32_t{static_cast<std::uint8_t>(bytes[i])} << 16;
    if (rest == 2) bits |= std::uint32_t{static_cast<std::uint8_t>(bytes[i + 1])} << 8;
    out += kDigits[(bits >> 18) & 0x3F];
    out += kDigits[(bits >> 12) & 0x3F];
    out += rest == 2 ? kDigits[(bits >> 6) & 0x3F] : '=';
    out += '=';
  }
  return out;
}

// std::to_chars with no format gives the shortest text that reads back to the same value, so reals
// survive the trip bit for bit; 64 characters hold any int64 or double.
template <class T>
void append_number(std::string& out, T value) {
  char buffer[64];
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, r.ptr);
}

// A dictionary writes keys[i] before items[i], so it needs as many keys as items, which
// check_shape confirms before this runs.
void write_xml(std::string& out, const PlistValue& value) {
  switch (value.kind) {
    case Kind::String:
      out += "<string>";
      append_escaped(out, value.text);
      out += "</string>";
      break;
    case Kind::Integer:
      out += "<integer>";
      append_number(out, value.integer);
      out += "</integer>";
      break;
    case Kind::Real:
      out += "<real>";
      append_number(out, value.real);
      out += "</real>";
      break;
    case Kind::Boolean: out += value.boolean ? "<true/>" : "<false/>"; break;
    case Kind::Date:
      out += "<date>";
      append_escaped(out, value.text);
      out += "</date>";
      break;
    case Kind::Data:
      out += "<data>";
      out += base64(value.text);
      out += "</data>";
      break;
    case Kind::Array:
      out += "<array>";
      for (const auto& item : value.items) write_xml(out, item);
      out += "</array>";
      break;
    case Kind::Dictionary:
      out += "<dict>";
      for (std::size_t i = 0; i < value.items.size(); ++i) {
        out += "<key>";
        append_escaped(out, value.keys[i]);
        out += "</key>";
        write_xml(out, value.items[i]);
      }
      out += "</dict>";
      break;
  }
}

bool same_tree(const PlistValue& a, const PlistValue& b) {
  if (a.kind != b.kind || a.items.size() != b.items.size() || a.keys != b.keys) return false;
  switch (a.kind) {
    case Kind::String:
    case Kind::Date:
    case Kind::Data:
      if (a.text != b.text) return false;
      break;
    case Kind::Integer:
      if (a.integer != b.integer) return false;
      break;
    case Kind::Real:
      // Any NaN matches any NaN. Otherwise the values must be equal and the signs must agree, so
      // 0.0 and -0.0 count as different.
      if (std::isnan(a.real) ? !std::isnan(b.real) : a.real != b.real) return false;
      if (std::signbit(a.real) != std::signbit(b.real) && !std::isnan(a.real)) return false;
      break;
    case Kind::Boolean:
      if (a.boolean != b.boolean) return false;
      break;
    case Kind::Array:
    case Kind::Dictionary: break;
  }
  for (std::size_t i = 0; i < a.items.size(); ++i) {
    if (!same_tree(a.items[i], b.items[i])) return false;
  }
  return true;
}

// The parallel-vector layout is checked: a dictionary has one key per item, and no other kind has
// keys.
void check_shape(const PlistValue& value) {
  if (value.kind == Kind::Dictionary) {
    QV_FUZZ_CHECK(value.keys.size() == value.items.size());
    // The last of repeated keys is the one found.
    if (!value.keys.empty()) QV_FUZZ_CHECK(value.find(value.keys.back()) == &value.items.back());
  } else {
    QV_FUZZ_CHECK(value.keys.empty());
    // Scalars have no children; only arrays and dictionaries hold items.
    if (value.kind != Kind::Array) QV_FUZZ_CHECK(value.items.empty());
  }
  for (const auto& item : value.items) check_shape(item);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto parsed = quorvanta::machine::parse_property_list(bytes);
  const auto xml_only = quorvanta::machine::parse_xml_property_list(bytes);
  // For text that does not start with the binary marker, the general reader and the XML-only
  // reader must agree on whether it is accepted.
  if (!bytes.starts_with("bplist")) QV_FUZZ_CHECK(parsed.has_value() == xml_only.has_value());
  if (!parsed) {
    QV_FUZZ_CHECK(parsed.error().starts_with("plist: "));
    return 0;
  }
  QV_FUZZ_CHECK(depth_of(*parsed) <= kMaxDepth);
  check_shape(*parsed);

  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">";
  write_xml(xml, *parsed);
  xml += "</plist>\n";
  // Binary input with shared objects can expand far beyond its own size, so the re-read is skipped
  // once the XML grows past 1 MiB.
  if (xml.size() > kMaxWritten) return 0;
  const auto again = quorvanta::machine::parse_property_list(xml);
  // The reader's message is printed before the check fails so that the failing case can be
  // diagnosed.
  if (!again) std::fprintf(stderr, "%s\n", again.error().c_str());
  QV_FUZZ_CHECK(again.has_value());
  QV_FUZZ_CHECK(same_tree(*parsed, *again));
  return 0;
}
