#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "quorvanta/engine/offer_check.hpp"

namespace quorvanta::engine {
namespace {

using types::Bytes;
using types::client_server::RemoteManagementOffer;

Bytes bytes(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

TEST(HmacSig, MatchesTheStandardVectorsAndHashesLongKeys) {
  // RFC 4231 test cases 1 and 6.
  const Bytes key1(20, 0x0b);
  const types::crypto::Sha256Digest tag1 = {0xb0, 0x34, 0x4c, 0x61, 0xd8, 0xdb, 0x38, 0x53, 0x5c, 0xa8, 0xaf,
                                            0xce, 0xaf, 0x0b, 0xf1, 0x2b, 0x88, 0x1d, 0xc2, 0x00, 0xc9, 0x83,
                                            0x3d, 0xa7, 0x26, 0xe9, 0x37, 0x6c, 0x2e, 0x32, 0xcf, 0xf7};
  EXPECT_EQ(hmac_sig(key1, bytes("Hi There")), tag1);
  const Bytes key6(131, 0xaa);
  const types::crypto::Sha256Digest tag6 = {0x60, 0xe4, 0x31, 0x59, 0x1e, 0xe0, 0xb6, 0x7f, 0x0d, 0x8a, 0x26,
                                            0xaa, 0xcb, 0xf5, 0xb7, 0x7f, 0x8e, 0x0b, 0xc6, 0x21, 0x37, 0x28,
                                            0xc5, 0x14, 0x05, 0x46, 0x04, 0x0f, 0x0e, 0xe3, 0x7f, 0x54};
  EXPECT_EQ(hmac_sig(key6, bytes("Test Using Larger Than Block-Size Key - Hash Key First")), tag6);

  const Bytes key65(65, 0x5c);
  const auto digest = types::crypto::sha256(key65);
  EXPECT_EQ(hmac_sig(key65, bytes("offer")), hmac_sig(digest, bytes("offer")));
  EXPECT_NE(hmac_sig(Bytes(64, 0x5c), bytes("offer")), hmac_sig(Bytes(65, 0x5c), bytes("offer")));
}

class OfferCheckTest : public ::testing::Test {
 protected:
  static constexpr std::uint64_t kExpires = 1'700'000'060;
  const Bytes password_ = bytes("vexdarlum");
  const Bytes mac_ = bytes("aa:bb:cc:dd:ee:ff");

  // The signed bytes spelled out field by field, independently of the record library.
  Bytes signed_message(const Bytes& mac) const {
    Bytes m = {0x12, 0x34, 0x56, 0x78, 0, 0, 0, 0, 0, 0, 0x01, 0x2c};
    for (int shift = 56; shift >= 0; shift -= 8) m.push_back(static_cast<std::uint8_t>(kExpires >> shift));
    for (std::uint8_t i = 0; i < 16; ++i) m.push_back(i);
    m.insert(m.end(), mac.begin(), mac.end());
    return m;
  }
  RemoteManagementOffer offer() const {
    RemoteManagementOffer o;
    o.stream_tcp_port = 0x1234;
    o.stream_udp_port = 0x5678;
    o.session_id = 300;
    o.expires_at = kExpires;
    for (std::uint8_t i = 0; i < 16; ++i) o.nonce[i] = i;
    const auto tag = hmac_sig(password_, signed_message(mac_));
    o.sig.assign(tag.begin(), tag.end());
    return o;
  }
};

TEST_F(OfferCheckTest, AcceptsOnlyAnUnexpiredOfferSignedForThisMachine) {
  struct Case {
    const char* what;
    void (*change)(RemoteManagementOffer&);
    std::uint64_t now;
    bool valid;
  };
  const Case cases[] = {
      {"signed, a minute left", [](RemoteManagementOffer&) {}, kExpires - 60, true},
      {"signed, its last second", [](RemoteManagementOffer&) {}, kExpires, true},
      {"expired a second ago", [](RemoteManagementOffer&) {}, kExpires + 1, false},
      {"preset changed (not signed)", [](RemoteManagementOffer& o) { o.preset.bitrate_kbps = 1; }, kExpires, true},
      {"31-byte sig", [](RemoteManagementOffer& o) { o.sig.pop_back(); }, kExpires, false},
      {"33-byte sig", [](RemoteManagementOffer& o) { o.sig.push_back(0); }, kExpires, false},
      {"one sig byte differs", [](RemoteManagementOffer& o) { o.sig[0] ^= 0x80; }, kExpires, false},
      {"udp port changed", [](RemoteManagementOffer& o) { o.stream_udp_port = 1; }, kExpires, false},
  };
  for (const auto& c : cases) {
    RemoteManagementOffer o = offer();
    c.change(o);
    EXPECT_EQ(verify_rm_offer(password_, mac_, o, c.now), c.valid) << c.what;
  }
  EXPECT_FALSE(verify_rm_offer(password_, bytes("AA:BB:CC:DD:EE:FF"), offer(), kExpires));
  EXPECT_FALSE(verify_rm_offer(bytes("new-password"), mac_, offer(), kExpires));
  // The clock-reading form: this offer expired long ago.
  EXPECT_FALSE(verify_rm_offer(password_, mac_, offer()));
}

}  // namespace
}  // namespace quorvanta::engine
