/*
 * Turns the page's log calls into entries in the client's own log under kUiLogTarget, masking the
 * message and the location before writing. Also registers request_client_menu, which forwards to
 * the engine.
 */
#include "quorvanta/ui/commands/log_commands.hpp"

#include "quorvanta/logging/mask.hpp"

namespace quorvanta::ui::commands {

// Only "warn" and "error" are recognised; any other text, including an empty one, logs at Info.
logging::Level ui_log_level(std::string_view level) {
  if (level == "warn") return logging::Level::Warn;
  if (level == "error") return logging::Level::Error;
  return logging::Level::Info;
}

void ui_log(std::string_view level, std::string_view message, const std::optional<std::string>& location) {
  const logging::Level chosen = ui_log_level(level);
  // Checked first so that a disabled level skips the sanitizing work entirely.
  if (!logging::enabled(chosen, kUiLogTarget)) return;
  std::vector<logging::LogField> fields;
  // The page's location is a URL or a script position; it can carry a query
  // with a secret just as the message can.
  if (location && !location->empty()) fields.push_back({"location", logging::sanitize_log_line(*location)});
  logging::write(chosen, kUiLogTarget, logging::sanitize_log_line(message), std::move(fields));
}

void register_log_commands(Dispatcher& dispatcher) {
  dispatcher.register_body("ui_log", [](const CommandContext&, const Args& args, webview::Responder responder) {
    ui_log(args.text("level"), args.text("message"), args.opt_text("location"));
    // ui_log returns nothing, so the page always gets null.
    responder.resolve("null");
  });
  dispatcher.register_async("request_client_menu", [](CommandContext context, Args,
                                                      webview::Responder responder) -> asio::awaitable<void> {
    // Resolves null whether or not there is a client to ask.
    if (context.state && context.state->client) co_await context.state->client->request_client_menu();
    responder.resolve("null");
  });
}

}  // namespace quorvanta::ui::commands
