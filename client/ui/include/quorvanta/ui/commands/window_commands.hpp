// The window, kiosk and shutdown-guard commands: "prepare_window",
// "reveal_window", "lock_system", "exit_app" and "set_shutdown_guard".
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "quorvanta/ui/app_state.hpp"
#include "quorvanta/ui/commands/dispatcher.hpp"
#include "quorvanta/ui/windows/window_opts.hpp"

namespace quorvanta::ui::commands {

// None stays none; otherwise trimmed and ASCII-lower-cased: "game" gives Game,
// "desktop" gives Desktop, anything else none.
std::optional<ClientDisplayMode> parse_display_mode(const std::optional<std::string>& text);

// Locked: the lock preset; else the desktop preset in Desktop mode and the game
// preset in Game mode or without a mode.
windows::WindowOpts choose_preset(bool locked, std::optional<ClientDisplayMode> mode);

// The shared body of "prepare_window" (defer true) and "lock_system" (defer
// false): stores `locked` into KIOSK_ENFORCE, then hands the window and kiosk
// change to the main thread. Answers the hand-over's failure text, if any.
// A coroutine on the engine's runtime; the caller awaits it at once, so the
// references stay valid.
asio::awaitable<Expected<void, std::string>> apply_lock_window(const webview::AppPtr& app, const AppState& state,
                                                              bool locked,
                                                              const std::optional<std::string>& display_mode,
                                                              bool defer);

// Ends the process at once with this status; "exit_app" and the shell's
// "server_close_request" listener use it. Tests replace it.
void end_process(int status);
void set_end_process(std::function<void(int)> replacement);

void register_window_commands(Dispatcher& dispatcher);

}  // namespace quorvanta::ui::commands
