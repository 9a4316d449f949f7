/*
 * Tests the HMAC-signed UDP beacon and the fixed layout of the media packet header. A beacon is a
 * magic, a version byte, an identity with a one-byte length, a big-endian port and an HMAC-SHA256
 * tag over everything before it. signed_beacon builds test datagrams with OpenSSL alone, so the
 * decoder is checked against signatures it did not make. The header test pins byte positions and
 * little-endian order.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "quorvanta/types/network/udp_beacon.hpp"
#include "quorvanta/types/network/udp_packet.hpp"
#include "test_hex.hpp"

namespace quorvanta::types::network {
namespace {

using test::bytes_of;
using test::from_hex;

const Bytes kKey = bytes_of("cafe-secret");

// Signed with OpenSSL directly, as the server does.
Bytes signed_beacon(Bytes head, const Bytes& key = kKey) {
  // Sized for the largest digest; for SHA-256 the call sets size to 32, the tag length added to
  // every beacon.
  unsigned char tag[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), head.data(), head.size(), tag, &size);
  head.insert(head.end(), tag, tag + size);
  return head;
}

// "VQBN", version 1, n = 4, "cafe", port 5001 (89 13).
const Bytes kBeacon = signed_beacon(from_hex("56 51 42 4E  01  04  63 61 66 65  89 13"));

TEST(Beacon, GoldenDatagram) {
  // The 12-byte head plus the 32-byte tag.
  ASSERT_EQ(kBeacon.size(), 44U);
  EXPECT_EQ(decode_beacon(kBeacon, kKey), (BeaconInfo{"cafe", 5001}));
  auto encoded = encode_beacon("cafe", 5001, kKey);
  ASSERT_TRUE(encoded);
  EXPECT_EQ(*encoded, kBeacon);
}

TEST(Beacon, EmptyAndLongestIdentity) {
  // An identity of zero length leaves an 8-byte head, so 40 bytes is the smallest beacon.
  const Bytes empty = signed_beacon(from_hex("56 51 42 4E 01 00 89 13"));
  ASSERT_EQ(empty.size(), 40U);
  EXPECT_EQ(decode_beacon(empty, kKey), (BeaconInfo{"", 5001}));

  // The one-byte length caps the identity at 255 bytes: 4 + 1 + 1 + 255 + 2 + 32 = 295 bytes, the
  // maximum size. One more byte, or a byte that is not UTF-8, makes encoding fail.
  const std::string longest(255, 'k');
  auto beacon = encode_beacon(longest, 65535, kKey);
  ASSERT_TRUE(beacon);
  EXPECT_EQ(beacon->size(), kMaxBeaconSize);
  EXPECT_EQ(decode_beacon(*beacon, kKey), (BeaconInfo{longest, 65535}));
  EXPECT_FALSE(encode_beacon(longest + "k", 1, kKey));
  EXPECT_FALSE(encode_beacon("\xFF", 1, kKey));
}

TEST(Beacon, RefusesEverythingElse) {
  Bytes longer = kBeacon;
  longer.push_back(0);
  struct Case {
    const char* name;
    Bytes datagram;
  };
  // The total must be exactly the identity length plus 40. A validly signed datagram one byte too
  // long or too short still fails, so the length rule holds apart from the signature.
  const Case cases[] = {
      {"39 bytes", Bytes(kBeacon.begin(), kBeacon.begin() + 39)},
      {"wrong magic", signed_beacon(from_hex("56 51 42 4F 01 04 63 61 66 65 89 13"))},
      {"version 2", signed_beacon(from_hex("56 51 42 4E 02 04 63 61 66 65 89 13"))},
      {"n + 41 bytes", longer},
      {"n + 41 bytes, signed", signed_beacon(from_hex("56 51 42 4E 01 04 63 61 66 65 89 13 00"))},
      {"n + 39 bytes", signed_beacon(from_hex("56 51 42 4E 01 04 63 61 66 89 13"))},
      {"identity not UTF-8", signed_beacon(from_hex("56 51 42 4E 01 04 63 61 66 FF 89 13"))},
      {"other password", signed_beacon(from_hex("56 51 42 4E 01 04 63 61 66 65 89 13"), bytes_of("other"))},
      {"empty", Bytes{}},
  };
  for (const auto& c : cases) EXPECT_FALSE(decode_beacon(c.datagram, kKey)) << c.name;
  // Flipping one bit of any byte, tag included, must be refused, so every byte is covered by the
  // checks or the signature.
  for (std::size_t i = 0; i < kBeacon.size(); ++i) {
    Bytes changed = kBeacon;
    changed[i] ^= 0x20;
    EXPECT_FALSE(decode_beacon(changed, kKey)) << "byte " << i;
  }
}

// Four magic bytes come first, then the version and the kind byte (01 for a keyframe, 02 by
// default) and two zero bytes. Then come session id (8), frame sequence (4), timestamp (4), chunk
// index (2) and chunk count (2), 28 bytes in all, each little-endian, unlike the beacon's port.
TEST(MediaHeader, GoldenLayout) {
  UdpPacketHeader header;
  header.kind = kMediaKindKeyframe;
  header.session_id = 1;
  header.frame_seq = 7;
  header.timestamp_ms = 0x0A0B0C0D;
  header.chunk_index = 0;
  header.chunk_count = 3;
  const auto bytes = header.to_bytes();
  EXPECT_EQ(Bytes(bytes.begin(), bytes.end()), from_hex("47 4D 51 56  01  01  00 00  01 00 00 00 00 00 00 00"
                                                        "07 00 00 00  0D 0C 0B 0A  00 00  03 00"));
  EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 4), bytes_of("GMQV"));
  EXPECT_EQ(Bytes(bytes.begin() + 4, bytes.begin() + 8), (Bytes{1, 1, 0, 0}));

  UdpPacketHeader wide;
  // Distinct bytes in every position show each field's full width and byte order.
  wide.session_id = 0x0102030405060708;
  wide.frame_seq = 0xFFFFFFFE;
  wide.chunk_index = 0x1234;
  wide.chunk_count = 0x1235;
  const auto wide_bytes = wide.to_bytes();
  EXPECT_EQ(Bytes(wide_bytes.begin(), wide_bytes.end()),
            from_hex("47 4D 51 56  01  02  00 00  08 07 06 05 04 03 02 01"
                     "FE FF FF FF  00 00 00 00  34 12  35 12"));
}

}  // namespace
}  // namespace quorvanta::types::network
