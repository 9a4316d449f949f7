// The message protocol between the pages and the native side.
//
// Page to native, through the script message handler "qv":
//   {"kind":"invoke","id":<integer>,"cmd":"<name>","args":{...}}
//   {"kind":"dialog","id":<integer>,"title":...,"message":...,"level":...,"okLabel":...,"cancelLabel":...}
// Native to page, by evaluating script in the page's top frame:
//   window.__qv_native.reply(<id>, <true|false>, "<payload JSON text>")
//   window.__qv_native.event("<name>", "<payload JSON text>")
// The payload travels as a string literal holding JSON text, which the page parses.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "quorvanta/base/expected.hpp"

namespace quorvanta::ui::webview {

inline constexpr std::string_view kAppOrigin = "app://localhost";
inline constexpr std::string_view kMessageHandler = "qv";

struct PageMessage {
  std::string kind;
  std::int64_t id = 0;
  std::string command;
  nlohmann::json args = nlohmann::json::object();
  nlohmann::json raw;  // the whole message, for the kinds other than "invoke"
};

// A native message dialog the page asks for:
//   {"kind":"dialog","id":8,"title":"...","message":"...","level":"warning","okLabel":"Exit","cancelLabel":"Cancel"}
// answered true when OK was chosen, else false.
struct DialogRequest {
  std::string title;
  std::string message;
  std::string level = "info";  // "info", "warning" or "error"
  std::string ok_label = "OK";
  std::string cancel_label = "Cancel";
};
DialogRequest dialog_request(const PageMessage& message);

// Reads one message; a message that is not a JSON object with a kind, an
// integer id (0 to 2^53) and, for "invoke", a command name fails.
Expected<PageMessage, std::string> parse_page_message(std::string_view text);

// True for "app://localhost" and any path under it.
bool is_app_origin(std::string_view uri);

// Messages from the window's own top document carry the program's seal, a
// random text made once per process: the start script of the top frame wraps
// that document's handler so that every message goes out as seal + text.
// Every frame (blank, same-origin or sandboxed) has a handler of its own,
// unwrapped, and cannot read the seal, so its messages arrive without it.
Expected<std::string, std::string> new_message_seal();
std::string seal_script(std::string_view seal);
// The message without its seal; nullopt when it does not start with the seal.
std::optional<std::string_view> unseal_message(std::string_view text, std::string_view seal);

std::string reply_script(std::int64_t id, bool ok, std::string_view payload_json);
std::string event_script(std::string_view event, std::string_view payload_json);

}  // namespace quorvanta::ui::webview
