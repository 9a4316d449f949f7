/*
 * Encodes and decodes DNS-format messages for multicast DNS. A message is a 12-byte header with
 * four section counts, then questions, then resource records whose data is PTR, SRV, TXT, A, AAAA
 * or raw bytes. Names are kept as dotted text: '.' and '\' inside a label are escaped with a
 * backslash, and decoded names end in a dot. Writer compresses each name by pointing at an earlier
 * copy of a suffix, matched without regard to case; Reader follows such pointers, but only
 * backwards and a bounded number of times. The top bit of the class field is cache-flush in
 * records and unicast-response in questions.
 */
#include "quorvanta/types/network/mdns_message.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "quorvanta/types/codec.hpp"
#include "quorvanta/types/text.hpp"

namespace quorvanta::types::mdns {
namespace {

constexpr std::size_t kHeaderSize = 12;
constexpr std::uint16_t kCacheFlushBit = 0x8000;
// Bounds how many pointers Reader::name will follow for one name.
constexpr std::size_t kMaxPointerJumps = 64;
constexpr std::size_t kMaxTxtString = 255;

// ---- names as texts -------------------------------------------------------

// The labels of a dotted name, unescaped; fails on an empty label in the
// middle, a label over 63 bytes or a name over 255 wire bytes.
Expected<std::vector<std::string>, std::string> split_name(std::string_view name) {
  // Both "." and an empty input give no labels, which names the root.
  std::vector<std::string> labels;
  if (name == ".") return labels;  // the root
  std::string label;
  // wire is the encoded size: 1 for the closing zero plus a length byte and the bytes of each
  // label, e.g. "a.local." is 1 + 2 + 6 = 9.
  std::size_t wire = 1;
  const auto finish = [&]() -> Expected<void, std::string> {
    if (label.empty()) return unexpected(fmt::format("empty label in name {:?}", name));
    if (label.size() > kMaxLabelLength) return unexpected(fmt::format("label over 63 bytes in name {:?}", name));
    wire += label.size() + 1;
    labels.push_back(std::move(label));
    label.clear();
    return {};
  };
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    // A backslash takes the next character literally, so "a\.b" is one label "a.b". A backslash at
    // the very end is kept as an ordinary character.
    if (c == '\\' && i + 1 < name.size()) {
      label.push_back(name[++i]);
    } else if (c == '.') {
      // A dot ends a label, so "a..b" or a leading "." fails with an empty label.
      if (auto r = finish(); !r) return unexpected(r.error());
    } else {
      label.push_back(c);
    }
  }
  // A trailing dot leaves label empty here, so "a.local" and "a.local." split the same way.
  if (!label.empty()) {
    if (auto r = finish(); !r) return unexpected(r.error());
  }
  if (wire > kMaxNameLength) return unexpected(fmt::format("name over 255 bytes: {:?}", name));
  return labels;
}

// Reverses split_name's unescaping by escaping '.' and '\' and ending each label with a dot, so
// every decoded name ends in '.'.
void append_escaped(std::string& out, std::string_view label) {
  for (const char c : label) {
    if (c == '.' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('.');
}

// ---- writer ---------------------------------------------------------------

class Writer {
 public:
  // The message encoded so far; offsets into it serve as compression targets.
  Bytes bytes;

  void u8(std::uint8_t v) { bytes.push_back(v); }
  void u16(std::uint16_t v) {
    bytes.push_back(static_cast<std::uint8_t>(v >> 8));
    bytes.push_back(static_cast<std::uint8_t>(v));
  }
  void u32(std::uint32_t v) {
    u16(static_cast<std::uint16_t>(v >> 16));
    u16(static_cast<std::uint16_t>(v));
  }
  void raw(std::span<const std::uint8_t> data) { bytes.insert(bytes.end(), data.begin(), data.end()); }

  // Writes a name, pointing at an earlier copy of its longest known suffix.
  Expected<void, std::string> name(std::string_view text) {
    auto labels = split_name(text);
    if (!labels) return unexpected(labels.error());
    const auto& parts = *labels;
    // The rest of the name from each label on is looked up as escaped lowercase text, and a hit
    // writes a two-byte pointer that ends the name. E.g. after "a.local." has been written,
    // "b.local." writes label b and then a pointer to "local.".
    for (std::size_t i = 0; i < parts.size(); ++i) {
      std::string suffix;
      for (std::size_t j = i; j < parts.size(); ++j) append_escaped(suffix, parts[j]);
      suffix = types::ascii_lowercase(suffix);
      if (auto known = offsets_.find(suffix); known != offsets_.end()) {
        u16(static_cast<std::uint16_t>(0xC000 | known->second));
        return {};
      }
      // Pointers carry a 14-bit offset, so suffixes that start at 0x4000 or later are not
      // remembered.
      if (bytes.size() < 0x4000) offsets_.emplace(std::move(suffix), static_cast<std::uint16_t>(bytes.size()));
      u8(static_cast<std::uint8_t>(parts[i].size()));
      raw({reinterpret_cast<const std::uint8_t*>(parts[i].data()), parts[i].size()});
    }
    u8(0);
    return {};
  }

 private:
  // Maps escaped lowercase suffix text to the offset where it was first written.
  std::map<std::string, std::uint16_t> offsets_;
};

// Writes record data by alternative. The last branch writes the remaining alternatives' address
// bytes as they are.
Expected<void, std::string> write_data(Writer& w, const RecordData& data) {
  return std::visit(
      [&w](const auto& d) -> Expected<void, std::string> {
        using D = std::decay_t<decltype(d)>;
        if constexpr (std::is_same_v<D, PtrData>) {
          return w.name(d.target);
        } else if constexpr (std::is_same_v<D, SrvData>) {
          w.u16(d.priority);
          w.u16(d.weight);
          w.u16(d.port);
          return w.name(d.target);
        } else if constexpr (std::is_same_v<D, TxtData>) {
          if (d.strings.empty()) w.u8(0);  // an empty TXT record still holds one empty string
          for (const auto& s : d.strings) {
            if (s.size() > kMaxTxtString) return unexpected(std::string("TXT string over 255 bytes"));
            w.u8(static_cast<std::uint8_t>(s.size()));
            w.raw({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()});
          }
          return {};
        } else if constexpr (std::is_same_v<D, OtherData>) {
          w.raw(d.bytes);
          return {};
        } else {
          w.raw(d.address);
          return {};
        }
      },
      data);
}

Expected<void, std::string> write_record(Writer& w, const ResourceRecord& record) {
  if (auto r = w.name(record.name); !r) return r;
  w.u16(record.type);
  // The cache-flush flag shares the class field's top bit.
  w.u16(static_cast<std::uint16_t>(record.rr_class | (record.cache_flush ? kCacheFlushBit : 0)));
  w.u32(record.ttl);
  // The length is written as zero and filled in once the data is written, since name compression
  // decides its size.
  const std::size_t length_at = w.bytes.size();
  w.u16(0);
  if (auto r = write_data(w, record.data); !r) return r;
  const std::size_t length = w.bytes.size() - length_at - 2;
  if (length > 0xFFFF) return unexpected(std::string("record data over 65535 bytes"));
  w.bytes[length_at] = static_cast<std::uint8_t>(length >> 8);
  w.bytes[length_at + 1] = static_cast<std::uint8_t>(length);
  return {};
}

// ---- reader ---------------------------------------------------------------

class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> data) : data_(data) {}

  std::size_t position() const { return pos_; }
  std::size_t remaining() const { return data_.size() - pos_; }

  Expected<std::uint8_t, std::string> u8() {
    if (remaining() < 1) return truncated();
    return data_[pos_++];
  }
  Expected<std::uint16_t, std::string> u16() {
    if (remaining() < 2) return truncated();
    const auto v = static_cast<std::uint16_t>((data_[pos_] << 8) | data_[pos_ + 1]);
    pos_ += 2;
    return v;
  }
  Expected<std::uint32_t, std::string> u32() {
    auto hi = u16();
    if (!hi) return unexpected(hi.error());
    auto lo = u16();
    if (!lo) return unexpected(lo.error());
    return static_cast<std::uint32_t>((std::uint32_t{*hi} << 16) | *lo);
  }
  // Returns a view into the datagram, not a copy of its bytes.
  Expected<std::span<const std::uint8_t>, std::string> take(std::size_t n) {
    if (remaining() < n) return truncated();
    auto out = data_.subspan(pos_, n);
    pos_ += n;
    return out;
  }

  // A possibly compressed name starting at the current position; the reader
  // moves past its in-place part only.
  Expected<std::string, std::string> name() {
    // at walks over labels and pointers; pos_ moves only when the name ends.
    std::string text;
    std::size_t at = pos_;
    // wire starts at 1 for the closing zero byte and holds the expanded name to kMaxNameLength.
    std::size_t wire = 1;
    std::size_t jumps = 0;
    std::optional<std::size_t> resume;
    for (;;) {
      if (at >= data_.size()) return truncated();
      const std::uint8_t length = data_[at];
      // Top two bits set means a two-byte pointer whose low 14 bits are an offset, e.g. C0 0C
      // points to offset 12.
      if ((length & 0xC0) == 0xC0) {
        if (at + 1 >= data_.size()) return truncated();
        const std::size_t target = static_cast<std::size_t>(((length & 0x3F) << 8) | data_[at + 1]);
        // Strictly backwards: a pointer can never reach itself again.
        if (target >= at || ++jumps > kMaxPointerJumps) return unexpected(fmt::format("bad name pointer at {}", at));
        // After the first jump, reading resumes right after that pointer, not after the name at
        // the target.
        if (!resume) resume = at + 2;
        at = target;
        continue;
      }
      // Labels whose top two bits are 01 or 10 are rejected.
      if ((length & 0xC0) != 0) return unexpected(fmt::format("bad label type at {}", at));
      if (length == 0) {
        pos_ = resume ? *resume : at + 1;
        // An empty text means the root and is returned as ".".
        return text.empty() ? std::string(".") : text;
      }
      wire += std::size_t{length} + 1;
      if (wire > kMaxNameLength) return unexpected(fmt::format("name over 255 bytes at {}", pos_));
      if (at + 1 + length > data_.size()) return truncated();
      // Labels are escaped the way the writer's split_name expects, so a decoded name can be
      // encoded again.
      append_escaped(text, {reinterpret_cast<const char*>(data_.data() + at + 1), length});
      at += std::size_t{length} + 1;
    }
  }

 private:
  Unexpected<std::string> truncated() const { return unexpected(fmt::format("message truncated at {}", pos_)); }

  std::span<const std::uint8_t> data_;
  std::size_t pos_ = 0;
};

// Reads exactly length bytes of data for a record type. Other classes and unknown types keep the
// raw bytes.
Expected<RecordData, std::string> read_data(Reader& r, std::uint16_t type, std::uint16_t rr_class,
                                            std::uint16_t length) {
  const std::size_t start = r.position();
  const std::size_t end = start + length;
  // Checked once up front, so later takes that stay within length cannot run past the datagram.
  if (r.remaining() < length) return unexpected(fmt::format("record data truncated at {}", start));
  // Data holding a name must end exactly at length. A name that ends early, or runs past length,
  // is an error.
  const auto check_end = [&](RecordData data) -> Expected<RecordData, std::string> {
    if (r.position() != end) return unexpected(fmt::format("record data length mismatch at {}", start));
    return data;
  };
  if (rr_class != kClassIn) {
    auto raw = r.take(length);
    return RecordData(OtherData{Bytes(raw->begin(), raw->end())});
  }
  switch (type) {
    case kTypePtr: {
      auto target = r.name();
      if (!target) return unexpected(target.error());
      return check_end(PtrData{std::move(*target)});
    }
    case kTypeSrv: {
      SrvData srv;
      auto priority = r.u16();
      // Each read runs only if the one before succeeded, so port holds the first error.
      auto weight = priority ? r.u16() : priority;
      auto port = weight ? r.u16() : weight;
      if (!port) return unexpected(port.error());
      srv.priority = *priority;
      srv.weight = *weight;
      srv.port = *port;
      auto target = r.name();
      if (!target) return unexpected(target.error());
      srv.target = std::move(*target);
      return check_end(std::move(srv));
    }
    case kTypeTxt: {
      TxtData txt;
      // Each string is bounded by end, so the loop stops exactly there. Empty strings are dropped,
      // so a TXT record holding one empty string decodes to no strings.
      while (r.position() < end) {
        const std::uint8_t n = *r.u8();
        if (r.position() + n > end) return unexpected(fmt::format("TXT string truncated at {}", r.position()));
        auto s = r.take(n);
        if (n > 0) txt.strings.emplace_back(reinterpret_cast<const char*>(s->data()), n);
      }
      return RecordData(std::move(txt));
    }
    case kTypeA: {
      // Address records must be exactly their address size.
      if (length != 4) return unexpected(fmt::format("A record of {} bytes", length));
      Ipv4Data a;
      std::ranges::copy(*r.take(4), a.address.begin());
      return RecordData(a);
    }
    case kTypeAaaa: {
      if (length != 16) return unexpected(fmt::format("AAAA record of {} bytes", length));
      Ipv6Data a;
      std::ranges::copy(*r.take(16), a.address.begin());
      return RecordData(a);
    }
    default: {
      auto raw = r.take(length);
      return RecordData(OtherData{Bytes(raw->begin(), raw->end())});
    }
  }
}

Expected<ResourceRecord, std::string> read_record(Reader& r) {
  ResourceRecord record;
  auto name = r.name();
  if (!name) return unexpected(name.error());
  record.name = std::move(*name);
  auto type = r.u16();
  // Chained like the SRV fields: each later field is read only after the earlier one succeeded,
  // and length carries the first error.
  auto cls = type ? r.u16() : type;
  auto ttl = cls ? r.u32() : Expected<std::uint32_t, std::string>(unexpected(cls.error()));
  auto length = ttl ? r.u16() : Expected<std::uint16_t, std::string>(unexpected(ttl.error()));
  if (!length) return unexpected(length.error());
  record.type = *type;
  // The top bit is split off into cache_flush so rr_class holds the plain class.
  record.rr_class = static_cast<std::uint16_t>(*cls & ~kCacheFlushBit);
  record.cache_flush = (*cls & kCacheFlushBit) != 0;
  record.ttl = *ttl;
  auto data = read_data(r, record.type, record.rr_class, *length);
  if (!data) return unexpected(data.error());
  record.data = std::move(*data);
  return record;
}

Expected<void, std::string> read_section(Reader& r, std::uint16_t count, std::vector<ResourceRecord>& out) {
  // A record takes at least 11 bytes: never reserve more than the datagram can hold.
  out.reserve(std::min<std::size_t>(count, r.remaining() / 11));
  for (std::uint16_t i = 0; i < count; ++i) {
    auto record = read_record(r);
    if (!record) return unexpected(record.error());
    out.push_back(std::move(*record));
  }
  return {};
}

}  // namespace

