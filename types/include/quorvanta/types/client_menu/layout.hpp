// The layout of the session's menu page and the enumerations it uses. In JSON
// every layout enumeration is written in lower case with underscores.
#pragma once

#include <cstdint>
#include <vector>

#include "quorvanta/types/record.hpp"

namespace quorvanta::types::client_menu {

// Each enumeration below is followed by two name lists that repeat its enumerators in declaration
// order, the second giving the JSON spelling; adding or reordering an enumerator needs the same
// change in both lists.
enum class CardDensity : std::uint32_t { Large, Medium, Compact };
QV_ENUM_NAMES(CardDensity, Large, Medium, Compact)
QV_ENUM_JSON_NAMES(CardDensity, "large", "medium", "compact")

enum class HoverEffect : std::uint32_t { ScaleGlow, Static };
// ScaleGlow is written "scale_glow": a capital inside a name becomes an underscore followed by its
// lower-case letter.
QV_ENUM_NAMES(HoverEffect, ScaleGlow, Static)
QV_ENUM_JSON_NAMES(HoverEffect, "scale_glow", "static")

enum class HeroAnimationType : std::uint32_t { None, Fade, SlideLeft, SlideRight, SlideUp, SlideDown };
// SlideLeft is written "slide_left"; None is the value the layout record starts with.
QV_ENUM_NAMES(HeroAnimationType, None, Fade, SlideLeft, SlideRight, SlideUp, SlideDown)
QV_ENUM_JSON_NAMES(HeroAnimationType, "none", "fade", "slide_left", "slide_right", "slide_up", "slide_down")

enum class PageLayoutPreset : std::uint32_t { SplitClassic, HeroWideTop, CatalogWideBottom, CompactFocus };
QV_ENUM_NAMES(PageLayoutPreset, SplitClassic, HeroWideTop, CatalogWideBottom, CompactFocus)
QV_ENUM_JSON_NAMES(PageLayoutPreset, "split_classic", "hero_wide_top", "catalog_wide_bottom", "compact_focus")

enum class ContentPresentation : std::uint32_t { PosterFirst, IconOnly };
QV_ENUM_NAMES(ContentPresentation, PosterFirst, IconOnly)
QV_ENUM_JSON_NAMES(ContentPresentation, "poster_first", "icon_only")

enum class CardsFlowMode : std::uint32_t { Scroll, Wrap };
QV_ENUM_NAMES(CardsFlowMode, Scroll, Wrap)
QV_ENUM_JSON_NAMES(CardsFlowMode, "scroll", "wrap")

enum class PosterRatio : std::uint32_t { Ratio9x16, Ratio2x3, Ratio16x9, Ratio4x3, Ratio3x2, Ratio3x4 };
// Digits take no underscore, so Ratio9x16 is written "ratio9x16".
QV_ENUM_NAMES(PosterRatio, Ratio9x16, Ratio2x3, Ratio16x9, Ratio4x3, Ratio3x2, Ratio3x4)
QV_ENUM_JSON_NAMES(PosterRatio, "ratio9x16", "ratio2x3", "ratio16x9", "ratio4x3", "ratio3x2", "ratio3x4")

enum class SideMenuSection : std::uint32_t { QuickLaunch, Announcements, Events, Links };
// These four sections are the ones an empty side_menu_order stands for.
QV_ENUM_NAMES(SideMenuSection, QuickLaunch, Announcements, Events, Links)
QV_ENUM_JSON_NAMES(SideMenuSection, "quick_launch", "announcements", "events", "links")

struct OnlineLayoutConfig {
  // Each enumeration member defaults to the first enumerator of its type, so a default-built
  // layout is split classic, with large poster-first cards that scroll, a 9x16 poster ratio and
  // the scale-glow hover.
  PageLayoutPreset page_layout_preset = PageLayoutPreset::SplitClassic;
  ContentPresentation content_presentation = ContentPresentation::PosterFirst;
  CardsFlowMode cards_flow_mode = CardsFlowMode::Scroll;
  PosterRatio poster_ratio = PosterRatio::Ratio9x16;
  CardDensity card_density = CardDensity::Large;
  HoverEffect hover_effect = HoverEffect::ScaleGlow;
  // All switches start off, so the hero area, its carousel and animation, the all rail, the pinned
  // section and the logout button stay off until set.
  bool hero_enabled = false;
  bool hero_carousel_enabled = false;
  // Seconds between carousel slides, at most 65535 in this width.
  std::uint16_t hero_carousel_interval_sec = 0;
  bool hero_animation_enabled = false;
  HeroAnimationType hero_animation_type = HeroAnimationType::None;
  bool show_all_rail = false;
  bool show_pinned_apps_section = false;
  // Sections in display order; the web interface reads an empty list as all four.
  std::vector<SideMenuSection> side_menu_order;
  bool show_logout_button = false;

  // The field list names all fifteen members in declaration order; a member added to the struct
  // but not listed here is not among the record's fields.
  QV_RECORD(OnlineLayoutConfig, page_layout_preset, content_presentation, cards_flow_mode, poster_ratio, card_density,
            hover_effect, hero_enabled, hero_carousel_enabled, hero_carousel_interval_sec, hero_animation_enabled,
            hero_animation_type, show_all_rail, show_pinned_apps_section, side_menu_order, show_logout_button)
};

}  // namespace quorvanta::types::client_menu
