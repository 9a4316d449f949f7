/*
 * Serves the page's launch commands. launch_menu_app tries an executable path, then a launch URI,
 * then a store URL; launch_app opens a single path. Both must first pass launch_allowed, which
 * reads the engine's launch gate. open_target trims the target and admits a URI only when its
 * scheme is on the allowlist; any other target goes to a desktop entry, a direct spawn of an
 * executable file, or the default handler. check_app_exists reports whether a path exists, and
 * register_launch_commands wires the three commands into the dispatcher.
 */
#include "quorvanta/ui/commands/launch_commands.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

#include "quorvanta/logging/log.hpp"
#include "quorvanta/types/text.hpp"

namespace quorvanta::ui::commands {
namespace {

constexpr std::string_view kLaunchCommandsTarget = "quorvanta_client_ui::commands::launch";

constexpr std::array<std::string_view, 5> kAllowedSchemes = {"http", "https", "steam", "com.epicgames.launcher",
                                                             "goggalaxy"};

// The scheme of a URI ("steam" of "steam://run/1"), none for a path.
std::optional<std::string> scheme_of(std::string_view target) {
  const auto colon = target.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  std::string scheme;
  for (std::size_t i = 0; i < colon; ++i) {
    const auto c = static_cast<unsigned char>(target[i]);
    const bool ok = std::isalpha(c) != 0 || (i > 0 && (std::isdigit(c) != 0 || c == '+' || c == '-' || c == '.'));
    if (!ok) return std::nullopt;
    scheme.push_back(static_cast<char>(std::tolower(c)));
  }
  return scheme;
}

bool ends_with(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

Expected<void, std::string> failed(std::string reason) { return unexpected("Failed to launch: " + reason); }

// The gate of both launches, and its warning line on a refusal.
asio::awaitable<bool> launch_allowed(const CommandContext& context) {
  LaunchGate gate;
  if (context.state && context.state->client) gate = co_await context.state->client->launch_gate();
  // Launching is allowed only when the screen is not locked and there is a user session or a staff
  // login. Without a client, the gate keeps its default values.
  if (!gate.locked && (gate.session || gate.staff)) co_return true;
  QV_LOG_WARN(kLaunchCommandsTarget, "[launch] denied: locked={} session={} admin={}", gate.locked, gate.session, gate.staff);
  co_return false;
}

asio::awaitable<void> launch_menu_app(std::shared_ptr<platform::Launcher> launcher, CommandContext context,
                                      Args args, webview::Responder responder) {
  const bool allowed = co_await launch_allowed(context);
  if (!allowed) {
    responder.reject(std::string(kLaunchDeniedLocked));
    co_return;
  }
  // The first argument that opens answers its name; the earlier ones' failures
  // are dropped, the store URL's is the answer.
  const std::string exe(types::trim_white_space(args.text("exePath")));
  if (!exe.empty() && open_target(*launcher, exe)) {
    responder.resolve("\"local\"");
    co_return;
  }
  const std::string uri(types::trim_white_space(args.opt_text("launchUri").value_or("")));
  if (!uri.empty() && open_target(*launcher, uri)) {
    responder.resolve("\"uri\"");
    co_return;
  }
  const std::string store(types::trim_white_space(args.opt_text("storeUrl").value_or("")));
  if (!store.empty()) {
    auto opened = open_target(*launcher, store);
    if (opened) {
      responder.resolve("\"store\"");
    } else {
      responder.reject(std::move(opened).error());
    }
    co_return;
  }
  // Reached when no store URL is given and neither the executable path nor the URI opened.
  responder.reject(std::string(kLaunchNothingToOpen));
}

// Gated like "launch_menu_app": the page never uses it, and an ungated
// launch would open anything on a locked screen.
asio::awaitable<void> launch_app(std::shared_ptr<platform::Launcher> launcher, CommandContext context, Args args,
                                 webview::Responder responder) {
  const bool allowed = co_await launch_allowed(context);
  if (!allowed) {
    responder.reject(std::string(kLaunchDeniedLocked));
    co_return;
  }
  // The path is passed untrimmed because open_target trims it itself; open_target's error text
  // becomes the rejection.
  auto opened = open_target(*launcher, args.text("exePath"));
  if (opened) {
    responder.resolve("null");
  } else {
    responder.reject(std::move(opened).error());
  }
}

}  // namespace

bool launch_scheme_allowed(std::string_view scheme) {
  return std::find(kAllowedSchemes.begin(), kAllowedSchemes.end(), scheme) != kAllowedSchemes.end();
}

// Checks run in this order: empty after trimming, then a leading '-', then, for a target not
// starting with '/', a URI scheme that must be on the allowlist. Anything else is treated as a
// path: "x.desktop" goes to the desktop-entry launcher, a regular file this process may execute is
// spawned with itself as the only argument, and any other path, missing ones included, goes to the
// default handler.
Expected<void, std::string> open_target(platform::Launcher& launcher, const std::string& target) {
  const std::string trimmed(types::trim_white_space(target));
  if (trimmed.empty()) return unexpected(std::string(kLaunchNothingToOpen));
  if (trimmed.front() == '-') return failed("target begins with '-'");
  if (trimmed.front() != '/') {
    if (auto scheme = scheme_of(trimmed)) {
      if (!launch_scheme_allowed(*scheme)) return failed("scheme not allowed: " + *scheme);
      auto opened = launcher.open_with_default_handler(trimmed);
      if (!opened) return failed(std::move(opened).error());
      return {};
    }
  }
  Expected<void, std::string> opened;
  struct stat info {};
  if (ends_with(trimmed, ".desktop")) {
    opened = launcher.launch_desktop_entry(trimmed);
  } else if (::stat(trimmed.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(trimmed.c_str(), X_OK) == 0) {
    opened = launcher.spawn_program(std::vector<std::string>{trimmed});
  } else {
    opened = launcher.open_with_default_handler(trimmed);
  }
  if (!opened) return failed(std::move(opened).error());
  return {};
}

bool check_app_exists(const std::string& path) {
  const std::string trimmed(types::trim_white_space(path));
  if (trimmed.empty()) return false;
  std::error_code error;
  // Any error, such as a permission problem on a parent folder, answers false instead of failing.
  // status follows links, so a dangling link counts as absent.
  const auto status = std::filesystem::status(trimmed, error);
  return !error && std::filesystem::exists(status);
}

void register_launch_commands(Dispatcher& dispatcher, std::shared_ptr<platform::Launcher> launcher) {
  dispatcher.register_async("launch_menu_app", [launcher](CommandContext context, Args args,
                                                          webview::Responder responder) {
    return launch_menu_app(launcher, std::move(context), std::move(args), std::move(responder));
  });
  dispatcher.register_async("launch_app", [launcher](CommandContext context, Args args,
                                                     webview::Responder responder) {
    return launch_app(launcher, std::move(context), std::move(args), std::move(responder));
  });
  // Off the main loop: a path on a network folder may take long to answer.
  dispatcher.register_body("check_app_exists", [](const CommandContext&, const Args& args,
                                                  webview::Responder responder) {
    // The answer is the JSON text true or false.
    responder.resolve(check_app_exists(args.text("exePath")) ? "true" : "false");
  });
}

}  // namespace quorvanta::ui::commands