Expected<Bytes, std::string> encode_message(const Message& message) {
  // Section counts are 16-bit on the wire.
  const auto too_many = [](std::size_t n) { return n > 0xFFFF; };
  if (too_many(message.questions.size()) || too_many(message.answers.size()) || too_many(message.authorities.size()) ||
      too_many(message.additionals.size())) {
    return unexpected(std::string("more than 65535 entries in a section"));
  }
  Writer w;
  w.u16(message.id);
  w.u16(message.flags);
  w.u16(static_cast<std::uint16_t>(message.questions.size()));
  w.u16(static_cast<std::uint16_t>(message.answers.size()));
  w.u16(static_cast<std::uint16_t>(message.authorities.size()));
  w.u16(static_cast<std::uint16_t>(message.additionals.size()));
  // Questions are always written with class IN, and the top class bit carries unicast_response.
  for (const auto& q : message.questions) {
    if (auto r = w.name(q.name); !r) return unexpected(r.error());
    w.u16(q.type);
    w.u16(static_cast<std::uint16_t>(kClassIn | (q.unicast_response ? kCacheFlushBit : 0)));
  }
  // All three record sections share one Writer, so names compress across sections.
  for (const auto* section : {&message.answers, &message.authorities, &message.additionals}) {
    for (const auto& record : *section) {
      if (auto r = write_record(w, record); !r) return unexpected(r.error());
    }
  }
  return std::move(w.bytes);
}

