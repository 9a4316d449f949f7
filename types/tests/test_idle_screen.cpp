/*
 * Pins the binary encoding, text form and JSON of the idle-screen configuration. A sample config
 * is matched byte for byte against kSampleBytes, and every shorter prefix of those bytes must fail
 * to decode. Copies of the bytes with one byte changed at a computed offset show that a bad
 * enumeration index or a wider integer form deep inside fails the whole config. Each enumeration
 * is probed one index past its last, and its JSON names are compared with enum_description for
 * every index.
 */
#include <gtest/gtest.h>

#include "golden_bytes.hpp"
#include "quorvanta/types/client_menu/idle_screen.hpp"
#include "quorvanta/types/json/write.hpp"
#include "quorvanta/types/text_form.hpp"

namespace quorvanta::types::client_menu {
namespace {

using test::decode_err;
using test::expect_golden;
using test::variant_error;

// The chosen values show several encodings: 300 and 500 need the 0xFB two-byte form, sort_order -1
// is zigzag 0x01, and None and Stretch are the last indexes of their enumerations (8 and 2).
IdleScreenConfig sample_config() {
  IdleScreenConfig c;
  c.enabled = true;
  c.items = {IdleScreenItem{"a", "b", "", "", 300, IdleTransition::None, 500, IdleObjectFit::Stretch, -1}};
  c.background_color = "#000";
  c.playback_order = IdlePlaybackOrder::Random;
  c.show_clock = true;
  c.mode = IdleScreenMode::Mix;
  c.gamer = IdleGamerConfig{.slide_duration_secs = 8,
                            .transition = IdleGamerTransition::CubeTurn3D,
                            .show_description = true,
                            .bg_blur_px = 12,
                            .bg_dim_percent = 40,
                            .show_title = true,
                            .poster_tilt = IdleGamerPosterTilt::Random,
                            .poster_tilt_deg = 5,
                            .backdrop_color = "",
                            .text_halo = true};
  c.mix_modes = {IdleScreenMode::Media, IdleScreenMode::Gamer};
  c.mix_interval_secs = 0;
  return c;
}

// The leading 0x01 on the colour line is still the item's sort_order, and 0x04 is the colour's
// length. In the gamer line the last byte, 0x02, is the count of mix_modes, followed by Media (1)
// and Gamer (2). Duration 300 = 0x012C is written FB 2C 01.
const Bytes kSampleBytes = {0x01,  // enabled
                                   // items: one; "a", "b", "", "", 300 s, None, 500 ms, Stretch, sort -1
                            0x01, 0x01, 0x61, 0x01, 0x62, 0x00, 0x00, 0xFB, 0x2C, 0x01, 0x08, 0xFB, 0xF4, 0x01, 0x02,
                            0x01, 0x04, 0x23, 0x30, 0x30, 0x30,  // background_color "#000"
                            0x01,                                // playback_order Random
                            0x00, 0x00,                          // no display name, empty colour
                            0x01, 0x00,                          // clock shown, empty colour
                            0x03,                                // mode Mix
                            // gamer: 8 s, CubeTurn3D, description, no metadata, Sequential, all items, blur 12, dim 40,
                            // title, frame None, tilt Random, 5 degrees, "", halo
                            0x08, 0x07, 0x01, 0x00, 0x00, 0x00, 0x0C, 0x28, 0x01, 0x00, 0x03, 0x05, 0x00, 0x01, 0x02,
                            0x01, 0x02,  // mix_modes [Media, Gamer]: one byte per mode
                            0x00};       // mix_interval_secs 0

// 29 = 1 (enabled) + 16 (item list) + 5 (colour) + 1 (order) + 4 (name and clock pairs) + 1 (mode)
// + 1 (slide duration), so this is the gamer transition byte.
constexpr std::size_t kGamerTransitionOffset = 29;

TEST(IdleScreen, GoldenBytes) {
  expect_golden(sample_config(), kSampleBytes);
  // Every truncation of the vector must fail rather than decode a shorter config.
  test::expect_every_prefix_fails<IdleScreenConfig>(kSampleBytes);
}

TEST(IdleScreen, EmptyItemsAndModes) {
  IdleScreenConfig c;
  const Bytes bytes = encode_to_bytes(c);
  // enabled, items, colour, order, name flag, name colour, clock flag, clock colour, mode,
  // 14 gamer fields, mix_modes, interval.
  EXPECT_EQ(bytes, Bytes(9 + 14 + 2, 0x00));
  EXPECT_TRUE(test::decode_ok<IdleScreenConfig>(bytes) == c);
}

TEST(IdleScreen, EnumerationIndexOnePastTheLastFails) {
  struct Case {
    DecodeError got;
    DecodeError want;
  };
  // Each case decodes the single byte one past the enumeration's last index. variant_error takes
  // the type name, the last valid index and the index found.
  const Case cases[] = {
      {decode_err<IdleScreenMode>({4}), variant_error("IdleScreenMode", 3, 4)},
      {decode_err<IdlePlaybackOrder>({2}), variant_error("IdlePlaybackOrder", 1, 2)},
      {decode_err<IdleTransition>({9}), variant_error("IdleTransition", 8, 9)},
      {decode_err<IdleObjectFit>({3}), variant_error("IdleObjectFit", 2, 3)},
      {decode_err<IdleGamerTransition>({11}), variant_error("IdleGamerTransition", 10, 11)},
      {decode_err<IdleGamerPosterFrame>({7}), variant_error("IdleGamerPosterFrame", 6, 7)},
      {decode_err<IdleGamerPosterTilt>({4}), variant_error("IdleGamerPosterTilt", 3, 4)},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.want.describe();

  // The last index of each decodes.
  EXPECT_EQ(test::decode_ok<IdleTransition>({8}), IdleTransition::None);
  EXPECT_EQ(test::decode_ok<IdleGamerTransition>({10}), IdleGamerTransition::CarouselTurn);
}

TEST(IdleScreen, FailureInsideFailsTheWholeConfig) {
  Bytes bad_transition = kSampleBytes;
  // Guards the offset arithmetic: if the layout shifts, the test stops here instead of editing the
  // wrong byte.
  ASSERT_EQ(bad_transition[kGamerTransitionOffset], 0x07);
  // 0x0B is 11, one past CarouselTurn at 10.
  bad_transition[kGamerTransitionOffset] = 0x0B;
  EXPECT_EQ(decode_err<IdleScreenConfig>(bad_transition), variant_error("IdleGamerTransition", 10, 11));

  Bytes bad_mode = kSampleBytes;
  bad_mode[bad_mode.size() - 2] = 0x04;  // the second mix mode
  EXPECT_EQ(decode_err<IdleScreenConfig>(bad_mode), variant_error("IdleScreenMode", 3, 4));

  // A u16 field refuses the 32-bit varint form.
  Bytes wide_duration = kSampleBytes;
  // Index 8 is the 0xFB marker of duration_secs; 0xFC asks for a four-byte value, which the u16
  // field refuses before reading its payload.
  wide_duration[8] = 0xFC;
  EXPECT_EQ(decode_err<IdleScreenConfig>(wide_duration),
            DecodeError::invalid_integer_type(IntegerType::U16, IntegerType::U32));
}

TEST(IdleScreen, TextFormUsesDeclaredNames) {
  EXPECT_EQ(to_text_form(sample_config().items[0]),
            R"(IdleScreenItem { id: "a", asset_id: "b", mime: "", checksum: "", duration_secs: 300, )"
            R"(transition: None, transition_duration_ms: 500, object_fit: Stretch, sort_order: -1 })");
  // A vector prints as a bracketed list of the declared enumerator names.
  EXPECT_EQ(to_text_form(sample_config().mix_modes), "[Media, Gamer]");
  EXPECT_EQ(to_text_form(IdleGamerPosterFrame::Polaroid), "Polaroid");
}

TEST(IdleScreen, RandomValuesRoundTrip) {
  // Random values of each listed type must encode and decode back to equal values.
  test::random_round_trips<IdleScreenConfig, IdleScreenItem, IdleGamerConfig>(12, 200);
}

// Written directly into the menu's JSON: keys in field order, enumerations by
// their declared names.
TEST(IdleScreen, JsonInFieldOrder) {
  EXPECT_EQ(to_json_text(sample_config()),
            R"({"enabled":true,"items":[{"id":"a","asset_id":"b","mime":"","checksum":"","duration_secs":300,)"
            R"("transition":"None","transition_duration_ms":500,"object_fit":"Stretch","sort_order":-1}],)"
            R"("background_color":"#000","playback_order":"Random","show_display_name":false,)"
            R"("display_name_color":"","show_clock":true,"clock_color":"","mode":"Mix","gamer":{)"
            R"("slide_duration_secs":8,"transition":"CubeTurn3D","show_description":true,"show_metadata":false,)"
            R"("playback_order":"Sequential","max_items":0,"bg_blur_px":12,"bg_dim_percent":40,"show_title":true,)"
            R"("poster_frame":"None","poster_tilt":"Random","poster_tilt_deg":5,"backdrop_color":"",)"
            R"("text_halo":true},"mix_modes":["Media","Gamer"],"mix_interval_secs":0})");
  // Empty vectors are written as [] rather than left out.
  const std::string empty = to_json_text(IdleScreenConfig{});
  EXPECT_NE(empty.find(R"("items":[],)"), std::string::npos);
  EXPECT_NE(empty.find(R"("mix_modes":[],)"), std::string::npos);
  EXPECT_EQ(to_json_text(IdleGamerPosterFrame::Polaroid), R"("Polaroid")");
  EXPECT_EQ(to_json_text(IdleTransition::CrossFade), R"("CrossFade")");
  EXPECT_EQ(to_json_text(IdleObjectFit::Contain), R"("Contain")");
}

// Assumes enumerators are numbered 0 to n-1 in the order of enum_description's names. Each index
// is cast to E and its JSON must be that name in quotes; a failure reports the type name and
// index.
template <class E>
void expect_json_names_are_declared_names() {
  constexpr auto d = enum_description<E>();
  for (std::size_t i = 0; i < d.names.size(); ++i) {
    EXPECT_EQ(to_json_text(static_cast<E>(i)), "\"" + std::string(d.names[i]) + "\"") << d.type_name << " " << i;
  }
}

// Unlike the menu's layout enumerations, every idle-screen enumeration is
// spelled in JSON exactly as declared ("CubeTurn3D", "None", ...).
TEST(IdleScreen, JsonNamesAreTheDeclaredNames) {
  expect_json_names_are_declared_names<IdleScreenMode>();
  expect_json_names_are_declared_names<IdlePlaybackOrder>();
  expect_json_names_are_declared_names<IdleTransition>();
  expect_json_names_are_declared_names<IdleObjectFit>();
  expect_json_names_are_declared_names<IdleGamerTransition>();
  expect_json_names_are_declared_names<IdleGamerPosterFrame>();
  expect_json_names_are_declared_names<IdleGamerPosterTilt>();
  EXPECT_EQ(to_json_text(IdleGamerTransition::CubeTurn3D), R"("CubeTurn3D")");
}

}  // namespace
}  // namespace quorvanta::types::client_menu
