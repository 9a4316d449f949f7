/*
 * Registers the window commands on a dispatcher: prepare_window and lock_system switch the kiosk
 * lock, reveal_window shows the active window, exit_app ends the process, and set_shutdown_guard
 * only answers. A display mode comes from the command's own text when it parses, and otherwise
 * from the engine. Window work is handed to the main thread with run_on_main_thread, and the
 * command resolves or rejects with whatever that hand-off returns. end_process ends the process at
 * once unless a replacement has been installed with set_end_process.
 */
#include "quorvanta/ui/commands/window_commands.hpp"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "quorvanta/ui/kiosk/presentation.hpp"
#include "quorvanta/ui/kiosk/quit_blocker.hpp"
#include "quorvanta/ui/windows/windows.hpp"

namespace quorvanta::ui::commands {
namespace {

// Guards g_end_process; end_process copies the function out under the lock and calls it after
// releasing it, so a replacement that calls set_end_process does not block on this non-recursive
// mutex.
std::mutex g_end_mutex;
std::function<void(int)> g_end_process;

// An explicit mode wins; text that does not parse counts as absent; with no engine client the
// result is nullopt, which choose_preset treats like Game.
asio::awaitable<std::optional<ClientDisplayMode>> resolve_display_mode(const AppState& state,
                                                                       const std::optional<std::string>& text) {
  const std::optional<ClientDisplayMode> given = parse_display_mode(text);
  if (given) co_return given;
  // Only without a usable mode does the command wait for the engine.
  if (!state.client) co_return std::nullopt;
  const std::optional<ClientDisplayMode> engine_mode = co_await state.client->display_mode();
  co_return engine_mode;
}

}  // namespace

// Trims ASCII white space and lowercases ASCII letters before matching, e.g. "  Desktop\n" gives
// Desktop, while null, blank or "tablet" give nullopt.
std::optional<ClientDisplayMode> parse_display_mode(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const auto first = text->find_first_not_of(" \t\n\r\f\v");
  if (first == std::string::npos) return std::nullopt;
  const auto last = text->find_last_not_of(" \t\n\r\f\v");
  std::string word = text->substr(first, last - first + 1);
  for (char& c : word) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (word == "game") return ClientDisplayMode::Game;
  if (word == "desktop") return ClientDisplayMode::Desktop;
  return std::nullopt;
}

// The lock takes precedence over the mode: a locked window always gets the idle preset, and an
// unknown mode falls back to the game preset.
windows::WindowOpts choose_preset(bool locked, std::optional<ClientDisplayMode> mode) {
  if (locked) return windows::WindowOpts::idle();
  if (mode == ClientDisplayMode::Desktop) return windows::WindowOpts::online_desktop();
  return windows::WindowOpts::online_game();
}

asio::awaitable<Expected<void, std::string>> apply_lock_window(const webview::AppPtr& app, const AppState& state,
                                                              bool locked,
                                                              const std::optional<std::string>& display_mode,
                                                              bool defer) {
  // Published before the first suspension, so enforcement already holds while the engine is asked
  // for its mode.
  windows::KIOSK_ENFORCE.store(locked, std::memory_order_release);
  const std::optional<ClientDisplayMode> mode = co_await resolve_display_mode(state, display_mode);
  windows::WindowOpts preset = choose_preset(locked, mode);
  // The closure holds its own copy of app, keeping it alive until the main thread runs it; with no
  // active window only the quit flag and presentation mode change.
  co_return app->run_on_main_thread([app, preset = std::move(preset), defer, locked] {
    if (webview::WindowPtr window = windows::find_active_window(*app)) {
      windows::apply_window_opts(app, *window, preset, defer);
    }
    if (locked) {
      quit_blocker::ALLOW_QUIT.store(false, std::memory_order_relaxed);
      kiosk::enter_idle_presentation_mode();
    } else {
      quit_blocker::ALLOW_QUIT.store(true, std::memory_order_relaxed);
      kiosk::exit_presentation_mode();
    }
  });
}

// A replacement is called in place of the exit and the function then returns normally to its
// caller.
void end_process(int status) {
  std::function<void(int)> replacement;
  {
    std::lock_guard lock(g_end_mutex);
    replacement = g_end_process;
  }
  if (replacement) {
    replacement(status);
    return;
  }
  // At once: nothing is saved or closed and no exit handler runs; what the
  // standard streams hold is still written out.
  std::fflush(nullptr);
  std::_Exit(status);
}

void set_end_process(std::function<void(int)> replacement) {
  std::lock_guard lock(g_end_mutex);
  g_end_process = std::move(replacement);
}

void register_window_commands(Dispatcher& dispatcher) {
  // Both lock commands share this body and differ only in defer: prepare_window passes true and
  // lock_system false.
  auto lock_window = [](bool defer) {
    return [defer](CommandContext context, Args args, webview::Responder responder) -> asio::awaitable<void> {
      const bool locked = args.boolean("locked");
      const std::optional<std::string> display_mode = args.opt_text("displayMode");
      const auto status = co_await apply_lock_window(context.app, *context.state, locked, display_mode, defer);
      if (status) {
        responder.resolve("true");
      } else {
        responder.reject(status.error());
      }
    };
  };
  dispatcher.register_async("prepare_window", lock_window(true));
  dispatcher.register_async("lock_system", lock_window(false));

  // Unlike the lock commands, it changes neither KIOSK_ENFORCE, the quit flag nor the presentation
  // mode; "locked" only picks the preset.
  dispatcher.register_async("reveal_window", [](CommandContext context, Args args,
                                                webview::Responder responder) -> asio::awaitable<void> {
    const std::optional<std::string> display_mode = args.opt_text("displayMode");
    const std::optional<ClientDisplayMode> mode = co_await resolve_display_mode(*context.state, display_mode);
    windows::WindowOpts preset = choose_preset(args.boolean("locked"), mode);
    webview::AppPtr app = context.app;
    auto status =
        app->run_on_main_thread([app, preset = std::move(preset)] { windows::reveal_active_window(*app, preset); });
    if (status) {
      responder.resolve("true");
    } else {
      responder.reject(status.error());
    }
  });

  dispatcher.register_body("exit_app", [](const CommandContext&, const Args&, webview::Responder responder) {
    responder.abandon();  // the process ends while the invocation is open
    end_process(0);
  });

  dispatcher.register_body("set_shutdown_guard",
                           [](const CommandContext&, const Args& args, webview::Responder responder) {
                             (void)args.boolean("enabled");  // read, and deliberately without effect
                             responder.resolve("null");
                           });
}

}  // namespace quorvanta::ui::commands
