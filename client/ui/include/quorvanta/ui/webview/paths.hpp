// The path resolver: the user's and the application's folders, after the XDG
// base-directory rules (a variable that is unset, empty or not absolute is
// ignored and the default under the home folder is used).
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "quorvanta/base/expected.hpp"

namespace quorvanta::ui::webview {

// The folder name of the application's own folders under the user's
// configuration, data and cache folders.
inline constexpr const char* kAppDirName = "Quorvanta";

class PathResolver {
 public:
  using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

  // Reads the process environment (and the password database for the home
  // folder when HOME is unset).
  PathResolver();
  explicit PathResolver(EnvLookup env);

  Expected<std::filesystem::path, std::string> home_dir() const;
  Expected<std::filesystem::path, std::string> config_dir() const;      // $XDG_CONFIG_HOME, ~/.config
  Expected<std::filesystem::path, std::string> data_dir() const;        // $XDG_DATA_HOME, ~/.local/share
  Expected<std::filesystem::path, std::string> cache_dir() const;       // $XDG_CACHE_HOME, ~/.cache
  Expected<std::filesystem::path, std::string> state_dir() const;       // $XDG_STATE_HOME, ~/.local/state
  // $XDG_RUNTIME_DIR, else a private folder under the cache folder.
  Expected<std::filesystem::path, std::string> runtime_dir() const;

  Expected<std::filesystem::path, std::string> app_config_dir() const;
  Expected<std::filesystem::path, std::string> app_local_data_dir() const;
  Expected<std::filesystem::path, std::string> app_cache_dir() const;

 private:
  Expected<std::filesystem::path, std::string> xdg(const char* variable, const char* fallback) const;
  EnvLookup env_;
};

}  // namespace quorvanta::ui::webview
