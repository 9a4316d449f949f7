// The applications with titled windows, as the server's windowed-application
// list, the apps watcher and the session start see them.
#pragma once

#include <string_view>
#include <vector>

#include "quorvanta/platform/desktop_windows.hpp"
#include "quorvanta/types/client_server/apps.hpp"

namespace quorvanta::machine {

// One entry per window whose title is not blank, in the window manager's
// order; titles stay untrimmed. With `include_icons`, each entry whose
// application has an icon carries it as a PNG data URL. A lister that fails
// gives the empty list. Blocks on the window system.
std::vector<types::client_server::WindowedAppsInfo> get_windowed_apps(platform::DesktopWindows& windows,
                                                                      bool include_icons);

// "data:image/png;base64,..." with the standard alphabet and padding.
std::string png_data_url(std::string_view png);

}  // namespace quorvanta::machine
