/*
 * Checks the byte encoding of the heartbeat records against hand-written golden vectors in both
 * directions. encode_to_bytes must give exactly those bytes, and decode_from_bytes must give back
 * an equal value; for PingInfo the decode must also consume every byte. Copies of the sync vector
 * with one byte changed show that a non-0/1 bool, an enumeration index past the last and an Option
 * tag other than 0 or 1 each fail with the matching DecodeError. The text form is checked to mask
 * the administrator ciphertext while printing other records plainly.
 */
#include <gtest/gtest.h>

#include "quorvanta/types/client_server/heartbeat.hpp"
#include "quorvanta/types/codec.hpp"
#include "quorvanta/types/text_form.hpp"
#include "record_testing.hpp"

namespace quorvanta::types::client_server {
namespace {

using test::decode_err;

TEST(HeartbeatRecords, GoldenPingWithoutApplications) {
  PingInfo ping;
  ping.t = 1;
  ping.ram.total = 16777216;  // 16 GiB in KiB
  ping.screen_size = {1920, 1080};
  // Small integers take one byte. 0xFB starts a two-byte little-endian value (1920 = 0x0780 gives
  // FB 80 07), and 0xFC starts a four-byte one (16777216 = 0x01000000 gives FC 00 00 00 01).
  Bytes want{
      0x01,                          // t
      0x00,                          // system_idle
      0x00, 0x00, 0x00, 0x00, 0x00,  // os: five empty texts
      0x00, 0x00, 0x00,              // ram used, available, free
      0xFC, 0x00, 0x00, 0x00, 0x01,  // ram total 16777216
      0x00, 0x00, 0x00,              // network: three empty texts
      0xFB, 0x80, 0x07,              // w 1920
      0xFB, 0x38, 0x04,              // h 1080
  };
  want.insert(want.end(), 22, 0x00);            // session_info: every field empty, no tag byte
  want.push_back(0x00);                         // running_apps: count 0
  // The float takes four fixed bytes with no marker byte, so 0.0 is four zeros.
  want.insert(want.end(), {0x00, 0x00, 0x00, 0x00});  // cpu_usage 0.0
  EXPECT_EQ(encode_to_bytes(ping), want);
  auto decoded = decode_from_bytes<PingInfo>(want);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->value, ping);
  // consumed must equal the whole vector, so no trailing byte is left unread.
  EXPECT_EQ(decoded->consumed, want.size());
}

// server_time -2 is stored zigzag style as 0x03, where non-negative n becomes 2n and negative n
// becomes -2n-1. The byte offsets matter: index 0 is kiosk_mode, 1 is the Option tag of session,
// and 2 is display_mode.
const Bytes kSyncBytes{
    0x01,                    // kiosk_mode
    0x00,                    // session: absent
    0x01,                    // display_mode Desktop
    0x01, 'a',               // admin_username
    0x00, 0x00, 0x00,        // fingerprint, ciphertext, display_name
    0xFB, 0x90, 0x1F,        // file_port 8080
    0x02, 't', 'r',          // locale
    0x01, 0x00,              // shutdown_guard, terminate_apps_on_logout
    0x03,                    // server_time -2
};

TEST(HeartbeatRecords, GoldenRuntimeSync) {
  auto decoded = decode_from_bytes<ClientRuntimeSync>(kSyncBytes);
  ASSERT_TRUE(decoded);
  const ClientRuntimeSync& sync = decoded->value;
  EXPECT_TRUE(sync.kiosk_mode);
  EXPECT_FALSE(sync.session.has_value());
  EXPECT_EQ(sync.display_mode, client_menu::ClientDisplayMode::Desktop);
  EXPECT_EQ(sync.admin_username, "a");
  EXPECT_EQ(sync.file_port, 8080);
  EXPECT_EQ(sync.locale, "tr");
  EXPECT_TRUE(sync.shutdown_guard);
  EXPECT_EQ(sync.server_time, -2);
  EXPECT_EQ(encode_to_bytes(sync), kSyncBytes);
}

TEST(HeartbeatRecords, RuntimeSyncRefusals) {
  Bytes not_bool = kSyncBytes;
  not_bool[0] = 0x02;
  EXPECT_EQ(decode_err<ClientRuntimeSync>(not_bool), DecodeError::invalid_bool(2));
  Bytes bad_mode = kSyncBytes;
  bad_mode[2] = 0x02;
  // The DecodeError carries the type name, the last valid index (1) and the index found (2).
  EXPECT_EQ(decode_err<ClientRuntimeSync>(bad_mode), DecodeError::unexpected_variant("ClientDisplayMode", 1, 2));
  Bytes game = kSyncBytes;
  game[2] = 0x00;
  // Index 0 is accepted and reads as Game, so Game is index 0 and Desktop is index 1.
  EXPECT_EQ(decode_from_bytes<ClientRuntimeSync>(game)->value.display_mode, client_menu::ClientDisplayMode::Game);
  Bytes bad_tag = kSyncBytes;
  bad_tag[1] = 0x02;
  // An Option tag is only 0 (absent) or 1 (present); 2 fails the same way an enumeration index
  // does.
  EXPECT_EQ(decode_err<ClientRuntimeSync>(bad_tag), DecodeError::unexpected_variant("Option", 1, 2));
}

TEST(HeartbeatRecords, TextFormHidesTheAdministratorCiphertext) {
  ClientRuntimeSync sync;
  sync.admin_password_ciphertext = "c2VjcmV0";
  const std::string text = to_text_form(sync);
  // The ciphertext must not appear anywhere in the text; the field is shown as "***" instead.
  EXPECT_EQ(text.find("c2VjcmV0"), std::string::npos);
  EXPECT_NE(text.find("admin_password_ciphertext: \"***\""), std::string::npos);
  EXPECT_EQ(to_text_form(ScreenSize{3, 4}), "ScreenSize { w: 3, h: 4 }");
}

}  // namespace
}  // namespace quorvanta::types::client_server
