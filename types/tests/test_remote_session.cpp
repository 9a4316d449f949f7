/*
 * Tests the remote-management offer and the shell and H.264 frame records. The offer is encoded
 * with little-endian varints on the wire, but it is signed over a fixed big-endian layout built by
 * offer_signed_bytes together with a MAC text. The OfferCheck fixture signs offers with
 * HMAC-SHA256 keyed by a password and checks that verify_rm_offer accepts them until expiry and
 * refuses any change to the signed part.
 */
#include <gtest/gtest.h>

#include "quorvanta/types/client_server/remote_session.hpp"
#include "quorvanta/types/codec.hpp"
#include "quorvanta/types/crypto/hash.hpp"
#include "quorvanta/types/text_form.hpp"
#include "record_testing.hpp"

namespace quorvanta::types::client_server {
namespace {

using remote_management::RemoteMode;
using remote_management::RemoteQuality;
using remote_management::RemoteStreamPreset;
using test::decode_err;
using test::decode_ok;

Bytes as_bytes(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

// The ports use distinct high and low bytes so their byte order is visible. 300 and 65536 force
// the 0xFB and 0xFC varint widths. The nonce bytes are 0 to 15.
RemoteManagementOffer sample_offer() {
  RemoteManagementOffer offer;
  offer.stream_tcp_port = 0x1234;
  offer.stream_udp_port = 0x5678;
  offer.session_id = 300;
  offer.expires_at = 65536;
  for (std::uint8_t i = 0; i < 16; ++i) offer.nonce[i] = i;
  offer.sig = {0xAA, 0xBB};
  offer.preset = RemoteStreamPreset{RemoteMode::FullControl, RemoteQuality::P1080, true, 60, 5000, false, true, false};
  return offer;
}

TEST(RemoteSessionGolden, OfferIsLittleEndianOnTheWireAndBigEndianWhenSigned) {
  // On the wire the port 0x1234 is FB 34 12. The nonce is sixteen raw bytes with no length prefix,
  // while sig has a length prefix of 2.
  const Bytes wire{0xFB, 0x34, 0x12, 0xFB, 0x78, 0x56, 0xFB, 0x2C, 0x01, 0xFC, 0x00, 0x00, 0x01, 0x00, 0x00,
                   0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F,
                   0x02, 0xAA, 0xBB, 0x01, 0x03, 0x01, 0x3C, 0xFB, 0x88, 0x13, 0x00, 0x01, 0x00};
  EXPECT_EQ(encode_to_bytes(sample_offer()), wire);
  EXPECT_EQ(decode_ok<RemoteManagementOffer>(wire), sample_offer());

  // The signed layout is two big-endian 16-bit ports, then the session id and expiry as big-endian
  // 64-bit values, then the nonce, then the MAC text "aa:bb". It includes neither sig nor preset.
  const Bytes signed_bytes{0x12, 0x34, 0x56, 0x78, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x2C, 0x00, 0x00,
                           0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                           0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x61, 0x61, 0x3A, 0x62, 0x62};
  EXPECT_EQ(offer_signed_bytes(sample_offer(), "aa:bb"), signed_bytes);
}

TEST(RemoteSessionGolden, OtherRecords) {
  const H264FrameData frame{1, true, 1920, 1080, 0, {1, 2}};
  // 1920 = 0x780 is FB 80 07 and 1080 = 0x438 is FB 38 04. The last field is a two-byte payload
  // with its length prefix.
  const Bytes frame_bytes{0x01, 0x01, 0xFB, 0x80, 0x07, 0xFB, 0x38, 0x04, 0x00, 0x02, 0x01, 0x02};
  EXPECT_EQ(encode_to_bytes(frame), frame_bytes);
  EXPECT_EQ(decode_ok<H264FrameData>(frame_bytes), frame);

  EXPECT_EQ(encode_to_bytes(RemoteShellRequest{"ls", 30}), (Bytes{0x02, 0x6C, 0x73, 0x1E}));

  const ShellOutputData failed{"o", "", -1, false};
  // Exit code -1 zigzags to 1, and 1 becomes 2 on the next line.
  EXPECT_EQ(encode_to_bytes(failed), (Bytes{0x01, 0x6F, 0x00, 0x01, 0x00}));
  EXPECT_EQ(encode_to_bytes(ShellOutputData{"", "", 1, true}), (Bytes{0x00, 0x00, 0x02, 0x01}));
  EXPECT_EQ(decode_ok<ShellOutputData>({0x01, 0x6F, 0x00, 0x01, 0x00}), failed);
}

TEST(RemoteSessionRead, RefusedInputs) {
  Bytes cut_in_nonce = encode_to_bytes(sample_offer());
  cut_in_nonce.resize(14 + 10);  // the six varint bytes of the ports and ids, then 10 of 16 nonce bytes
  // Sixteen nonce bytes were needed and only 10 are left, so 6 are missing.
  EXPECT_EQ(decode_err<RemoteManagementOffer>(cut_in_nonce), DecodeError::unexpected_end(6));
  // A u16 port refuses the 0xFC four-byte marker.
  EXPECT_EQ(decode_err<RemoteManagementOffer>({0xFC, 0, 0, 0, 0}),
            DecodeError::invalid_integer_type(IntegerType::U16, IntegerType::U32));
  // An i32 exit code refuses the 0xFD eight-byte marker.
  EXPECT_EQ(decode_err<ShellOutputData>({0x00, 0x00, 0xFD}),
            DecodeError::invalid_integer_type(IntegerType::I32, IntegerType::I64));
  EXPECT_EQ(decode_err<ShellOutputData>({0x00, 0x00, 0x00, 0x02}), DecodeError::invalid_bool(2));
  EXPECT_EQ(decode_err<H264FrameData>({0x00, 0x03}), DecodeError::invalid_bool(3));
  Bytes bad_preset = encode_to_bytes(sample_offer());
  bad_preset[34] = 0x06;  // the quality byte of the preset
  EXPECT_EQ(decode_err<RemoteManagementOffer>(bad_preset), DecodeError::unexpected_variant("RemoteQuality", 5, 6));
}

class OfferCheck : public ::testing::Test {
 protected:
  static constexpr std::string_view kPassword = "cafe-secret";
  static constexpr std::string_view kMac = "aa:bb:cc:dd:ee:ff";
  static constexpr std::uint64_t kNow = 1'700'000'000;

  // Signs a copy of sample_offer with the given expiry, 60 seconds after kNow by default. The HMAC
  // tag replaces sig.
  static RemoteManagementOffer signed_offer(std::uint64_t expires_at = kNow + 60) {
    RemoteManagementOffer offer = sample_offer();
    offer.expires_at = expires_at;
    const auto tag = crypto::hmac_sha256(as_bytes(kPassword), offer_signed_bytes(offer, kMac));
    offer.sig.assign(tag->begin(), tag->end());
    return offer;
  }
  static bool check(const RemoteManagementOffer& offer, std::string_view mac = kMac,
                    std::string_view password = kPassword, std::uint64_t now = kNow) {
    return verify_rm_offer(password, mac, offer, now);
  }
};

TEST_F(OfferCheck, AcceptsASignedOfferUntilItsLastSecond) {
  EXPECT_TRUE(check(signed_offer()));
  // An offer is still accepted when now equals expires_at and refused one second after.
  EXPECT_TRUE(check(signed_offer(kNow)));
  EXPECT_FALSE(check(signed_offer(kNow - 1)));
  // The clock-reading overload agrees on an offer far in the future and far in the past.
  EXPECT_TRUE(verify_rm_offer(kPassword, kMac, signed_offer(~0ULL)));
  EXPECT_FALSE(verify_rm_offer(kPassword, kMac, signed_offer(1)));
}

TEST_F(OfferCheck, RefusesAnyChangeToTheSignedPart) {
  using Change = void (*)(RemoteManagementOffer&);
  // The changes flip both the high and the low byte of a port and a high byte of the 64-bit
  // session id, and alter sig's last byte, its length and its emptiness.
  const Change changes[] = {
      [](RemoteManagementOffer& o) { o.stream_tcp_port ^= 0x0100; },
      [](RemoteManagementOffer& o) { o.stream_tcp_port ^= 0x0001; },
      [](RemoteManagementOffer& o) { o.stream_udp_port ^= 0x0100; },
      [](RemoteManagementOffer& o) { o.session_id ^= 1ULL << 56; },
      [](RemoteManagementOffer& o) { o.expires_at += 1; },
      [](RemoteManagementOffer& o) { o.nonce[15] ^= 1; },
      [](RemoteManagementOffer& o) { o.sig[31] ^= 1; },
      [](RemoteManagementOffer& o) { o.sig.pop_back(); },
      [](RemoteManagementOffer& o) { o.sig.push_back(0); },
      [](RemoteManagementOffer& o) { o.sig.clear(); },
  };
  for (std::size_t i = 0; i < std::size(changes); ++i) {
    RemoteManagementOffer offer = signed_offer();
    changes[i](offer);
    EXPECT_FALSE(check(offer)) << "change " << i;
  }
}

TEST_F(OfferCheck, PresetIsNotSignedButMacAndPasswordAre) {
  RemoteManagementOffer offer = signed_offer();
  // The preset is not among the signed bytes, so changing it still verifies.
  offer.preset.mode = RemoteMode::ViewOnly;
  offer.preset.bitrate_kbps = 1;
  EXPECT_TRUE(check(offer));
  // The MAC is compared exactly, so a change of letter case alone is refused.
  EXPECT_FALSE(check(offer, "AA:BB:CC:DD:EE:FF"));
  EXPECT_FALSE(check(offer, "aa:bb:cc:dd:ee:00"));
  EXPECT_FALSE(check(offer, kMac, "old-password"));
  EXPECT_FALSE(check(offer, kMac, ""));
}

TEST(RemoteSessionTextForm, FieldNamesAsDeclared) {
  EXPECT_EQ(to_text_form(ShellOutputData{"a", "b", -1, true}),
            R"(ShellOutputData { stdout: "a", stderr: "b", exit_code: -1, truncated: true })");
  EXPECT_EQ(to_text_form(RemoteShellRequest{"ls", 5}), R"(RemoteShellRequest { command: "ls", timeout_secs: 5 })");
  const std::string offer = to_text_form(sample_offer());
  // rfind at position 0 returning 0 tests a prefix. 0x1234 and 0x5678 print in decimal as 4660 and
  // 22136.
  EXPECT_EQ(offer.rfind("RemoteManagementOffer { stream_tcp_port: 4660, stream_udp_port: 22136, session_id: 300", 0),
            0U)
      << offer;
}

TEST(RemoteSessionProperty, RandomRoundTrips) {
  // The fixed seed makes the 300 random values of each record type repeatable.
  test::random_round_trips<RemoteManagementOffer, H264FrameData, RemoteShellRequest, ShellOutputData>(0x0FFE, 300);
}

}  // namespace
}  // namespace quorvanta::types::client_server
