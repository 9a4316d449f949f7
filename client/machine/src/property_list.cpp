// The property-list reader: a small XML reader for the plist vocabulary and
// a reader of the binary "bplist00" form. Both refuse input they cannot
// account for rather than guess, and neither trusts a count or an offset it
// has not checked against the input's size.
#include "quorvanta/machine/property_list.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <ctime>

#include "quorvanta/base/utf8.hpp"

namespace quorvanta::machine {
namespace {

using Result = Expected<PlistValue, std::string>;

constexpr int kMaxDepth = 256;
constexpr std::size_t kMaxFileSize = 64U << 20;

Unexpected<std::string> fail(std::string what) {
  return unexpected("plist: " + std::move(what));
}

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

// Seconds since 2001-01-01 (the property lists' epoch) as "2024-05-01T12:00:00Z".
std::string format_date(double seconds) {
  constexpr double kEpochOffset = 978307200.0;
  const double unix_seconds = std::floor(seconds + kEpochOffset);
  if (!std::isfinite(unix_seconds) || std::fabs(unix_seconds) > 1e15) return "";
  const auto t = static_cast<std::time_t>(unix_seconds);
  std::tm parts{};
  if (::gmtime_r(&t, &parts) == nullptr) return "";
  char buffer[64];
  const std::size_t n = std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return std::string(buffer, n);
}

std::optional<std::string> decode_base64(std::string_view text) {
  std::string out;
  std::uint32_t bits = 0;
  int count = 0;
  bool padding = false;
  for (char c : text) {
    if (is_space(c)) continue;
    int v = -1;
    if (c >= 'A' && c <= 'Z')
      v = c - 'A';
    else if (c >= 'a' && c <= 'z')
      v = c - 'a' + 26;
    else if (c >= '0' && c <= '9')
      v = c - '0' + 52;
    else if (c == '+')
      v = 62;
    else if (c == '/')
      v = 63;
    else if (c == '=') {
      padding = true;
      continue;
    }
    if (v < 0 || padding) return std::nullopt;
    bits = (bits << 6) | static_cast<std::uint32_t>(v);
    if (++count == 4) {
      out += static_cast<char>((bits >> 16) & 0xFF);
      out += static_cast<char>((bits >> 8) & 0xFF);
      out += static_cast<char>(bits & 0xFF);
      bits = 0;
      count = 0;
    }
  }
  if (count == 1) return std::nullopt;
  if (count == 2) out += static_cast<char>((bits >> 4) & 0xFF);
  if (count == 3) {
    out += static_cast<char>((bits >> 10) & 0xFF);
    out += static_cast<char>((bits >> 2) & 0xFF);
  }
  return out;
}

// ---------------------------------------------------------------------------
// XML form.

class XmlReader {
 public:
  explicit XmlReader(std::string_view in) : in_(in) {}

  Result document() {
    if (in_.starts_with("\xEF\xBB\xBF")) pos_ = 3;
    if (auto ok = skip_misc(); !ok) return unexpected(ok.error());
    Tag root;
    if (auto ok = start_tag(root); !ok) return unexpected(ok.error());
    Result value = fail("empty document");
    if (root.name == "plist") {
      if (root.empty) return fail("empty <plist>");
      if (auto ok = skip_misc(); !ok) return unexpected(ok.error());
      Tag inner;
      if (auto ok = start_tag(inner); !ok) return unexpected(ok.error());
      value = element(inner, 0);
      if (!value) return value;
      if (auto ok = end_tag("plist"); !ok) return unexpected(ok.error());
    } else {
      value = element(root, 0);
      if (!value) return value;
    }
    if (auto ok = skip_misc(); !ok) return unexpected(ok.error());
    if (pos_ != in_.size()) return fail("content after the document");
    return value;
  }

 private:
  struct Tag {
    std::string_view name;
    bool empty = false;  // <name/>
  };
  using Status = Expected<void, std::string>;

  bool at(std::string_view s) const { return in_.substr(pos_).starts_with(s); }

  Status skip_until(std::string_view end, const char* what) {
    const auto found = in_.find(end, pos_);
    if (found == std::string_view::npos) return fail(std::string("unterminated ") + what);
    pos_ = found + end.size();
    return {};
  }

