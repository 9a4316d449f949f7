// The message protocol between the pages and the native side.
//
// Page to native, through the script message handler "qv":
//   {"kind":"invoke","id":<integer>,"cmd":"<name>","args":{...}}
// Native to page, by evaluating script in the page's top frame:
//   window.__qv_native.reply(<id>, <true|false>, "<payload JSON text>")
//   window.__qv_native.event("<name>", "<payload JSON text>")
// The payload travels as a string literal holding JSON text, which the page parses.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "quorvanta/types/expected.hpp"

namespace quorvanta::ui::webview {

inline constexpr std::string_view kAppOrigin = "app://localhost";
inline constexpr std::string_view kMessageHandler = "qv";

struct PageMessage {
  std::string kind;
  std::int64_t id = 0;
  std::string command;
  nlohmann::json args = nlohmann::json::object();
};

// Reads one message; a message that is not a JSON object with a kind, an
// integer id (0 to 2^53) and, for "invoke", a command name fails.
Expected<PageMessage, std::string> parse_page_message(std::string_view text);

// True for "app://localhost" and any path under it.
bool is_app_origin(std::string_view uri);

std::string reply_script(std::int64_t id, bool ok, std::string_view payload_json);
std::string event_script(std::string_view event, std::string_view payload_json);

}  // namespace quorvanta::ui::webview
