// The DNS message format as multicast DNS uses it: the questions the querier
// asks and the records a responder answers with (PTR, SRV, TXT, A, AAAA; any
// other type is carried as opaque bytes).
//
// Names are dotted texts with a trailing dot ("_quorvanta._tcp.local."); a dot
// or a backslash inside a label is escaped with a backslash, so an instance
// name such as "Cafe 1.2" survives. Names compare ASCII case-insensitively.
//
// The reader trusts nothing: every length and count is checked against the
// datagram, compression pointers must point backwards (so they cannot loop),
// names stay within 255 bytes and labels within 63.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "quorvanta/base/expected.hpp"
#include "quorvanta/types/record.hpp"

namespace quorvanta::types::mdns {

using types::Bytes;

inline constexpr std::uint16_t kMdnsPort = 5353;
inline constexpr std::array<std::uint8_t, 4> kMdnsGroupV4 = {224, 0, 0, 251};

inline constexpr std::uint16_t kTypeA = 1;
inline constexpr std::uint16_t kTypePtr = 12;
inline constexpr std::uint16_t kTypeTxt = 16;
inline constexpr std::uint16_t kTypeAaaa = 28;
inline constexpr std::uint16_t kTypeSrv = 33;
inline constexpr std::uint16_t kClassIn = 1;

inline constexpr std::uint16_t kFlagResponse = 0x8400;  // QR and AA: an authoritative answer
inline constexpr std::size_t kMaxNameLength = 255;      // wire bytes, with the final zero
inline constexpr std::size_t kMaxLabelLength = 63;

struct Question {
  std::string name;
  std::uint16_t type = 0;
  bool unicast_response = false;  // the top bit of the class ("QU")
  friend bool operator==(const Question&, const Question&) = default;
};

struct PtrData {
  std::string target;
  friend bool operator==(const PtrData&, const PtrData&) = default;
};
struct SrvData {
  std::uint16_t priority = 0;
  std::uint16_t weight = 0;
  std::uint16_t port = 0;
  std::string target;
  friend bool operator==(const SrvData&, const SrvData&) = default;
};
// The character strings of a TXT record, each up to 255 bytes.
struct TxtData {
  std::vector<std::string> strings;
  friend bool operator==(const TxtData&, const TxtData&) = default;
};
struct Ipv4Data {
  std::array<std::uint8_t, 4> address{};
  friend bool operator==(const Ipv4Data&, const Ipv4Data&) = default;
};
struct Ipv6Data {
  std::array<std::uint8_t, 16> address{};
  friend bool operator==(const Ipv6Data&, const Ipv6Data&) = default;
};
// A record of another type (or class), kept as its raw data.
struct OtherData {
  Bytes bytes;
  friend bool operator==(const OtherData&, const OtherData&) = default;
};

using RecordData = std::variant<OtherData, PtrData, SrvData, TxtData, Ipv4Data, Ipv6Data>;

struct ResourceRecord {
  std::string name;
  std::uint16_t type = 0;
  std::uint16_t rr_class = kClassIn;  // without the cache-flush bit
  bool cache_flush = false;
  std::uint32_t ttl = 0;
  RecordData data;
  friend bool operator==(const ResourceRecord&, const ResourceRecord&) = default;
};

struct Message {
  std::uint16_t id = 0;
  std::uint16_t flags = 0;
  std::vector<Question> questions;
  std::vector<ResourceRecord> answers;
  std::vector<ResourceRecord> authorities;
  std::vector<ResourceRecord> additionals;

  bool is_response() const { return (flags & 0x8000) != 0; }
  friend bool operator==(const Message&, const Message&) = default;
};

// The wire form, with names compressed against the ones written before (also
// inside PTR and SRV data). Fails on a name that is not valid or too long, a
// TXT string over 255 bytes or more than 65535 entries in a section.
Expected<Bytes, std::string> encode_message(const Message& message);

// The message in a datagram, or the reason it is not one.
Expected<Message, std::string> decode_message(std::span<const std::uint8_t> datagram);

// The comparable form of a name: ASCII lower case, without the trailing dot.
std::string name_key(std::string_view name);
// ASCII case-insensitive, trailing dot optional on either side.
bool same_name(std::string_view a, std::string_view b);

// The value of a TXT key ("key=value"): keys compare ASCII case-insensitively
// and the first occurrence counts. None when the key is absent, has no "=",
// or its value is not UTF-8.
std::optional<std::string> txt_value(const TxtData& txt, std::string_view key);

// Standard text forms: "192.0.2.1", and RFC 5952 for IPv6 ("fd00::2").
std::string address_text(const std::array<std::uint8_t, 4>& address);
std::string address_text(const std::array<std::uint8_t, 16>& address);

}  // namespace quorvanta::types::mdns