Expected<Message, std::string> decode_message(std::span<const std::uint8_t> datagram) {
  // After this size check, the six header reads cannot fail.
  if (datagram.size() < kHeaderSize) return unexpected(fmt::format("message of {} bytes", datagram.size()));
  Reader r(datagram);
  Message message;
  message.id = *r.u16();
  message.flags = *r.u16();
  const std::uint16_t questions = *r.u16();
  const std::uint16_t answers = *r.u16();
  const std::uint16_t authorities = *r.u16();
  const std::uint16_t additionals = *r.u16();
  // A question takes at least 5 bytes (a root name plus type and class), which bounds the
  // reservation by the datagram size.
  message.questions.reserve(std::min<std::size_t>(questions, r.remaining() / 5));
  for (std::uint16_t i = 0; i < questions; ++i) {
    auto name = r.name();
    if (!name) return unexpected(name.error());
    auto type = r.u16();
    auto cls = type ? r.u16() : type;
    if (!cls) return unexpected(cls.error());
    // The question's class is not kept; only its top bit is read, as unicast_response.
    message.questions.push_back(Question{std::move(*name), *type, (*cls & kCacheFlushBit) != 0});
  }
  if (auto s = read_section(r, answers, message.answers); !s) return unexpected(s.error());
  if (auto s = read_section(r, authorities, message.authorities); !s) return unexpected(s.error());
  if (auto s = read_section(r, additionals, message.additionals); !s) return unexpected(s.error());
  return message;
}

