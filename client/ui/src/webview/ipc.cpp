#include "ipc.hpp"

#include <fmt/format.h>

#include "quorvanta/ui/webview/invoke.hpp"

namespace quorvanta::ui::webview {

Expected<PageMessage, std::string> parse_page_message(std::string_view text) {
  nlohmann::json message = nlohmann::json::parse(text, nullptr, false);
  if (message.is_discarded() || !message.is_object()) return unexpected(std::string("message is not a JSON object"));
  PageMessage out;
  auto kind = message.find("kind");
  if (kind == message.end() || !kind->is_string()) return unexpected(std::string("message has no kind"));
  out.kind = kind->get<std::string>();
  auto id = message.find("id");
  constexpr std::int64_t kMaxSafe = (std::int64_t{1} << 53);
  if (id == message.end() || !id->is_number_integer() ||
      (id->is_number_unsigned() ? id->get<std::uint64_t>() > std::uint64_t{kMaxSafe} : id->get<std::int64_t>() < 0)) {
    return unexpected(std::string("message has no valid id"));
  }
  out.id = id->get<std::int64_t>();
  if (out.kind == "invoke") {
    auto command = message.find("cmd");
    if (command == message.end() || !command->is_string()) return unexpected(std::string("invoke without cmd"));
    out.command = command->get<std::string>();
    auto args = message.find("args");
    if (args != message.end() && !args->is_null()) out.args = std::move(*args);
  } else {
    out.raw = std::move(message);
  }
  return out;
}

DialogRequest dialog_request(const PageMessage& message) {
  DialogRequest request;
  auto text = [&](const char* key, std::string& into) {
    if (!message.raw.is_object()) return;
    auto it = message.raw.find(key);
    if (it != message.raw.end() && it->is_string()) into = it->get<std::string>();
  };
  text("title", request.title);
  text("message", request.message);
  text("level", request.level);
  text("okLabel", request.ok_label);
  text("cancelLabel", request.cancel_label);
  if (request.level != "warning" && request.level != "error") request.level = "info";
  return request;
}

bool is_app_origin(std::string_view uri) {
  if (uri.substr(0, kAppOrigin.size()) != kAppOrigin) return false;
  return uri.size() == kAppOrigin.size() || uri[kAppOrigin.size()] == '/';
}

std::string reply_script(std::int64_t id, bool ok, std::string_view payload_json) {
  return fmt::format("window.__qv_native&&window.__qv_native.reply({},{},{});", id, ok ? "true" : "false",
                     json_string(payload_json));
}

std::string event_script(std::string_view event, std::string_view payload_json) {
  return fmt::format("window.__qv_native&&window.__qv_native.event({},{});", json_string(event),
                     json_string(payload_json));
}

}  // namespace quorvanta::ui::webview
