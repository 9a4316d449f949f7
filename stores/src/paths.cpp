/*
 * Finds the folders for configuration and local data, following the XDG base-directory variables.
 * An explicit override is returned as given. Otherwise an absolute XDG value is used, or else HOME
 * plus the usual subfolder, each with kProductFolder appended. With neither, the configuration
 * falls back to a folder relative to the working directory, while the data folder is an error.
 * Variables are read through an EnvLookup.
 */
#include "quorvanta/stores/paths.hpp"

#include <cstdlib>

namespace quorvanta::stores {
namespace {

// XDG values must be absolute; others are ignored.
std::optional<std::filesystem::path> xdg_base(const EnvLookup& env, const char* variable, const char* home_relative) {
  // Example: XDG_CONFIG_HOME set to the relative "cfg" with HOME "/h" is ignored and gives
  // "/h/.config".
  if (auto value = env(variable); value && !value->empty() && std::filesystem::path(*value).is_absolute()) {
    return std::filesystem::path(*value);
  }
  if (auto home = env("HOME"); home && !home->empty()) return std::filesystem::path(*home) / home_relative;
  return std::nullopt;
}

}  // namespace

std::optional<std::string> process_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::filesystem::path config_dir(const std::optional<std::filesystem::path>& override_dir, const EnvLookup& env) {
  if (override_dir) return *override_dir;
  if (auto base = xdg_base(env, "XDG_CONFIG_HOME", ".config")) return *base / kProductFolder;
  return std::filesystem::path(".") / kProductFolder;
}

Expected<std::filesystem::path, std::string> app_local_data_dir(
    const std::optional<std::filesystem::path>& override_dir, const EnvLookup& env) {
  if (override_dir) return *override_dir;
  if (auto base = xdg_base(env, "XDG_DATA_HOME", ".local/share")) return *base / kProductFolder;
  return unexpected(std::string("no home folder: neither XDG_DATA_HOME nor HOME is set"));
}

}  // namespace quorvanta::stores
