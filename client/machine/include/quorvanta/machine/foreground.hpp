// Which application is in front: its name, executable, window title and pid.
#pragma once

#include <optional>
#include <string_view>

#include "quorvanta/platform/desktop_windows.hpp"
#include "quorvanta/types/client_server/apps.hpp"

namespace quorvanta::machine {

// The System Events script whose answer parse_foreground_answer reads:
// "name||pid||window title||bundle path" of the frontmost process.
extern const std::string_view kForegroundScript;

// The script's standard output to the front application: trimmed, split at
// every "||" (name, pid, title, path; more parts are ignored); fewer than
// four parts give none; a pid that is not a u32 decimal (a leading "+" is
// allowed) reads as 0. Invalid UTF-8 is replaced first.
std::optional<types::client_server::AppInfo> parse_foreground_answer(std::string_view output);

// The window manager's active window: name, path, title and pid of its
// application, every usage figure 0. None when there is no active window or
// the window system cannot be asked.
std::optional<types::client_server::AppInfo> foreground_app(platform::DesktopWindows& windows);

}  // namespace quorvanta::machine
