// The desktop's open windows: owner, title, the active one and an
// application's icon.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quorvanta/base/expected.hpp"

namespace quorvanta::platform {

struct DesktopWindow {
  std::uint64_t id = 0;       // the window system's id
  std::uint32_t pid = 0;      // owning process, 0 when unknown
  std::string app_name;       // owning application's name
  std::string app_path;       // owning application's executable or bundle, empty when unknown
  std::string title;          // untrimmed
  friend bool operator==(const DesktopWindow&, const DesktopWindow&) = default;
};

struct AppIcon {
  std::string png;  // PNG bytes
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

class DesktopWindows {
 public:
  virtual ~DesktopWindows() = default;
  // The managed windows in the window manager's order; an error text when the
  // window system cannot be asked.
  virtual Expected<std::vector<DesktopWindow>, std::string> list_windows() = 0;
  // The window with the input focus; none when there is none.
  virtual Expected<std::optional<DesktopWindow>, std::string> active_window() = 0;
  // The icon of the window's application; none when it has none.
  virtual std::optional<AppIcon> app_icon(const DesktopWindow& window) = 0;
};

// EWMH over X11; every call fails with a text when no display is reachable.
// The connection opens at the first call and again after it broke.
// `display_name` empty: $DISPLAY.
std::unique_ptr<DesktopWindows> make_x11_desktop_windows(std::string display_name = {});

}  // namespace quorvanta::platform
