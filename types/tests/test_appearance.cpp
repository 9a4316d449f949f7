/*
 * Fixes the binary, JSON and text forms of the menu appearance records: the background, the theme
 * and display enumerations, categories, and the time-warning and QR configs. Enumerations encode
 * as a one-byte index. Decoding an index one past the last fails with an error naming the type,
 * the last valid index and the byte read. JSON writes every key in declaration order with absent
 * options as null, while the text form writes them as None.
 */
#include <gtest/gtest.h>

#include "quorvanta/types/client_menu/appearance.hpp"
#include "quorvanta/types/codec.hpp"
#include "quorvanta/types/json/write.hpp"
#include "quorvanta/types/text_form.hpp"

namespace quorvanta::types::client_menu {
namespace {

TEST(AppearanceRecords, BackgroundForms) {
  const ClientBackground background{"solid", "", std::nullopt, std::nullopt, std::nullopt, 255, 0, 100};
  // Each of the three absent options is one 0x00 tag. The opacity, blur and card-opacity numbers
  // follow at one byte each.
  EXPECT_EQ(encode_to_bytes(background),
            (Bytes{0x05, 's', 'o', 'l', 'i', 'd', 0x00, 0x00, 0x00, 0x00, 0xFF, 0x00, 0x64}));
  EXPECT_EQ(to_json_text(background),
            R"({"bg_type":"solid","bg_value":"","media_asset_id":null,"media_mime":null,"media_checksum":null,)"
            R"("overlay_opacity":255,"blur":0,"card_opacity":100})");
  EXPECT_EQ(to_text_form(background),
            R"(ClientBackground { bg_type: "solid", bg_value: "", media_asset_id: None, media_mime: None, )"
            R"(media_checksum: None, overlay_opacity: 255, blur: 0, card_opacity: 100 })");
}

TEST(AppearanceRecords, Enumerations) {
  EXPECT_EQ(to_json_text(OnlineTheme::HoloDeck), R"("HoloDeck")");
  EXPECT_EQ(to_json_text(OnlineTheme::Eclipse), R"("Eclipse")");
  // Eclipse has index 18 (0x12) and is the last OnlineTheme variant, so 0x13 is the first byte the
  // decoder rejects.
  EXPECT_EQ(encode_to_bytes(OnlineTheme::Eclipse), (Bytes{0x12}));
  auto theme = decode_from_bytes<OnlineTheme>(Bytes{0x13});
  ASSERT_FALSE(theme);
  EXPECT_EQ(theme.error(), DecodeError::unexpected_variant("OnlineTheme", 18, 19));
  // ClientDisplayMode and DesktopColorScheme each have two variants, so byte 2 is already past the
  // end.
  auto mode = decode_from_bytes<ClientDisplayMode>(Bytes{0x02});
  ASSERT_FALSE(mode);
  EXPECT_EQ(mode.error(), DecodeError::unexpected_variant("ClientDisplayMode", 1, 2));
  auto scheme = decode_from_bytes<DesktopColorScheme>(Bytes{0x02});
  ASSERT_FALSE(scheme);
  EXPECT_EQ(scheme.error(), DecodeError::unexpected_variant("DesktopColorScheme", 1, 2));
  EXPECT_EQ(to_json_text(ClientDisplayMode::Desktop), R"("Desktop")");
  EXPECT_EQ(to_json_text(DesktopColorScheme::Light), R"("Light")");
}

TEST(AppearanceRecords, Categories) {
  const MenuCategoryWithApps category{"c1", "Games", "gamepad", -2, {}};
  // sort_order -2 is zigzagged to 0x03, and the empty app list adds a final zero count.
  EXPECT_EQ(encode_to_bytes(category),
            (Bytes{0x02, 'c', '1', 0x05, 'G', 'a', 'm', 'e', 's', 0x07, 'g', 'a', 'm', 'e', 'p', 'a', 'd', 0x03, 0x00}));
  EXPECT_EQ(to_json_text(category), R"({"id":"c1","name":"Games","icon":"gamepad","sort_order":-2,"apps":[]})");
  MenuCategoryWithApps with_app = category;
  // emplace_back adds a default app and only its kind is changed. JSON spells that kind in lower
  // case.
  with_app.apps.emplace_back().app_kind = MenuAppKind::Browser;
  EXPECT_NE(to_json_text(with_app).find(R"("app_kind":"browser")"), std::string::npos);
}

TEST(AppearanceRecords, WarningAndQr) {
  EXPECT_EQ(to_json_text(TimeWarningConfig{true, 5, "sounds/warn.mp3"}),
            R"({"enabled":true,"minutes":5,"sound":"sounds/warn.mp3"})");
  // 300 minutes needs the FB marker and two bytes, and the empty sound is a single zero length.
  EXPECT_EQ(encode_to_bytes(TimeWarningConfig{true, 300, ""}), (Bytes{0x01, 0xFB, 0x2C, 0x01, 0x00}));
  // The quotes in the URL are escaped with backslashes, while & and ? pass through unchanged.
  EXPECT_EQ(to_json_text(PersistentQrConfig{false, "https://x/y?a=1&b=\"2\""}),
            R"({"enabled":false,"url":"https://x/y?a=1&b=\"2\""})");
}

}  // namespace
}  // namespace quorvanta::types::client_menu