  // White space, comments, processing instructions and the document type.
  Status skip_misc() {
    for (;;) {
      while (pos_ < in_.size() && is_space(in_[pos_])) ++pos_;
      if (at("<!--")) {
        if (auto ok = skip_until("-->", "comment"); !ok) return ok;
      } else if (at("<?")) {
        if (auto ok = skip_until("?>", "processing instruction"); !ok) return ok;
      } else if (at("<!DOCTYPE")) {
        // No internal subset in property lists; a '[' is refused below.
        const auto end = in_.find_first_of(">[", pos_);
        if (end == std::string_view::npos || in_[end] == '[') return fail("unsupported document type");
        pos_ = end + 1;
      } else {
        return {};
      }
    }
  }

  Status start_tag(Tag& tag) {
    if (pos_ >= in_.size() || in_[pos_] != '<' || at("</")) return fail("expected an element");
    ++pos_;
    const std::size_t start = pos_;
    while (pos_ < in_.size() && !is_space(in_[pos_]) && in_[pos_] != '>' && in_[pos_] != '/') ++pos_;
    tag.name = in_.substr(start, pos_ - start);
    if (tag.name.empty()) return fail("element without a name");
    // Attributes are passed over (quoted values may hold '>').
    char quote = 0;
    while (pos_ < in_.size()) {
      const char c = in_[pos_];
      if (quote != 0) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '>') {
        tag.empty = pos_ > start && in_[pos_ - 1] == '/';
        ++pos_;
        return {};
      }
      ++pos_;
    }
    return fail("unterminated tag <" + std::string(tag.name) + ">");
  }

  Status end_tag(std::string_view name) {
    if (auto ok = skip_misc(); !ok) return ok;
    if (!at("</")) return fail("expected </" + std::string(name) + ">");
    pos_ += 2;
    const std::size_t start = pos_;
    while (pos_ < in_.size() && in_[pos_] != '>' && !is_space(in_[pos_])) ++pos_;
    if (in_.substr(start, pos_ - start) != name) return fail("mismatched end of <" + std::string(name) + ">");
    while (pos_ < in_.size() && is_space(in_[pos_])) ++pos_;
    if (pos_ >= in_.size() || in_[pos_] != '>') return fail("unterminated end tag");
    ++pos_;
    return {};
  }

