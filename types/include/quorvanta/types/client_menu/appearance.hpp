// Appearance records of the client menu: the categories with their entries,
// background, theme, display mode, desktop colours, the time warning and the
// permanent QR card. The engine carries them to the web interface unchanged.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quorvanta/types/client_menu/menu.hpp"
#include "quorvanta/types/record.hpp"

namespace quorvanta::types::client_menu {

// A category of the menu with its entries.
struct MenuCategoryWithApps {
  std::string id;
  std::string name;
  std::string icon;
  std::int32_t sort_order = 0;
  std::vector<MenuApp> apps;

  QV_RECORD(MenuCategoryWithApps, id, name, icon, sort_order, apps)
};

struct ClientBackground {
  std::string bg_type;   // "solid", "gradient", "image", "video"
  std::string bg_value;  // colour, gradient, or address of the image or video
  std::optional<std::string> media_asset_id;
  std::optional<std::string> media_mime;
  std::optional<std::string> media_checksum;
  std::uint8_t overlay_opacity = 0;  // percent
  std::uint8_t blur = 0;             // pixels
  std::uint8_t card_opacity = 0;     // percent

  QV_RECORD(ClientBackground, bg_type, bg_value, media_asset_id, media_mime, media_checksum, overlay_opacity, blur,
            card_opacity)
};

// The design theme of the game-mode session screen.
enum class OnlineTheme : std::uint32_t {
  NeonArena,
  CrimsonPulse,
  EmeraldDepth,
  Arena,
  Cinema,
  Prism,
  Tablet,
  SunsetGlow,
  MidnightSilver,
  HoloDeck,
  Starforge,
  Starport,
  NeonVice,
  Obsidian,
  Mirage,
  Aurora,
  Riptide,
  Voltage,
  Eclipse,
};
QV_ENUM_NAMES(OnlineTheme, NeonArena, CrimsonPulse, EmeraldDepth, Arena, Cinema, Prism, Tablet, SunsetGlow,
              MidnightSilver, HoloDeck, Starforge, Starport, NeonVice, Obsidian, Mirage, Aurora, Riptide, Voltage,
              Eclipse)

// Full-screen game layout, or a side panel beside the customer's desktop.
enum class ClientDisplayMode : std::uint32_t { Game, Desktop };
QV_ENUM_NAMES(ClientDisplayMode, Game, Desktop)

enum class DesktopColorScheme : std::uint32_t { Dark, Light };
QV_ENUM_NAMES(DesktopColorScheme, Dark, Light)

// The warning shown before the session's time runs out.
struct TimeWarningConfig {
  bool enabled = false;
  std::uint32_t minutes = 0;
  std::string sound;  // a path among the web interface's sounds

  QV_RECORD(TimeWarningConfig, enabled, minutes, sound)
};

// The QR code card on the lock and session screens (shown only with a url).
struct PersistentQrConfig {
  bool enabled = false;
  std::string url;

  QV_RECORD(PersistentQrConfig, enabled, url)
};

}  // namespace quorvanta::types::client_menu
