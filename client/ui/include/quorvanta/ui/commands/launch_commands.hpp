// Launching what the menu offers: "launch_menu_app", "launch_app" and
// "check_app_exists". Both launches are refused unless a customer session or
// a staff login is in force on an unlocked screen ("launchDeniedLocked").
// A target is opened by its kind: a URI of an allowed scheme with the
// desktop's default handler, a desktop entry through GIO, an executable file
// with an argument vector, any other file with its default handler.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "quorvanta/platform/launcher.hpp"
#include "quorvanta/ui/commands/dispatcher.hpp"

namespace quorvanta::ui::commands {

inline constexpr std::string_view kLaunchDeniedLocked = "launchDeniedLocked";
inline constexpr std::string_view kLaunchNothingToOpen = "launchTargetMissing";

// The URI schemes a launch may open; every other scheme is refused.
bool launch_scheme_allowed(std::string_view scheme);

// Opens one target (trimmed first): "launchTargetMissing" when blank, else
// "Failed to launch: {reason}" when refused or the opener could not start.
Expected<void, std::string> open_target(platform::Launcher& launcher, const std::string& target);

// The path exists (links followed): a file, or a folder.
bool check_app_exists(const std::string& path);

void register_launch_commands(Dispatcher& dispatcher,
                              std::shared_ptr<platform::Launcher> launcher = platform::system_launcher());

}  // namespace quorvanta::ui::commands