  Status entity(std::string& out) {
    const auto end = in_.find(';', pos_);
    if (end == std::string_view::npos || end - pos_ > 12) return fail("bad entity");
    const std::string_view name = in_.substr(pos_ + 1, end - pos_ - 1);
    pos_ = end + 1;
    if (name == "lt")
      out += '<';
    else if (name == "gt")
      out += '>';
    else if (name == "amp")
      out += '&';
    else if (name == "quot")
      out += '"';
    else if (name == "apos")
      out += '\'';
    else if (name.size() > 1 && name[0] == '#') {
      std::uint32_t cp = 0;
      const bool hex = name[1] == 'x' || name[1] == 'X';
      const std::string_view digits = name.substr(hex ? 2 : 1);
      const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), cp, hex ? 16 : 10);
      if (digits.empty() || r.ec != std::errc() || r.ptr != digits.data() + digits.size() || cp == 0) {
        return fail("bad character reference");
      }
      base::append_utf8(out, cp);
    } else {
      return fail("unknown entity &" + std::string(name) + ";");
    }
    return {};
  }

  // The character content of a text element up to its end tag.
  Expected<std::string, std::string> text(const Tag& tag) {
    std::string out;
    if (tag.empty) return out;
    for (;;) {
      if (pos_ >= in_.size()) return fail("unterminated <" + std::string(tag.name) + ">");
      const char c = in_[pos_];
      if (c == '&') {
        if (auto ok = entity(out); !ok) return unexpected(ok.error());
      } else if (c != '<') {
        out += c;
        ++pos_;
      } else if (at("<![CDATA[")) {
        const auto end = in_.find("]]>", pos_);
        if (end == std::string_view::npos) return fail("unterminated CDATA");
        out.append(in_.substr(pos_ + 9, end - pos_ - 9));
        pos_ = end + 3;
      } else if (at("<!--")) {
        if (auto ok = skip_until("-->", "comment"); !ok) return unexpected(ok.error());
      } else {
        if (auto ok = end_tag(tag.name); !ok) return unexpected(ok.error());
        return out;
      }
    }
  }

  Result element(const Tag& tag, int depth) {
    if (depth > kMaxDepth) return fail("nested too deeply");
    PlistValue value;
    const std::string_view name = tag.name;
    if (name == "dict" || name == "array") {
      const bool dict = name == "dict";
      value.kind = dict ? PlistValue::Kind::Dictionary : PlistValue::Kind::Array;
      if (tag.empty) return value;
      for (;;) {
        if (auto ok = skip_misc(); !ok) return unexpected(ok.error());
        if (at("</")) {
          if (auto ok = end_tag(name); !ok) return unexpected(ok.error());
          return value;
        }
        Tag child;
        if (auto ok = start_tag(child); !ok) return unexpected(ok.error());
        if (dict) {
          if (child.name != "key") return fail("expected <key> in <dict>");
          auto key = text(child);
          if (!key) return unexpected(key.error());
          if (auto ok = skip_misc(); !ok) return unexpected(ok.error());
          if (auto ok = start_tag(child); !ok) return fail("key \"" + *key + "\" without a value");
          value.keys.push_back(std::move(*key));
        }
        auto item = element(child, depth + 1);
        if (!item) return item;
        value.items.push_back(std::move(*item));
      }
    }
    if (name == "true" || name == "false") {
      value.kind = PlistValue::Kind::Boolean;
      value.boolean = name == "true";
      if (!tag.empty) {
        if (auto ok = end_tag(name); !ok) return unexpected(ok.error());
      }
      return value;
    }
    auto content = text(tag);
    if (!content) return unexpected(content.error());
    if (name == "string") {
      value.kind = PlistValue::Kind::String;
      value.text = std::move(*content);
    } else if (name == "integer") {
      value.kind = PlistValue::Kind::Integer;
      std::string_view digits = trim(*content);
      if (digits.starts_with('+')) digits.remove_prefix(1);
      const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), value.integer);
      if (digits.empty() || r.ec != std::errc() || r.ptr != digits.data() + digits.size()) {
        return fail("bad integer \"" + *content + "\"");
      }
    } else if (name == "real") {
      value.kind = PlistValue::Kind::Real;
      const std::string_view digits = trim(*content);
      const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), value.real);
      if (digits.empty() || r.ec != std::errc() || r.ptr != digits.data() + digits.size()) {
        return fail("bad real \"" + *content + "\"");
      }
    } else if (name == "date") {
      value.kind = PlistValue::Kind::Date;
      value.text = std::string(trim(*content));
    } else if (name == "data") {
      value.kind = PlistValue::Kind::Data;
      auto bytes = decode_base64(*content);
      if (!bytes) return fail("bad base64 in <data>");
      value.text = std::move(*bytes);
    } else {
      return fail("unknown element <" + std::string(name) + ">");
    }
    return value;
  }

  std::string_view in_;
  std::size_t pos_ = 0;
};

// ---------------------------------------------------------------------------
// Binary form: "bplist00", objects, an offsets table and a 32-byte trailer.

class BinaryReader {
 public:
  explicit BinaryReader(std::string_view in)
      : in_(reinterpret_cast<const std::uint8_t*>(in.data())), size_(in.size()) {}

  Result document() {
    if (size_ < 8 + 32) return fail("binary form too short");
    const std::uint8_t* trailer = in_ + size_ - 32;
    offset_size_ = trailer[6];
    ref_size_ = trailer[7];
    const std::uint64_t count = be(trailer + 8, 8);
    const std::uint64_t top = be(trailer + 16, 8);
    const std::uint64_t table = be(trailer + 24, 8);
    if (offset_size_ < 1 || offset_size_ > 8 || ref_size_ < 1 || ref_size_ > 8) return fail("bad trailer sizes");
    objects_end_ = size_ - 32;
    if (count == 0 || top >= count || table < 8 || table > objects_end_) return fail("bad trailer");
    if (count > (objects_end_ - table) / offset_size_) return fail("offsets table beyond the input");
    count_ = count;
    table_ = table;
    // Objects lie between the header and the offsets table.
    objects_end_ = table;
    // Shared objects may be reached many times; the memory of the tree built
    // from them is bounded so that a small file cannot expand without limit.
    budget_ = std::min<std::uint64_t>(128 * size_ + (1U << 20), 256U << 20);
    return object(top, 0);
  }

