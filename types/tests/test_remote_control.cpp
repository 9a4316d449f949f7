/*
 * Tests the byte encoding, refused inputs and text form of remote-management control messages,
 * clipboard sync and stream presets. A control value is a session id varint, then the message tag,
 * then the variant's payload. The golden cases are both encoded and decoded, and each refused
 * input is checked against its exact DecodeError.
 */
#include <gtest/gtest.h>

#include "quorvanta/types/codec.hpp"
#include "quorvanta/types/remote_management/remote_control.hpp"
#include "quorvanta/types/text_form.hpp"
#include "record_testing.hpp"

namespace quorvanta::types::remote_management {
namespace {

using test::decode_err;
using test::decode_ok;
using Msg = RemoteControlMessage;

TEST(RemoteControlGolden, ByteForms) {
  struct Case {
    const char* name;
    RemoteMgmtControl value;
    Bytes bytes;
  };
  // Ping is tag 0x10. PointerMove is tag 9 with two four-byte little-endian floats, where 0.5F =
  // 0x3F000000. The wheel values 1 and -1 zigzag to 2 and 1. 70000 = 0x11170 takes the 0xFC
  // four-byte form: 70 11 01 00.
  const Case cases[] = {
      {"ping for session 300", {300, Msg{Msg::Ping{}}}, {0xFB, 0x2C, 0x01, 0x10}},
      {"pointer move",
       {1, Msg{Msg::PointerMove{0.5F, 1.0F}}},
       {0x01, 0x09, 0x00, 0x00, 0x00, 0x3F, 0x00, 0x00, 0x80, 0x3F}},
      {"wheel uses zigzag", {1, Msg{Msg::PointerWheel{1, -1}}}, {0x01, 0x0B, 0x02, 0x01}},
      {"max fps 300", {1, Msg{Msg::SetMaxFps{300}}}, {0x01, 0x03, 0xFB, 0x2C, 0x01}},
      {"mode", {0, Msg{Msg::SetMode{RemoteMode::Thumbnail}}}, {0x00, 0x00, 0x02}},
      {"quality", {0, Msg{Msg::SetQuality{RemoteQuality::P4K}}}, {0x00, 0x01, 0x05}},
      {"bitrate", {0, Msg{Msg::SetBitrateKbps{70000}}}, {0x00, 0x04, 0xFC, 0x70, 0x11, 0x01, 0x00}},
      {"clipboard", {0, Msg{Msg::SetClipboard{"hi"}}}, {0x00, 0x08, 0x02, 0x68, 0x69}},
      {"button", {0, Msg{Msg::PointerButton{RemoteMouseButton::Middle, true}}}, {0x00, 0x0A, 0x02, 0x01}},
      {"key", {0, Msg{Msg::Key{"Enter", false}}}, {0x00, 0x0C, 0x05, 0x45, 0x6E, 0x74, 0x65, 0x72, 0x00}},
      {"start recording", {0, Msg{Msg::StartRecording{}}}, {0x00, 0x0D}},
      {"stop session", {0, Msg{Msg::StopSession{}}}, {0x00, 0x0F}},
      {"keyframe", {0, Msg{Msg::RequestKeyframe{}}}, {0x00, 0x11}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encode_to_bytes(c.value), c.bytes) << c.name;
    EXPECT_EQ(decode_ok<RemoteMgmtControl>(c.bytes), c.value) << c.name;
  }

  // This is the session id 2, then "ab" with its length 2.
  EXPECT_EQ(encode_to_bytes(RemoteClipboardSync{2, "ab"}), (Bytes{0x02, 0x02, 0x61, 0x62}));

  // Mode byte, quality byte, one byte, max_fps varint, bitrate varint, three bytes.
  const RemoteStreamPreset preset{RemoteMode::FullControl, RemoteQuality::P1080, true, 300, 5000, false, true, false};
  // FullControl is 1 and P1080 is 3. 300 is FB 2C 01 and 5000 = 0x1388 is FB 88 13.
  const Bytes preset_bytes{0x01, 0x03, 0x01, 0xFB, 0x2C, 0x01, 0xFB, 0x88, 0x13, 0x00, 0x01, 0x00};
  EXPECT_EQ(encode_to_bytes(preset), preset_bytes);
  auto decoded = decode_from_bytes<RemoteStreamPreset>(preset_bytes);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->value, preset);
  // consumed equal to the buffer size shows that the preset used every byte, with nothing left
  // over.
  EXPECT_EQ(decoded->consumed, preset_bytes.size());
}

TEST(RemoteControlRead, RefusedInputs) {
  struct Case {
    const char* name;
    Bytes bytes;
    DecodeError expected;
  };
  // The fps case is refused because of the 0xFC width marker, even though the value is 0. A u16
  // field accepts nothing wider than the 0xFB form. A value cut short reports the count of bytes
  // still missing.
  const Case cases[] = {
      {"message tag 18", {0x00, 0x12}, DecodeError::unexpected_variant("RemoteControlMessage", 17, 18)},
      {"mode 3", {0x00, 0x00, 0x03}, DecodeError::unexpected_variant("RemoteMode", 2, 3)},
      {"quality 6", {0x00, 0x01, 0x06}, DecodeError::unexpected_variant("RemoteQuality", 5, 6)},
      {"button 3", {0x00, 0x0A, 0x03, 0x00}, DecodeError::unexpected_variant("RemoteMouseButton", 2, 3)},
      {"bool 2", {0x00, 0x02, 0x02}, DecodeError::invalid_bool(2)},
      {"fps wider than 16 bits",
       {0x00, 0x03, 0xFC, 0, 0, 0, 0},
       DecodeError::invalid_integer_type(IntegerType::U16, IntegerType::U32)},
      {"pointer move cut", {0x00, 0x09, 0x00, 0x00, 0x00, 0x3F, 0x00}, DecodeError::unexpected_end(3)},
      {"no message", {0x05}, DecodeError::unexpected_end(1)},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_err<RemoteMgmtControl>(c.bytes), c.expected) << c.name;
  EXPECT_EQ(decode_err<RemoteStreamPreset>({0x00, 0x06}), DecodeError::unexpected_variant("RemoteQuality", 5, 6));
}

// One-field variants print as Name(value), variants with named fields use braces, and unit
// variants print their bare name.
TEST(RemoteControlTextForm, VariantsPrintTheirShape) {
  struct Case {
    Msg msg;
    std::string_view text;
  };
  const Case cases[] = {
      {Msg{Msg::SetMode{RemoteMode::FullControl}}, "SetMode(FullControl)"},
      {Msg{Msg::SetQuality{RemoteQuality::P2K}}, "SetQuality(P2K)"},
      {Msg{Msg::SetClipboard{"x"}}, R"(SetClipboard("x"))"},
      {Msg{Msg::PointerMove{0.5F, 1.0F}}, "PointerMove { x_norm: 0.5, y_norm: 1.0 }"},
      {Msg{Msg::Key{"a", true}}, R"(Key { key: "a", down: true })"},
      {Msg{Msg::Ping{}}, "Ping"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_text_form(c.msg), c.text);
  EXPECT_EQ(to_text_form(RemoteMgmtControl{7, Msg{Msg::StopSession{}}}),
            "RemoteMgmtControl { session_id: 7, msg: StopSession }");
}

TEST(RemoteControlProperty, RandomRoundTrips) {
  // The fixed seed makes the 500 random values repeatable.
  test::random_round_trips<RemoteMgmtControl, RemoteClipboardSync, RemoteStreamPreset>(0x5E55, 500);
}

}  // namespace
}  // namespace quorvanta::types::remote_management
