#include "quorvanta/machine/windowed_apps.hpp"

#include <span>

#include "quorvanta/logging/mask.hpp"
#include "quorvanta/types/crypto/base64.hpp"
#include "quorvanta/types/text.hpp"

namespace quorvanta::machine {

namespace cs = types::client_server;

std::string png_data_url(std::string_view png) {
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(png.data()), png.size());
  return "data:image/png;base64," + types::crypto::encode_base64(bytes);
}

std::vector<cs::WindowedAppsInfo> get_windowed_apps(platform::DesktopWindows& windows, bool include_icons) {
  auto listed = windows.list_windows();
  if (!listed) return {};
  std::vector<cs::WindowedAppsInfo> out;
  out.reserve(listed->size());
  for (const auto& window : *listed) {
    if (types::trim_white_space(window.title).empty()) continue;
    cs::WindowedAppsInfo info;
    info.pid = window.pid;
    info.name = logging::to_valid_utf8(window.app_name);
    info.path = logging::is_valid_utf8(window.app_path) ? window.app_path : std::string();
    info.title = logging::to_valid_utf8(window.title);
    if (include_icons) {
      if (auto icon = windows.app_icon(window)) {
        info.icon = cs::WindowIcon{png_data_url(icon->png), icon->height, icon->width};
      }
    }
    out.push_back(std::move(info));
  }
  return out;
}

}  // namespace quorvanta::machine