 private:
  std::uint64_t be(const std::uint8_t* p, std::size_t n) const {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i) v = (v << 8) | p[i];
    return v;
  }

  bool spend(std::uint64_t n) {
    if (n > budget_) return false;
    budget_ -= n;
    return true;
  }

  // Reads a length that follows a marker with the 0xF nibble: an integer object.
  Expected<std::uint64_t, std::string> length(std::uint8_t marker, std::uint64_t& pos) {
    const std::uint64_t nibble = marker & 0x0F;
    if (nibble != 0x0F) return nibble;
    if (pos >= objects_end_) return fail("length beyond the input");
    const std::uint8_t m = in_[pos++];
    if ((m & 0xF0) != 0x10 || (m & 0x0F) > 3) return fail("bad length marker");
    const std::uint64_t n = 1ULL << (m & 0x0F);
    if (n > objects_end_ - pos) return fail("length beyond the input");
    const std::uint64_t v = be(in_ + pos, n);
    pos += n;
    return v;
  }

  Expected<std::uint64_t, std::string> ref(std::uint64_t pos) const {
    const std::uint64_t r = be(in_ + pos, ref_size_);
    if (r >= count_) return fail("object reference out of range");
    return r;
  }

  Result object(std::uint64_t index, int depth) {
    if (depth > kMaxDepth) return fail("nested too deeply");
    if (!spend(sizeof(PlistValue))) return fail("expands beyond its size");
    std::uint64_t pos = be(in_ + table_ + index * offset_size_, offset_size_);
    if (pos < 8 || pos >= objects_end_) return fail("object offset out of range");
    const std::uint8_t marker = in_[pos++];
    const std::uint64_t remaining = objects_end_ - pos;
    PlistValue value;
    switch (marker >> 4) {
      case 0x0:
        if (marker == 0x08 || marker == 0x09) {
          value.kind = PlistValue::Kind::Boolean;
          value.boolean = marker == 0x09;
          return value;
        }
        return fail("unsupported object");
      case 0x1: {
        const unsigned width_log = marker & 0x0F;
        if (width_log > 4) return fail("bad integer width");
        const std::uint64_t n = 1ULL << width_log;
        if (n > remaining) return fail("integer beyond the input");
        // 16-byte integers hold values beyond 64 bits only in their high half.
        const std::uint64_t v = be(in_ + pos + (n == 16 ? 8 : 0), n == 16 ? 8 : n);
        value.kind = PlistValue::Kind::Integer;
        value.integer = static_cast<std::int64_t>(v);
        return value;
      }
      case 0x2:
      case 0x3: {
        const bool date = marker == 0x33;
        const unsigned width_log = marker & 0x0F;
        if ((marker >> 4) == 0x3 && !date) return fail("bad date");
        if (width_log != 2 && width_log != 3) return fail("bad real width");
        const std::uint64_t n = 1ULL << width_log;
        if (n > remaining) return fail("real beyond the input");
        const std::uint64_t bits = be(in_ + pos, n);
        double real = 0;
        if (n == 4) {
          float f = 0;
          const auto b32 = static_cast<std::uint32_t>(bits);
          std::memcpy(&f, &b32, sizeof f);
          real = static_cast<double>(f);
        } else {
          std::memcpy(&real, &bits, sizeof real);
        }
        value.kind = date ? PlistValue::Kind::Date : PlistValue::Kind::Real;
        value.real = real;
        if (date) value.text = format_date(real);
        return value;
      }
      case 0x4:
      case 0x5:
      case 0x6: {
        auto n = length(marker, pos);
        if (!n) return unexpected(n.error());
        const bool utf16 = (marker >> 4) == 0x6;
        const std::uint64_t avail = objects_end_ - pos;
        if (*n > (utf16 ? avail / 2 : avail)) return fail("text or data beyond the input");
        const std::uint64_t bytes = utf16 ? *n * 2 : *n;
        if (!spend(bytes)) return fail("expands beyond its size");
        value.kind = (marker >> 4) == 0x4 ? PlistValue::Kind::Data : PlistValue::Kind::String;
        if (!utf16) {
          value.text.assign(reinterpret_cast<const char*>(in_ + pos), static_cast<std::size_t>(*n));
          return value;
        }
        for (std::uint64_t i = 0; i < *n; ++i) {
          std::uint32_t unit = static_cast<std::uint32_t>(be(in_ + pos + 2 * i, 2));
          if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < *n) {
            const auto low = static_cast<std::uint32_t>(be(in_ + pos + 2 * (i + 1), 2));
            if (low >= 0xDC00 && low <= 0xDFFF) {
              unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
              ++i;
            }
          }
          base::append_utf8(value.text, unit);
        }
        return value;
      }
      case 0x8: {
        // A keyed archive's reference: read as its number.
        const std::uint64_t n = (marker & 0x0F) + 1ULL;
        if (n > 8 || n > remaining) return fail("bad uid");
        value.kind = PlistValue::Kind::Integer;
        value.integer = static_cast<std::int64_t>(be(in_ + pos, n));
        return value;
      }
      case 0xA:
      case 0xC:
      case 0xD: {
        const bool dict = (marker >> 4) == 0xD;
        auto n = length(marker, pos);
        if (!n) return unexpected(n.error());
        const std::uint64_t avail = (objects_end_ - pos) / ref_size_;
        if (*n > (dict ? avail / 2 : avail)) return fail("collection beyond the input");
        if (!spend(*n * (dict ? 2 * sizeof(PlistValue) : sizeof(PlistValue)))) return fail("expands beyond its size");
        value.kind = dict ? PlistValue::Kind::Dictionary : PlistValue::Kind::Array;
        value.items.reserve(static_cast<std::size_t>(*n));
        const std::uint64_t values_at = pos + (dict ? *n * ref_size_ : 0);
        for (std::uint64_t i = 0; i < *n; ++i) {
          if (dict) {
            auto key_ref = ref(pos + i * ref_size_);
            if (!key_ref) return unexpected(key_ref.error());
            auto key = object(*key_ref, depth + 1);
            if (!key) return key;
            if (key->kind != PlistValue::Kind::String) return fail("dictionary key is not a string");
            value.keys.push_back(std::move(key->text));
          }
          auto item_ref = ref(values_at + i * ref_size_);
          if (!item_ref) return unexpected(item_ref.error());
          auto item = object(*item_ref, depth + 1);
          if (!item) return item;
          value.items.push_back(std::move(*item));
        }
        return value;
      }
      default: return fail("unsupported object");
    }
  }

  const std::uint8_t* in_;
  std::uint64_t size_;
  std::uint64_t objects_end_ = 0;
  std::uint64_t table_ = 0;
  std::uint64_t count_ = 0;
  std::uint64_t offset_size_ = 1;
  std::uint64_t ref_size_ = 1;
  std::uint64_t budget_ = 0;
};

}  // namespace

