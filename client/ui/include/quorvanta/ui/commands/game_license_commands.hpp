// The lent game accounts' interface commands: "request_game_license",
// "start_game_license_process_watcher", "stop_game_license_process_watcher"
// and "release_game_license", over the program's `GameLicenses`.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "quorvanta/ui/commands/dispatcher.hpp"
#include "quorvanta/ui/game_license/game_licenses.hpp"

namespace quorvanta::ui::commands {

// The program's service; none until the runtime exists (the commands then
// answer "game accounts unavailable").
using GameLicensesSource = std::function<std::shared_ptr<game_license::GameLicenses>()>;

inline constexpr std::string_view kGameLicensesUnavailable = "game accounts unavailable";

// The answer of "request_game_license": {"kind":"launched",...} or
// {"kind":"denied",...}. It carries the user name, never the password.
std::string license_response_json(const game_license::LicenseOutcome& outcome);

void register_game_license_commands(Dispatcher& dispatcher, GameLicensesSource source);

}  // namespace quorvanta::ui::commands
