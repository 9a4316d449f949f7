/*
 * Tests ClientMenuData, the record that bundles categories, announcements, events, background,
 * theme, layout, display settings, idle screen, ordering flag, time warning and QR config. The
 * binary tests start from the 61-byte all-zero encoding of a default menu and corrupt one byte at
 * a fixed offset. Each expected error therefore shows where a nested field lies and that a fault
 * at any depth fails the whole decode. The JSON tests fix the full key order of an empty menu, the
 * spelling of each enumeration variant, and the null written for ratings that are not finite. A
 * text-form test and a random round trip follow.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "quorvanta/types/client_menu/client_menu_data.hpp"
#include "quorvanta/types/codec.hpp"
#include "quorvanta/types/json/write.hpp"
#include "quorvanta/types/text_form.hpp"
#include "record_testing.hpp"

namespace quorvanta::types::client_menu {
namespace {

using test::decode_err;
using test::decode_ok;

// Sixty-one bytes: three empty lists and an absent announcement, an empty
// background, the theme, the fifteen layout bytes, the display mode and colour
// scheme, the idle screen with its poster settings, ordering, time warning, QR.
constexpr std::size_t kEmptyMenuSize = 61;
// The theme comes after the three lists, the announcement tag and the eight background bytes, at 4
// + 8 = 12.
constexpr std::size_t kThemeOffset = 12;
// The layout's fifteen bytes occupy 13 to 27, and the poster ratio is its fourth field, at 13 + 3.
constexpr std::size_t kPosterRatioOffset = 16;
// The idle screen starts at 30, after the display mode (28) and colour scheme (29). mode is its
// ninth field, so it sits at 38.
constexpr std::size_t kIdleModeOffset = 38;

TEST(ClientMenuDataBinary, EmptyMenuAndItsFaults) {
  // A default menu encodes as all zeros, which lets each case below change a single byte.
  EXPECT_EQ(encode_to_bytes(ClientMenuData{}), Bytes(kEmptyMenuSize, 0x00));
  EXPECT_EQ(decode_ok<ClientMenuData>(Bytes(kEmptyMenuSize, 0x00)), ClientMenuData{});

  struct Case {
    const char* name;
    std::size_t offset;
    std::uint8_t byte;
    DecodeError expected;
  };
  // Offset 1 is the announcement's option tag, where 2 is neither absent nor present. Offset 55 is
  // enable_ordering, just after the idle screen's 25 bytes (30 to 54).
  const Case cases[] = {
      {"theme 19", kThemeOffset, 19, DecodeError::unexpected_variant("OnlineTheme", 18, 19)},
      {"poster ratio 6", kPosterRatioOffset, 6, DecodeError::unexpected_variant("PosterRatio", 5, 6)},
      {"display mode 2", 28, 2, DecodeError::unexpected_variant("ClientDisplayMode", 1, 2)},
      {"colour scheme 2", 29, 2, DecodeError::unexpected_variant("DesktopColorScheme", 1, 2)},
      {"idle mode 4", kIdleModeOffset, 4, DecodeError::unexpected_variant("IdleScreenMode", 3, 4)},
      {"announcement tag 2", 1, 2, DecodeError::unexpected_variant("Option", 1, 2)},
      {"ordering flag 2", 55, 2, DecodeError::invalid_bool(2)},
  };
  for (const auto& c : cases) {
    Bytes bytes(kEmptyMenuSize, 0x00);
    bytes[c.offset] = c.byte;
    EXPECT_EQ(decode_err<ClientMenuData>(bytes), c.expected) << c.name;
  }
  // Without its last byte, the QR url's length, the menu fails to decode instead of defaulting
  // that field.
  EXPECT_EQ(decode_err<ClientMenuData>(Bytes(kEmptyMenuSize - 1, 0x00)), DecodeError::unexpected_end(1));

  // A fault deep inside a category's entry fails the whole menu.
  ClientMenuData menu;
  // sort_order -2 encodes as 0x03 and the single app as a count of 0x01, giving the eight-byte
  // head checked next.
  menu.categories = {MenuCategoryWithApps{"c", "C", "", -2, {MenuApp{}}}};
  Bytes with_app = encode_to_bytes(menu);
  const Bytes category_head{0x01, 0x01, 0x63, 0x01, 0x43, 0x00, 0x03, 0x01};
  // ASSERT stops the test here if the head differs, since the offset written next depends on it.
  ASSERT_TRUE(std::equal(category_head.begin(), category_head.end(), with_app.begin()));
  // Inside the embedded app, app_kind is at offset 10, as in the MenuApp tests.
  with_app[category_head.size() + 10] = 5;  // app_kind of the entry
  EXPECT_EQ(decode_err<ClientMenuData>(with_app), DecodeError::unexpected_variant("MenuAppKind", 4, 5));

  menu = ClientMenuData{};
  menu.announcements = {ClientMenuAnnouncement{}};
  Bytes with_card = encode_to_bytes(menu);
  with_card[3 + 6] = 4;  // the card starts after two empty fields and the count; its category is its 7th field
  EXPECT_EQ(decode_err<ClientMenuData>(with_card), DecodeError::unexpected_variant("AnnouncementCategory", 3, 4));
}

TEST(ClientMenuDataJson, EmptyMenuWritesEveryKeyInOrder) {
  // Keys follow field order and absent options are null. Menu and layout enumerations use lower
  // snake case, while theme, display, idle and gamer enumerations keep declared names. Each
  // default shows variant index 0.
  const std::string expected =
      R"({"categories":[],"announcement":null,"announcements":[],"events":[],)"
      R"("background":{"bg_type":"","bg_value":"","media_asset_id":null,"media_mime":null,"media_checksum":null,)"
      R"("overlay_opacity":0,"blur":0,"card_opacity":0},"theme":"NeonArena",)"
      R"("layout":{"page_layout_preset":"split_classic","content_presentation":"poster_first",)"
      R"("cards_flow_mode":"scroll","poster_ratio":"ratio9x16","card_density":"large","hover_effect":"scale_glow",)"
      R"("hero_enabled":false,"hero_carousel_enabled":false,"hero_carousel_interval_sec":0,)"
      R"("hero_animation_enabled":false,"hero_animation_type":"none","show_all_rail":false,)"
      R"("show_pinned_apps_section":false,"side_menu_order":[],"show_logout_button":false},)"
      R"("display_mode":"Game","desktop_color_scheme":"Dark",)"
      R"("idle_screen":{"enabled":false,"items":[],"background_color":"","playback_order":"Sequential",)"
      R"("show_display_name":false,"display_name_color":"","show_clock":false,"clock_color":"","mode":"Standard",)"
      R"("gamer":{"slide_duration_secs":0,"transition":"CinematicFade","show_description":false,)"
      R"("show_metadata":false,"playback_order":"Sequential","max_items":0,"bg_blur_px":0,"bg_dim_percent":0,)"
      R"("show_title":false,"poster_frame":"None","poster_tilt":"Straight","poster_tilt_deg":0,)"
      R"("backdrop_color":"","text_halo":false},"mix_modes":[],"mix_interval_secs":0},)"
      R"("enable_ordering":false,"time_warning":{"enabled":false,"minutes":0,"sound":""},)"
      R"("persistent_qr":{"enabled":false,"url":""}})";
  EXPECT_EQ(to_json_text(ClientMenuData{}), expected);
}

TEST(ClientMenuDataJson, EntriesCardsAndTwoSpellings) {
  MenuApp app;
  app.id = "a1";
  app.name = "Doom";
  app.sort_order = -1;
  app.pinned = true;
  app.app_kind = MenuAppKind::App;
  app.icon_asset_id = "i";
  app.store_platform = "gog";
  app.game_genres = {"fps", "x"};
  app.game_rating = 4.5;
  app.game_release_year = 2020;
  EXPECT_EQ(to_json_text(app),
            R"({"id":"a1","name":"Doom","description":"","exe_path":"","icon":"","category_id":"","sort_order":-1,)"
            R"("pinned":true,"visible":false,"is_launcher":false,"app_kind":"app","icon_asset_id":"i",)"
            R"("icon_asset_mime":null,"icon_asset_checksum":null,"poster_asset_id":null,"poster_asset_mime":null,)"
            R"("poster_asset_checksum":null,"hero_eligible":false,"hero_priority":0,"store_platform":"gog",)"
            R"("store_app_id":null,"launch_uri":null,"store_url":null,"windows_path":null,"linux_path":null,)"
            R"("macos_path":null,"game_license_provider_key":null,"cloud_game_id":null,"game_genres":["fps","x"],)"
            R"("game_rating":4.5,"game_release_year":2020,"game_description":null,"cover_asset_id":null,)"
            R"("cover_asset_mime":null,"cover_asset_checksum":null,"metadata_state":null})");

  // NaN and infinity have no JSON number form, so game_rating is written as null for both.
  for (const double rating : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
    app.game_rating = rating;
    EXPECT_NE(to_json_text(app).find(R"("game_rating":null,)"), std::string::npos);
  }

  // The absent link is written as null, and type and category use lower-case names.
  ClientMenuAnnouncement card{"c",  "n", "T", "x", std::nullopt, AnnouncementType::Text, AnnouncementCategory::Ad,
                              true, 2,   3,   4};
  EXPECT_EQ(to_json_text(card),
            R"({"id":"c","name":"n","title":"T","text":"x","link":null,"type":"text","category":"ad",)"
            R"("active":true,"sort_order":2,"impression_count":3,"click_count":4})");
  ClientMenuEvent event{"e", "n", "T", "x", "l", false, 0, {MenuEventField{"email", "E-mail", true}}, 0, 0};
  EXPECT_EQ(to_json_text(event),
            R"({"id":"e","name":"n","title":"T","text":"x","link":"l","active":false,"sort_order":0,)"
            R"("form_fields":[{"id":"email","label":"E-mail","required":true}],"impression_count":0,"click_count":0})");

  ClientMenuData menu;
  menu.categories = {MenuCategoryWithApps{"c", "Games", "i", -3, {}}};
  menu.theme = OnlineTheme::MidnightSilver;
  menu.layout.side_menu_order = {SideMenuSection::QuickLaunch, SideMenuSection::Links};
  menu.idle_screen.mode = IdleScreenMode::Mix;
  menu.idle_screen.mix_modes = {IdleScreenMode::Media, IdleScreenMode::Gamer};
  const std::string text = to_json_text(menu);
  // Each fragment carries its neighbouring punctuation, so a match also pins what comes before or
  // after the key.
  for (const char* part :
       {R"({"categories":[{"id":"c","name":"Games","icon":"i","sort_order":-3,"apps":[]}],)",
        R"("theme":"MidnightSilver",)", R"("page_layout_preset":"split_classic",)",
        R"("side_menu_order":["quick_launch","links"],)", R"("mode":"Mix",)", R"("mix_modes":["Media","Gamer"],)"}) {
    EXPECT_NE(text.find(part), std::string::npos) << part << " in " << text;
  }
}

// Every variant of every enumeration of the menu and its layout, in index order.
template <class E>
std::vector<std::string> json_spellings() {
  std::vector<std::string> out;
  // Casts every index from 0 to enum_count minus one, so this covers exactly the declared variants
  // in order.
  for (std::size_t i = 0; i < enum_count<E>(); ++i) out.push_back(to_json_text(static_cast<E>(i)));
  return out;
}

TEST(ClientMenuDataJson, EnumerationSpellings) {
  using V = std::vector<std::string>;
  EXPECT_EQ(json_spellings<MenuAppKind>(), (V{R"("game")", R"("browser")", R"("link")", R"("file")", R"("app")"}));
  EXPECT_EQ(json_spellings<CardDensity>(), (V{R"("large")", R"("medium")", R"("compact")"}));
  EXPECT_EQ(json_spellings<HoverEffect>(), (V{R"("scale_glow")", R"("static")"}));
  EXPECT_EQ(json_spellings<HeroAnimationType>(),
            (V{R"("none")", R"("fade")", R"("slide_left")", R"("slide_right")", R"("slide_up")", R"("slide_down")"}));
  EXPECT_EQ(json_spellings<PageLayoutPreset>(),
            (V{R"("split_classic")", R"("hero_wide_top")", R"("catalog_wide_bottom")", R"("compact_focus")"}));
  EXPECT_EQ(json_spellings<ContentPresentation>(), (V{R"("poster_first")", R"("icon_only")"}));
  EXPECT_EQ(json_spellings<CardsFlowMode>(), (V{R"("scroll")", R"("wrap")"}));
  EXPECT_EQ(json_spellings<PosterRatio>(), (V{R"("ratio9x16")", R"("ratio2x3")", R"("ratio16x9")", R"("ratio4x3")",
                                              R"("ratio3x2")", R"("ratio3x4")"}));
  EXPECT_EQ(json_spellings<SideMenuSection>(),
            (V{R"("quick_launch")", R"("announcements")", R"("events")", R"("links")"}));
  EXPECT_EQ(json_spellings<AnnouncementType>(), (V{R"("announcement")", R"("event")", R"("text")"}));
  EXPECT_EQ(json_spellings<AnnouncementCategory>(), (V{R"("link")", R"("game")", R"("announcement")", R"("ad")"}));
  // These keep their declared names.
  EXPECT_EQ(json_spellings<IdleScreenMode>(), (V{R"("Standard")", R"("Media")", R"("Gamer")", R"("Mix")"}));
  // OnlineTheme, IdleTransition and IdleGamerPosterFrame are checked at one index each.
  EXPECT_EQ(json_spellings<OnlineTheme>()[9], R"("HoloDeck")");
  EXPECT_EQ(json_spellings<ClientDisplayMode>(), (V{R"("Game")", R"("Desktop")"}));
  EXPECT_EQ(json_spellings<DesktopColorScheme>(), (V{R"("Dark")", R"("Light")"}));
  // Here "None" keeps its capital, unlike HeroAnimationType's lower-case "none".
  EXPECT_EQ(json_spellings<IdleTransition>()[8], R"("None")");
  EXPECT_EQ(json_spellings<IdleGamerPosterFrame>()[0], R"("None")");
}

TEST(ClientMenuDataTextForm, DeclaredNames) {
  ClientMenuData menu;
  menu.theme = OnlineTheme::HoloDeck;
  const std::string text = to_text_form(menu);
  // Matching at position 0 checks a prefix, and the failure message prints the whole text.
  EXPECT_EQ(text.rfind("ClientMenuData { categories: [], announcement: None, announcements: [], events: [], ", 0), 0U)
      << text;
  // The nested layout prints with declared enumeration names, unlike its lower snake case JSON.
  EXPECT_NE(text.find("theme: HoloDeck, layout: OnlineLayoutConfig { page_layout_preset: SplitClassic"),
            std::string::npos)
      << text;
}

TEST(ClientMenuDataProperty, RandomRoundTrips) {
  // Whole random menus exercise every nested record in one decode.
  test::random_round_trips<ClientMenuData>(0x3E7U, 150);
}

}  // namespace
}  // namespace quorvanta::types::client_menu