const PlistValue* PlistValue::find(std::string_view key) const {
  if (kind != Kind::Dictionary) return nullptr;
  // The last of repeated keys wins, as when the entries are set in order.
  for (std::size_t i = keys.size(); i-- > 0;) {
    if (keys[i] == key && i < items.size()) return &items[i];
  }
  return nullptr;
}

const std::string* PlistValue::string_at(std::string_view key) const {
  const PlistValue* value = find(key);
  return value != nullptr && value->kind == Kind::String ? &value->text : nullptr;
}

Expected<PlistValue, std::string> parse_property_list(std::string_view bytes) {
  if (bytes.starts_with("bplist")) {
    if (!bytes.starts_with("bplist00")) return fail("unsupported binary version");
    return BinaryReader(bytes).document();
  }
  return XmlReader(bytes).document();
}

Expected<PlistValue, std::string> parse_xml_property_list(std::string_view bytes) {
  return XmlReader(bytes).document();
}

std::optional<std::string> read_whole_file(const std::filesystem::path& file, std::size_t limit) {
  // Non-blocking, so that a named pipe in place of a file cannot hold the
  // reader; anything but a regular file is refused right after.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || static_cast<std::uint64_t>(info.st_size) > limit) {
    ::close(fd);
    return std::nullopt;
  }
  std::string content;
  content.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    if (content.size() + static_cast<std::size_t>(n) > limit) {
      ::close(fd);
      return std::nullopt;
    }
    content.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return content;
}

std::optional<PlistValue> read_property_list(const std::filesystem::path& file) {
  auto bytes = read_whole_file(file, kMaxFileSize);
  if (!bytes) return std::nullopt;
  auto value = parse_property_list(*bytes);
  if (!value) return std::nullopt;
  return std::move(*value);
}

}  // namespace quorvanta::machine