// Drops one trailing dot unless a backslash comes before it, then lowercases, so "A.Local." and
// "a.local" give the same key.
std::string name_key(std::string_view name) {
  if (!name.empty() && name.back() == '.' && !(name.size() >= 2 && name[name.size() - 2] == '\\')) {
    name.remove_suffix(1);
  }
  return types::ascii_lowercase(name);
}

bool same_name(std::string_view a, std::string_view b) {
  return name_key(a) == name_key(b);
}

// Keys match without regard to ASCII case, and only the first matching entry counts: e.g.
// "Path=/x" gives "/x" for key "path". A bare key with no '=', or a value that fails the UTF-8
// check, gives nullopt without trying later entries.
std::optional<std::string> txt_value(const TxtData& txt, std::string_view key) {
  const std::string wanted = types::ascii_lowercase(key);
  for (const auto& entry : txt.strings) {
    const auto eq = entry.find('=');
    const std::string_view entry_key = std::string_view(entry).substr(0, eq);
    if (types::ascii_lowercase(entry_key) != wanted) continue;
    if (eq == std::string::npos) return std::nullopt;
    const std::string_view value = std::string_view(entry).substr(eq + 1);
    if (types::find_invalid_utf8(reinterpret_cast<const std::uint8_t*>(value.data()), value.size())) {
      return std::nullopt;
    }
    return std::string(value);
  }
  return std::nullopt;
}

std::string address_text(const std::array<std::uint8_t, 4>& address) {
  return fmt::format("{}.{}.{}.{}", address[0], address[1], address[2], address[3]);
}

std::string address_text(const std::array<std::uint8_t, 16>& address) {
  // INET6_ADDRSTRLEN is sized for the longest IPv6 text, and the zeroed buffer keeps the result
  // terminated.
  std::array<char, INET6_ADDRSTRLEN> text{};
  ::inet_ntop(AF_INET6, address.data(), text.data(), static_cast<socklen_t>(text.size()));
  return std::string(text.data());
}

}  // namespace quorvanta::types::mdns
