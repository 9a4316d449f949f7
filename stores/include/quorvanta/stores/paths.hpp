// The folders of the local stores, resolved by the XDG base-directory rules.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "quorvanta/base/expected.hpp"

namespace quorvanta::stores {

// Looks up an environment variable; none when unset.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;
std::optional<std::string> process_env(const char* name);

inline constexpr const char* kProductFolder = "Quorvanta";

// The override when given; else $XDG_CONFIG_HOME/Quorvanta, else
// $HOME/.config/Quorvanta; with neither, "./Quorvanta".
std::filesystem::path config_dir(const std::optional<std::filesystem::path>& override_dir = std::nullopt,
                                 const EnvLookup& env = process_env);

// The application's local data folder: the override when given; else
// $XDG_DATA_HOME/Quorvanta, else $HOME/.local/share/Quorvanta; with neither,
// an error text.
Expected<std::filesystem::path, std::string> app_local_data_dir(
    const std::optional<std::filesystem::path>& override_dir = std::nullopt, const EnvLookup& env = process_env);

}  // namespace quorvanta::stores
