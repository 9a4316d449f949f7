// The "asset" scheme turns a local file inside the four asset-cache folders
// into a page URL: asset://localhost/<the absolute path, percent-encoded as one
// component> (a path with plain slashes is read the same). Nothing
// outside those folders can be reached: no "..", no NUL, and the file must lie
// inside a folder after every symbolic link is resolved.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "quorvanta/base/expected.hpp"
#include "quorvanta/ui/webview/paths.hpp"

namespace quorvanta::ui::webview {

// The folder names of the asset cache under the application's cache folder.
inline constexpr std::string_view kAssetCacheFolders[] = {"background-assets", "menu-assets", "idle-screen-assets",
                                                          "resolved-app-icons"};

// The four folders under the application's cache folder.
Expected<std::vector<std::filesystem::path>, std::string> asset_cache_folders(const PathResolver& paths);

// Decodes the %XX escapes of a URL path ("/%2Fhome%2Fa.png" or "/home/a.png"
// both give "/home/a.png"); refuses an encoded NUL, a bad escape and a path
// that is not absolute.
Expected<std::string, std::string> decode_asset_url_path(std::string_view raw_path);

// The asset-protocol URL of a local path (the inverse of the decoding above).
std::string asset_url(std::string_view absolute_path);

class AssetScope {
 public:
  explicit AssetScope(std::vector<std::filesystem::path> roots) : roots_(std::move(roots)) {}

  // Opens `path` for reading when it lies inside a root: absolute, no "." or
  // ".." component, no NUL, a regular file, inside a root once canonical; the
  // open itself refuses to leave the root (openat2 RESOLVE_BENEATH where the
  // kernel has it, else O_NOFOLLOW on the canonical path). Answers the file
  // descriptor (owned by the caller) or the refusal.
  Expected<int, std::string> open(std::string_view path) const;

  const std::vector<std::filesystem::path>& roots() const { return roots_; }

 private:
  std::vector<std::filesystem::path> roots_;
};

}  // namespace quorvanta::ui::webview
