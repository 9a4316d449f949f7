// The attract screen shown while a client is locked and idle, configured by the
// server inside the client menu (field `idle_screen`). The engine carries these
// values to the web interface untouched; the web interface bounds what it
// applies. Every enumeration is written in JSON under its declared name.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "quorvanta/types/client_menu/menu.hpp"  // IdleScreenMode
#include "quorvanta/types/record.hpp"

namespace quorvanta::types::client_menu {

enum class IdlePlaybackOrder : std::uint32_t { Sequential, Random };
QV_ENUM_NAMES(IdlePlaybackOrder, Sequential, Random)

// `None` is a real transition (a cut), not an absent value.
enum class IdleTransition : std::uint32_t { Fade, CrossFade, Slide, Scale, Blur, Zoom, Flip, Wipe, None };
QV_ENUM_NAMES(IdleTransition, Fade, CrossFade, Slide, Scale, Blur, Zoom, Flip, Wipe, None)

enum class IdleObjectFit : std::uint32_t { Cover, Contain, Stretch };
QV_ENUM_NAMES(IdleObjectFit, Cover, Contain, Stretch)

enum class IdleGamerTransition : std::uint32_t {
  CinematicFade,
  ZoomDrift,
  Wave,
  Pixelate,
  SlideHorizontal,
  SlideVertical,
  Random,
  CubeTurn3D,
  CardFlip3D,
  DepthPush,
  CarouselTurn,
};
QV_ENUM_NAMES(IdleGamerTransition, CinematicFade, ZoomDrift, Wave, Pixelate, SlideHorizontal, SlideVertical, Random,
              CubeTurn3D, CardFlip3D, DepthPush, CarouselTurn)

enum class IdleGamerPosterFrame : std::uint32_t { None, Random, Slim, Bold, Polaroid, Neon, Gold };
QV_ENUM_NAMES(IdleGamerPosterFrame, None, Random, Slim, Bold, Polaroid, Neon, Gold)

enum class IdleGamerPosterTilt : std::uint32_t { Straight, Left, Right, Random };
QV_ENUM_NAMES(IdleGamerPosterTilt, Straight, Left, Right, Random)

// One image or video of the slideshow; its file is fetched by the idle-screen
// asset synchronisation by `asset_id` and told apart by `checksum`.
struct IdleScreenItem {
  std::string id;
  std::string asset_id;
  std::string mime;
  std::string checksum;
  std::uint16_t duration_secs = 0;
  IdleTransition transition = IdleTransition::Fade;
  std::uint16_t transition_duration_ms = 0;
  IdleObjectFit object_fit = IdleObjectFit::Cover;
  std::int32_t sort_order = 0;

  QV_RECORD(IdleScreenItem, id, asset_id, mime, checksum, duration_secs, transition, transition_duration_ms, object_fit,
            sort_order)
};

// The game-poster showcase.
struct IdleGamerConfig {
  std::uint16_t slide_duration_secs = 0;
  IdleGamerTransition transition = IdleGamerTransition::CinematicFade;
  bool show_description = false;
  bool show_metadata = false;
  IdlePlaybackOrder playback_order = IdlePlaybackOrder::Sequential;
  std::uint16_t max_items = 0;  // 0 shows all
  std::uint16_t bg_blur_px = 0;
  std::uint16_t bg_dim_percent = 0;
  bool show_title = false;
  IdleGamerPosterFrame poster_frame = IdleGamerPosterFrame::None;
  IdleGamerPosterTilt poster_tilt = IdleGamerPosterTilt::Straight;
  std::uint16_t poster_tilt_deg = 0;
  std::string backdrop_color;
  bool text_halo = false;

  QV_RECORD(IdleGamerConfig, slide_duration_secs, transition, show_description, show_metadata, playback_order,
            max_items, bg_blur_px, bg_dim_percent, show_title, poster_frame, poster_tilt, poster_tilt_deg,
            backdrop_color, text_halo)
};

struct IdleScreenConfig {
  bool enabled = false;  // false: the web interface shows its standard scene
  std::vector<IdleScreenItem> items;
  std::string background_color;
  IdlePlaybackOrder playback_order = IdlePlaybackOrder::Sequential;
  bool show_display_name = false;
  std::string display_name_color;
  bool show_clock = false;
  std::string clock_color;
  IdleScreenMode mode = IdleScreenMode::Standard;
  IdleGamerConfig gamer;
  std::vector<IdleScreenMode> mix_modes;  // what the Mix mode alternates between
  std::uint16_t mix_interval_secs = 0;    // 0: the web interface picks its own

  QV_RECORD(IdleScreenConfig, enabled, items, background_color, playback_order, show_display_name, display_name_color,
            show_clock, clock_color, mode, gamer, mix_modes, mix_interval_secs)
};

}  // namespace quorvanta::types::client_menu
