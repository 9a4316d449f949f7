/*
 * Tests the mDNS message encoder and decoder against hand-built wire bytes: a PTR query and a
 * compressed response must match both ways. Round trips cover escaped names and opaque record
 * types. The writer must refuse names and strings over the limits, and the reader must refuse
 * malformed datagrams and overlong pointer chains. Further tests cover TXT key lookup, name
 * comparison and address formatting. encode_message and decode_message return results that test
 * false on refusal, and Message compares with ==.
 */
#include <gtest/gtest.h>

#include "quorvanta/types/network/mdns_message.hpp"

namespace quorvanta::types::mdns {
namespace {

// A PTR question for "_quorvanta._tcp.local.", id 0, no flags.
const Bytes kQuery = {0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // header
                      0x0a, '_',  'q',  'u',  'o',  'r',  'v',  'a',  'n',  't',  'a',         // _quorvanta
                      0x04, '_',  't',  'c',  'p',  0x05, 'l',  'o',  'c',  'a',  'l',  0x00,  // _tcp.local.
                      0x00, 0x0c, 0x00, 0x01};                                                 // PTR, IN

// An answer as responders send it: the PTR in the answers, then SRV, TXT and
// A in the additionals, every repeated name compressed.
const Bytes kResponse = {
    0x00, 0x00, 0x84, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x03,
    // @12 PTR _quorvanta._tcp.local. -> Cafe.<@12>
    0x0a, '_', 'q', 'u', 'o', 'r', 'v', 'a', 'n', 't', 'a', 0x04, '_', 't', 'c', 'p', 0x05, 'l', 'o', 'c', 'a', 'l',
    0x00, 0x00, 0x0c, 0x00, 0x01, 0x00, 0x00, 0x11, 0x94, 0x00, 0x07, 0x04, 'C', 'a', 'f', 'e', 0xc0, 0x0c,
    // @52 SRV <@45> cache-flush, ttl 120, port 5001, host.<@28>
    0xc0, 0x2d, 0x00, 0x21, 0x80, 0x01, 0x00, 0x00, 0x00, 0x78, 0x00, 0x0d, 0x00, 0x00, 0x00, 0x00, 0x13, 0x89, 0x04,
    'h', 'o', 's', 't', 0xc0, 0x1c,
    // @77 TXT <@45> "cafe_id=A1" "txtvers=1"
    0xc0, 0x2d, 0x00, 0x10, 0x80, 0x01, 0x00, 0x00, 0x11, 0x94, 0x00, 0x15, 0x0a, 'c', 'a', 'f', 'e', '_', 'i', 'd',
    '=', 'A', '1', 0x09, 't', 'x', 't', 'v', 'e', 'r', 's', '=', '1',
    // @110 A <@70> 10.77.0.2
    0xc0, 0x46, 0x00, 0x01, 0x80, 0x01, 0x00, 0x00, 0x00, 0x78, 0x00, 0x04, 0x0a, 0x4d, 0x00, 0x02};

// The TTLs 4500 and 120 are the 0x1194 and 0x78 in kResponse. The bool is true exactly for the
// records whose class bytes are 0x80 0x01, which is the cache-flush bit set on class IN.
Message expected_response() {
  Message m;
  m.flags = kFlagResponse;
  m.answers.push_back(
      {"_quorvanta._tcp.local.", kTypePtr, kClassIn, false, 4500, PtrData{"Cafe._quorvanta._tcp.local."}});
  m.additionals.push_back(
      {"Cafe._quorvanta._tcp.local.", kTypeSrv, kClassIn, true, 120, SrvData{0, 0, 5001, "host.local."}});
  m.additionals.push_back(
      {"Cafe._quorvanta._tcp.local.", kTypeTxt, kClassIn, true, 4500, TxtData{{"cafe_id=A1", "txtvers=1"}}});
  // The A record's name points at offset 70, the "host" label inside the SRV data.
  m.additionals.push_back({"host.local.", kTypeA, kClassIn, true, 120, Ipv4Data{{10, 77, 0, 2}}});
  return m;
}

TEST(MdnsPacket, QueryAndResponseMatchTheirWireBytes) {
  Message query;
  query.questions.push_back({"_quorvanta._tcp.local.", kTypePtr, false});
  // The query must encode to exactly kQuery and decode back to the same Message.
  EXPECT_EQ(encode_message(query).value(), kQuery);
  EXPECT_EQ(decode_message(kQuery).value(), query);

  const auto decoded = decode_message(kResponse);
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(*decoded, expected_response());
  EXPECT_TRUE(decoded->is_response());
  // The writer compresses exactly where the responder above did.
  EXPECT_EQ(encode_message(expected_response()).value(), kResponse);
}

TEST(MdnsPacket, EscapedDotsAndOtherTypesSurviveARoundTrip) {
  Message m;
  m.id = 0x1234;
  // "\\." is a dot inside the label "Cafe 1.2", not a separator. The SRV target holds an escaped
  // backslash. Both escapes must survive the round trip.
  m.questions.push_back({"Cafe 1\\.2._quorvanta._tcp.local.", kTypeSrv, true});
  m.answers.push_back(
      {"Cafe 1\\.2._quorvanta._tcp.local.", kTypeSrv, kClassIn, false, 1, SrvData{1, 2, 3, "a\\\\b.local."}});
  m.answers.push_back(
      {"h.local.", kTypeAaaa, kClassIn, false, 1, Ipv6Data{{0xfd, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2}}});
  // Type 47 has no parser here, so its data stays opaque.
  m.authorities.push_back({"h.local.", 47, kClassIn, false, 1, OtherData{{1, 2, 3}}});
  m.additionals.push_back({"h.local.", kTypeA, 3, false, 1, OtherData{{9, 9, 9, 9}}});  // not class IN: opaque
  // A TXT record with no strings must also round trip.
  m.additionals.push_back({"h.local.", kTypeTxt, kClassIn, false, 1, TxtData{}});
  const auto bytes = encode_message(m);
  ASSERT_TRUE(bytes) << bytes.error();
  EXPECT_EQ(decode_message(*bytes).value(), m);
}

TEST(MdnsPacket, WriterRefusesInvalidNamesAndStrings) {
  const std::string label64(64, 'x');
  std::string name256;
  // Each 50-byte label takes 51 wire bytes with its length byte. Five of them plus the root's zero
  // byte make 256, one over the limit.
  for (int i = 0; i < 5; ++i) name256 += std::string(50, 'y') + ".";  // 5 * 51 + 1 = 256 wire bytes
  // Each of these names contains an empty label, in the middle or at the start.
  const char* bad_names[] = {"a..local.", ".local."};
  for (const char* name : bad_names) {
    Message m;
    m.questions.push_back({name, kTypePtr, false});
    EXPECT_FALSE(encode_message(m)) << name;
  }
  // A label of 64 bytes exceeds the 63-byte label limit.
  for (const std::string& name : {label64 + ".local.", name256}) {
    Message m;
    m.questions.push_back({name, kTypePtr, false});
    EXPECT_FALSE(encode_message(m)) << name.size();
  }
  Message long_txt;
  // A TXT string has a one-byte length, so 256 bytes cannot be encoded.
  long_txt.answers.push_back({"a.local.", kTypeTxt, kClassIn, false, 1, TxtData{{std::string(256, 't')}}});
  EXPECT_FALSE(encode_message(long_txt));
}

TEST(MdnsPacket, ReaderRefusesMalformedDatagrams) {
  // with copies kResponse and overwrites bytes from offset at onward.
  const auto with = [](std::size_t at, std::initializer_list<std::uint8_t> bytes) {
    Bytes b = kResponse;
    std::size_t i = at;
    for (auto v : bytes) b[i++] = v;
    return b;
  };
  struct Case {
    const char* what;
    Bytes datagram;
  };
  // The offsets refer to kResponse. Byte 11 is the low byte of the additional count, so 0x04
  // claims four additionals where three exist. Offset 52 is the SRV record's name, and 0x34 is 52
  // itself while 0x40 is 64, past the SRV name's own position at 52. Offset 12 gets a reserved
  // label type with top bits 01. Offset 62 is the SRV data length: 0x0c is one less than the 6
  // fixed bytes plus the 7 bytes of its target name. Offset 89 is the first TXT string's length,
  // so 11 runs past the record's 21 bytes.
  const Case cases[] = {
      {"short header", Bytes(kResponse.begin(), kResponse.begin() + 11)},
      {"cut inside the last record", Bytes(kResponse.begin(), kResponse.end() - 1)},
      {"one record more than present", with(11, {0x04})},
      {"pointer to itself", with(52, {0xc0, 0x34})},
      {"pointer forwards", with(52, {0xc0, 0x40})},
      {"reserved label type", with(12, {0x4a})},
      {"A record of 5 bytes",
       [&] {
         // Offset 120 is the A record's data length. One byte is appended so that only the wrong
         // size, not the datagram's end, makes the record invalid.
         Bytes b = with(120, {0x00, 0x05});
         b.push_back(0);
         return b;
       }()},
      {"data length past the end", with(62, {0x00, 0xff})},
      {"SRV length shorter than its name", with(62, {0x00, 0x0c})},
      {"TXT string past its record", with(89, {0x0b})},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(decode_message(c.datagram)) << c.what;
  }

  // 255 wire bytes is the limit for a name, also when it is spelled out in place.
  Bytes long_name = {0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0};
  // 128 one-character labels take 256 bytes, and the terminator makes 257, all spelled out with no
  // pointer.
  for (int i = 0; i < 128; ++i) long_name.insert(long_name.end(), {1, 'z'});
  long_name.insert(long_name.end(), {0, 0, 12, 0, 1});
  EXPECT_FALSE(decode_message(long_name));
}

// A name reached through a chain of pointers, each pointing at the one before.
Bytes pointer_chain(std::uint16_t links) {
  // The header declares two answers. The first record's data holds the chain, which stays unparsed
  // because type 99 is unknown. The second record's name enters the chain.
  Bytes b = {0, 0, 0x84, 0, 0, 0, 0, 2, 0, 0, 0, 0};
  b.insert(b.end(), {1, 'a', 0, 0, 99, 0, 1, 0, 0, 0, 1});  // @12 "a.", an unknown type
  // The data length is two bytes per pointer.
  b.push_back(static_cast<std::uint8_t>((2 * links) >> 8));
  b.push_back(static_cast<std::uint8_t>(2 * links));
  std::uint16_t previous = 12;
  for (std::uint16_t k = 0; k < links; ++k) {
    const auto here = static_cast<std::uint16_t>(b.size());
    // The 0xc0 marker plus the upper bits of the 14-bit offset make a pointer. Each one points at
    // the pointer written just before it, and the first points at "a." at offset 12.
    b.push_back(static_cast<std::uint8_t>(0xc0 | (previous >> 8)));
    b.push_back(static_cast<std::uint8_t>(previous));
    previous = here;
  }
  // The second answer's name points at the last link, so resolving it follows links + 1 pointers.
  b.push_back(static_cast<std::uint8_t>(0xc0 | (previous >> 8)));
  b.push_back(static_cast<std::uint8_t>(previous));
  // The second answer has type 99, class 1, TTL 1 and empty data.
  b.insert(b.end(), {0, 99, 0, 1, 0, 0, 0, 1, 0, 0});
  return b;
}

TEST(MdnsPacket, PointerChainsAreBounded) {
  const auto short_chain = decode_message(pointer_chain(10));
  ASSERT_TRUE(short_chain) << short_chain.error();
  EXPECT_EQ(short_chain->answers.at(1).name, "a.");
  // Ten links are followed, but a hundred are refused.
  EXPECT_FALSE(decode_message(pointer_chain(100)));
}

TEST(MdnsPacket, TxtValues) {
  const TxtData txt{{"CAFE_ID=first", "cafe_id=second", "flag", "empty=", "bad=\xff", "x=a=b"}};
  EXPECT_EQ(txt_value(txt, "cafe_id"), "first");  // keys ignore case; the first one counts
  // An entry without '=' has no value. The value is split at the first '=', and a value that is
  // not valid UTF-8 is refused.
  EXPECT_EQ(txt_value(txt, "flag"), std::nullopt);
  EXPECT_EQ(txt_value(txt, "empty"), "");
  EXPECT_EQ(txt_value(txt, "bad"), std::nullopt);
  EXPECT_EQ(txt_value(txt, "x"), "a=b");
  EXPECT_EQ(txt_value(txt, "missing"), std::nullopt);
  EXPECT_EQ(txt_value(TxtData{}, "cafe_id"), std::nullopt);
}

TEST(MdnsPacket, NamesAndAddressTexts) {
  // Name comparison ignores case and a missing trailing dot, but an escaped dot is not a
  // separator.
  EXPECT_TRUE(same_name("Host.Local.", "host.local"));
  EXPECT_FALSE(same_name("host.local.", "host2.local."));
  EXPECT_FALSE(same_name("a\\.", "a"));
  EXPECT_EQ(address_text(std::array<std::uint8_t, 4>{10, 77, 0, 2}), "10.77.0.2");
  EXPECT_EQ(address_text(std::array<std::uint8_t, 16>{0xfd, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2}), "fd00::2");
  // The longest run of zero groups, here groups 1 to 3, collapses to "::", and the shorter later
  // run is written as 0:0.
  EXPECT_EQ(address_text(std::array<std::uint8_t, 16>{0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0x12, 0x34, 0, 0, 0, 0, 0, 1}),
            "fe80::1234:0:0:1");
}

}  // namespace
}  // namespace quorvanta::types::mdns
