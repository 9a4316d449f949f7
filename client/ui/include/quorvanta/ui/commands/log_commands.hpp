// The web interface's housekeeping commands: "ui_log" writes a line of the
// page into the program's log, "request_client_menu" asks the engine to fetch
// the menu now (it reaches the page as the event "client-menu-data").
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "quorvanta/logging/log.hpp"
#include "quorvanta/ui/commands/dispatcher.hpp"

namespace quorvanta::ui::commands {

// The log target of the page's lines.
inline constexpr std::string_view kUiLogTarget = "ui";

// "warn" and "error" (exactly, letter case included); anything else is info.
logging::Level ui_log_level(std::string_view level);

// One record of target "ui" with the masked message and, when present and not
// empty, the masked location as the field "location".
void ui_log(std::string_view level, std::string_view message, const std::optional<std::string>& location);

void register_log_commands(Dispatcher& dispatcher);

}  // namespace quorvanta::ui::commands
