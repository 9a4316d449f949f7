/*
 * Fixes the binary form of the online layout config, menu apps, announcement cards, events and
 * event submissions, and checks that decoding rejects bad input. Rejected input includes
 * out-of-range enumeration bytes, bad booleans, bad option tags and truncated records. Most fault
 * tests start from a default record, which encodes as one zero byte per field, and change one byte
 * at a known offset so that exactly one field is wrong. The file also pins the JSON names of the
 * enumerations and the declared names used by the text form, then round-trips random values of
 * each record.
 */
#include <gtest/gtest.h>

#include "quorvanta/types/client_menu/layout.hpp"
#include "quorvanta/types/client_menu/menu.hpp"
#include "quorvanta/types/codec.hpp"
#include "quorvanta/types/text_form.hpp"
#include "record_testing.hpp"

namespace quorvanta::types::client_menu {
namespace {

using test::decode_err;
using test::decode_ok;

// Every field differs from its default. The interval is 251, the smallest value that needs the
// marker form, and the side menu has two sections.
OnlineLayoutConfig sample_layout() {
  OnlineLayoutConfig layout;
  layout.page_layout_preset = PageLayoutPreset::CompactFocus;
  layout.content_presentation = ContentPresentation::IconOnly;
  layout.cards_flow_mode = CardsFlowMode::Wrap;
  layout.poster_ratio = PosterRatio::Ratio3x4;
  layout.card_density = CardDensity::Compact;
  layout.hover_effect = HoverEffect::Static;
  layout.hero_enabled = true;
  layout.hero_carousel_enabled = true;
  layout.hero_carousel_interval_sec = 251;
  layout.hero_animation_enabled = false;
  layout.hero_animation_type = HeroAnimationType::SlideDown;
  layout.show_all_rail = true;
  layout.show_pinned_apps_section = false;
  layout.side_menu_order = {SideMenuSection::QuickLaunch, SideMenuSection::Links};
  layout.show_logout_button = true;
  return layout;
}

TEST(LayoutGolden, ByteForms) {
  struct Case {
    const char* name;
    OnlineLayoutConfig value;
    Bytes bytes;
  };
  // 250 is the largest interval that still fits one byte; it sits just below sample_layout's 251.
  OnlineLayoutConfig short_interval;
  short_interval.hero_carousel_interval_sec = 250;
  const Case cases[] = {
      // Interval below 251 and no sections: fifteen bytes, one per field.
      {"defaults", OnlineLayoutConfig{}, Bytes(15, 0x00)},
      {"interval 250 takes one byte",
       short_interval,
       {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFA, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
      // Interval 251 takes the marker and two bytes; quick launch then links is 02 00 03.
      {"every field set",
       sample_layout(),
       {0x03, 0x01, 0x01, 0x05, 0x02, 0x01, 0x01, 0x01, 0xFB, 0xFB, 0x00, 0x00, 0x05, 0x01, 0x00, 0x02, 0x00, 0x03,
        0x01}},
  };
  // Each case is checked both ways: encoding must give the exact bytes, and decoding those bytes
  // must return the value.
  for (const auto& c : cases) {
    EXPECT_EQ(encode_to_bytes(c.value), c.bytes) << c.name;
    EXPECT_EQ(decode_ok<OnlineLayoutConfig>(c.bytes), c.value) << c.name;
  }
}

TEST(LayoutRead, EnumerationIndexPastTheLastFails) {
  struct Case {
    std::size_t offset;  // which byte of the default record to change
    std::uint8_t byte;
    DecodeError expected;
  };
  // Each byte is one past the last valid index of the field at that offset. Offset 6 is
  // hero_enabled, where 2 is an invalid bool. Offsets 7 to 9 are skipped, and the animation type
  // sits at 10.
  const Case cases[] = {
      {0, 4, DecodeError::unexpected_variant("PageLayoutPreset", 3, 4)},
      {1, 2, DecodeError::unexpected_variant("ContentPresentation", 1, 2)},
      {2, 2, DecodeError::unexpected_variant("CardsFlowMode", 1, 2)},
      {3, 6, DecodeError::unexpected_variant("PosterRatio", 5, 6)},
      {4, 3, DecodeError::unexpected_variant("CardDensity", 2, 3)},
      {5, 2, DecodeError::unexpected_variant("HoverEffect", 1, 2)},
      {6, 2, DecodeError::invalid_bool(2)},
      {10, 6, DecodeError::unexpected_variant("HeroAnimationType", 5, 6)},
  };
  for (const auto& c : cases) {
    // A fresh zeroed record for each case keeps every other field valid.
    Bytes bytes(15, 0x00);
    bytes[c.offset] = c.byte;
    EXPECT_EQ(decode_err<OnlineLayoutConfig>(bytes), c.expected) << c.offset;
  }
  // Offset 13 is the side-menu count. Setting it to 1 and inserting byte 4 after it adds one
  // section with index 4, past the last (links, index 3). The logout flag moves to offset 15.
  Bytes with_bad_section(15, 0x00);
  with_bad_section[13] = 1;
  with_bad_section.insert(with_bad_section.begin() + 14, 4);
  EXPECT_EQ(decode_err<OnlineLayoutConfig>(with_bad_section), DecodeError::unexpected_variant("SideMenuSection", 3, 4));
  // Without the last byte, decoding must fail as an unexpected end rather than give the final
  // field a default value.
  EXPECT_EQ(decode_err<OnlineLayoutConfig>(Bytes(14, 0x00)), DecodeError::unexpected_end(1));
}

// The fields chosen cover a negative number, a present option, a list, a double and a year above
// 250.
MenuApp sample_app() {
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
  return app;
}

TEST(MenuGolden, ByteForms) {
  // Every text empty, every option absent, every list empty: one zero byte per field.
  EXPECT_EQ(encode_to_bytes(MenuApp{}), Bytes(36, 0x00));
  EXPECT_EQ(decode_ok<MenuApp>(Bytes(36, 0x00)), MenuApp{});

  // A present option is a 0x01 tag before its value. game_rating is an eight-byte double, low byte
  // first, after its tag. 2020 is written as FB C8 0F.
  const Bytes app_bytes{
      0x02, 0x61, 0x31,                                      // id "a1"
      0x04, 0x44, 0x6F, 0x6F, 0x6D,                          // name "Doom"
      0x00, 0x00, 0x00, 0x00,                                // description, exe_path, icon, category_id
      0x01,                                                  // sort_order -1
      0x01, 0x00, 0x00,                                      // pinned, visible, is_launcher
      0x04,                                                  // app_kind App
      0x01, 0x01, 0x69,                                      // icon_asset_id "i"
      0x00, 0x00, 0x00, 0x00, 0x00,                          // icon mime and checksum, poster id, mime, checksum
      0x00, 0x00,                                            // hero_eligible, hero_priority
      0x03, 0x67, 0x6F, 0x67,                                // store_platform "gog"
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,        // store_app_id .. cloud_game_id
      0x02, 0x03, 0x66, 0x70, 0x73, 0x01, 0x78,              // game_genres ["fps", "x"]
      0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x12, 0x40,  // game_rating 4.5
      0x01, 0xFB, 0xC8, 0x0F,                                // game_release_year 2020
      0x00, 0x00, 0x00, 0x00, 0x00,                          // description, cover x3, metadata_state
  };
  EXPECT_EQ(encode_to_bytes(sample_app()), app_bytes);
  EXPECT_EQ(decode_ok<MenuApp>(app_bytes), sample_app());

  ClientMenuAnnouncement card;
  card.id = "c";
  card.type = AnnouncementType::Text;
  card.category = AnnouncementCategory::Ad;
  card.active = true;
  card.impression_count = -2;
  card.click_count = 300;
  // The type is index 2 and the category index 3. impression_count -2 becomes 0x03. click_count is
  // signed, so 300 is zigzagged to 600 and written FB 58 02.
  const Bytes card_bytes{0x01, 0x63, 0x00, 0x00, 0x00, 0x00, 0x02, 0x03, 0x01, 0x00, 0x03, 0xFB, 0x58, 0x02};
  EXPECT_EQ(encode_to_bytes(card), card_bytes);
  EXPECT_EQ(decode_ok<ClientMenuAnnouncement>(card_bytes), card);

  ClientMenuEvent event;
  event.id = "e";
  event.link = "l";
  event.form_fields = {MenuEventField{"email", "E", true}};
  // The link is written with a 0x01 presence tag, then its length and byte. The one form field is
  // three parts: id, label and the required flag 0x01.
  const Bytes event_bytes{0x01, 0x65, 0x00, 0x00, 0x00, 0x01, 0x01, 0x6C, 0x00, 0x00, 0x01,
                          0x05, 0x65, 0x6D, 0x61, 0x69, 0x6C, 0x01, 0x45, 0x01, 0x00, 0x00};
  EXPECT_EQ(encode_to_bytes(event), event_bytes);
  EXPECT_EQ(decode_ok<ClientMenuEvent>(event_bytes), event);

  NewMenuEventSubmission submission;
  submission.event_id = "e";
  submission.submitted_fields = {MenuEventSubmissionField{"f", "L", "v"}};
  submission.phone = "5";
  // Each submitted field is three strings. The optional full name, phone and email follow, and
  // only the phone is present, with its tag.
  const Bytes submission_bytes{0x01, 0x65, 0x01, 0x01, 0x66, 0x01, 0x4C, 0x01, 0x76, 0x00, 0x01, 0x01, 0x35, 0x00};
  EXPECT_EQ(encode_to_bytes(submission), submission_bytes);
  EXPECT_EQ(decode_ok<NewMenuEventSubmission>(submission_bytes), submission);
}

TEST(MenuRead, EnumerationRangesAndFieldFaults) {
  Bytes app(36, 0x00);
  // Offset 10 is app_kind: it comes after the six strings, sort_order and the three flags.
  app[10] = 5;
  EXPECT_EQ(decode_err<MenuApp>(app), DecodeError::unexpected_variant("MenuAppKind", 4, 5));
  EXPECT_EQ(decode_err<IdleScreenMode>({0x04}), DecodeError::unexpected_variant("IdleScreenMode", 3, 4));
  EXPECT_EQ(decode_err<AnnouncementType>({0x03}), DecodeError::unexpected_variant("AnnouncementType", 2, 3));

  // Offset 6 is the category. The id, name, title, text, absent link and type come before it at
  // one byte each.
  const Bytes card_with_bad_category{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00};
  EXPECT_EQ(decode_err<ClientMenuAnnouncement>(card_with_bad_category),
            DecodeError::unexpected_variant("AnnouncementCategory", 3, 4));
  // Offset 7 is the form-field count, set to one. The field's empty id and label take offsets 8
  // and 9, so its required flag is at 10.
  const Bytes event_with_bad_required{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x02, 0x00, 0x00};
  EXPECT_EQ(decode_err<ClientMenuEvent>(event_with_bad_required), DecodeError::invalid_bool(2));
  Bytes app_with_bad_option(36, 0x00);
  app_with_bad_option[29] = 2;  // game_rating tag
  EXPECT_EQ(decode_err<MenuApp>(app_with_bad_option), DecodeError::unexpected_variant("Option", 1, 2));
  // 35 bytes lack the final metadata_state tag.
  EXPECT_EQ(decode_err<MenuApp>(Bytes(35, 0x00)), DecodeError::unexpected_end(1));
}

TEST(MenuJsonNames, LowerCaseForMenuAndLayoutDeclaredForIdleModes) {
  struct Case {
    std::string_view got;
    std::string_view want;
  };
  // Menu and layout enumerations use lower snake case, with digits joined to the preceding word as
  // in ratio9x16.
  const Case cases[] = {
      {enum_json_name(MenuAppKind::Game), "game"},
      {enum_json_name(MenuAppKind::App), "app"},
      {enum_json_name(CardDensity::Medium), "medium"},
      {enum_json_name(HoverEffect::ScaleGlow), "scale_glow"},
      {enum_json_name(HeroAnimationType::None), "none"},
      {enum_json_name(HeroAnimationType::SlideRight), "slide_right"},
      {enum_json_name(PageLayoutPreset::SplitClassic), "split_classic"},
      {enum_json_name(PageLayoutPreset::CatalogWideBottom), "catalog_wide_bottom"},
      {enum_json_name(ContentPresentation::PosterFirst), "poster_first"},
      {enum_json_name(ContentPresentation::IconOnly), "icon_only"},
      {enum_json_name(CardsFlowMode::Wrap), "wrap"},
      {enum_json_name(PosterRatio::Ratio9x16), "ratio9x16"},
      {enum_json_name(PosterRatio::Ratio3x2), "ratio3x2"},
      {enum_json_name(SideMenuSection::QuickLaunch), "quick_launch"},
      {enum_json_name(SideMenuSection::Links), "links"},
      {enum_json_name(AnnouncementType::Event), "event"},
      {enum_json_name(AnnouncementCategory::Ad), "ad"},
      // The idle modes keep their declared names.
      {enum_json_name(IdleScreenMode::Standard), "Standard"},
      {enum_json_name(IdleScreenMode::Mix), "Mix"},
      // Logs use the declared names.
      {enum_name(PageLayoutPreset::SplitClassic), "SplitClassic"},
      {enum_name(PosterRatio::Ratio9x16), "Ratio9x16"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(MenuTextForm, DeclaredNamesInLogs) {
  // Options print as None or Some(value) and strings are quoted. The text form labels
  // submitted_fields as fields.
  EXPECT_EQ(to_text_form(MenuEventField{"id", "Name", true}),
            R"(MenuEventField { id: "id", label: "Name", required: true })");
  EXPECT_EQ(to_text_form(NewMenuEventSubmission{"e", {}, std::nullopt, "1", std::nullopt}),
            R"(NewMenuEventSubmission { event_id: "e", fields: [], full_name: None, phone: Some("1"), email: None })");
  const std::string layout = to_text_form(sample_layout());
  // rfind from position 0 can only match at the start, so this checks a prefix.
  EXPECT_EQ(layout.rfind("OnlineLayoutConfig { page_layout_preset: CompactFocus, content_presentation: IconOnly", 0),
            0U)
      << layout;
  EXPECT_NE(layout.find("side_menu_order: [QuickLaunch, Links]"), std::string::npos) << layout;
}

TEST(MenuProperty, RandomRoundTrips) {
  test::random_round_trips<MenuApp, ClientMenuAnnouncement, ClientMenuEvent, MenuEventField, MenuEventSubmissionField,
                           NewMenuEventSubmission, OnlineLayoutConfig>(0xC0FFEE, 300);
}

}  // namespace
}  // namespace quorvanta::types::client_menu
