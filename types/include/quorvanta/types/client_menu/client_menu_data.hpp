// The menu and desktop configuration of one client, as the server sends it
// (the answer to GetClientMenu, or pushed as ClientMenu). The engine forwards
// it unchanged to the web interface as "client-menu-data", written directly as
// compact JSON with its keys in declaration order.
//
// Kept apart from menu.hpp: the categories it holds include the menu entries.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "quorvanta/types/client_menu/appearance.hpp"
#include "quorvanta/types/client_menu/idle_screen.hpp"
#include "quorvanta/types/client_menu/layout.hpp"
#include "quorvanta/types/client_menu/menu.hpp"
#include "quorvanta/types/record.hpp"

namespace quorvanta::types::client_menu {

struct ClientMenuData {
  std::vector<MenuCategoryWithApps> categories;
  std::optional<std::string> announcement;
  std::vector<ClientMenuAnnouncement> announcements;
  std::vector<ClientMenuEvent> events;
  ClientBackground background;
  OnlineTheme theme = OnlineTheme::NeonArena;
  OnlineLayoutConfig layout;
  ClientDisplayMode display_mode = ClientDisplayMode::Game;
  DesktopColorScheme desktop_color_scheme = DesktopColorScheme::Dark;
  IdleScreenConfig idle_screen;
  bool enable_ordering = false;
  TimeWarningConfig time_warning;
  PersistentQrConfig persistent_qr;

  QV_RECORD(ClientMenuData, categories, announcement, announcements, events, background, theme, layout, display_mode,
            desktop_color_scheme, idle_screen, enable_ordering, time_warning, persistent_qr)
};

}  // namespace quorvanta::types::client_menu
