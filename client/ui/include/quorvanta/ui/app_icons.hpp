// Application icons for the menu: the icon of an application, found from the
// path of its executable, copied (or converted to PNG) into the cache folder
// "resolved-app-icons" under a name made from the source's path, size and
// modification time.
//
// Only icons of applications are ever copied: an image inside an icon root
// (the icon themes and pixmaps folders, or a bundle's Contents/Resources), the
// icon a macOS bundle's Info.plist names (kept inside that bundle), or the
// icon a desktop entry for the executable names. Any other readable file the
// page names is refused.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvanta/machine/property_list.hpp"

namespace quorvanta::ui::app_icons {

// Reads a bundle's Info.plist; none when it cannot be read or parsed.
using PropertyListReader = std::function<std::optional<machine::PlistValue>(const std::filesystem::path&)>;

struct IconSources {
  PropertyListReader read_plist;                    // none: bundles have no icon
  std::vector<std::filesystem::path> icon_roots;    // folders whose images count as icons
  std::vector<std::filesystem::path> theme_roots;   // ".../icons" folders, searched in order
  std::vector<std::filesystem::path> pixmap_roots;  // ".../pixmaps" folders
  std::vector<std::filesystem::path> desktop_dirs;  // ".../applications" folders of desktop entries
  // The system's own folders under $HOME and the XDG data folders.
  static IconSources system(PropertyListReader read_plist);
};

// An existing regular file with an image extension ("png", "jpg", "jpeg",
// "webp", "bmp", "gif", "svg", "ico", "icns", "xpm"), any letter case.
bool is_image_icon_path(const std::filesystem::path& path);

// The icon file a bundle's Info.plist names, or the first ".icns" of its
// Resources folder; always inside the bundle.
std::optional<std::filesystem::path> resolve_macos_bundle_icon(const std::filesystem::path& bundle,
                                                               const PropertyListReader& read_plist);

// The icon a desktop entry gives the executable: its Icon key as a path, or
// the name looked up in the icon themes and pixmaps folders.
std::optional<std::filesystem::path> resolve_desktop_icon(const std::string& exe_path, const IconSources& sources);

// The cached name of a source: SHA-256 of (canonical path, size, mtime) in
// hexadecimal, a point and the extension ("icns" and "xpm" become "png").
std::optional<std::string> cached_icon_name(const std::filesystem::path& canonical_source);

// Copies (or converts) the source into `folder` through a temporary sibling
// and a rename; the cached copy's path, none on any failure.
std::optional<std::filesystem::path> cache_app_icon(const std::filesystem::path& folder,
                                                    const std::filesystem::path& source);

// The whole lookup for an executable path: the cached copy's path text, or none.
std::optional<std::string> resolve_app_icon_path(const std::filesystem::path& cache_root, std::string_view exe_path,
                                                 const IconSources& sources);

}  // namespace quorvanta::ui::app_icons
