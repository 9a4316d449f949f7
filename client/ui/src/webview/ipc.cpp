/*
 * Implements the native side of the page message protocol: it parses and checks incoming messages,
 * reads dialog requests from them, seals the top document's handler so its messages can be told
 * apart from those of frames, and builds the reply and event scripts run in the page.
 */
#include "ipc.hpp"

#include <fmt/format.h>

#include <array>

#include "quorvanta/types/crypto/hash.hpp"
#include "quorvanta/types/crypto/random.hpp"
#include "quorvanta/ui/webview/invoke.hpp"

namespace quorvanta::ui::webview {

Expected<PageMessage, std::string> parse_page_message(std::string_view text) {
  // Parsing throws no exceptions: bad JSON yields a discarded value, which is turned into an error
  // below.
  nlohmann::json message = nlohmann::json::parse(text, nullptr, false);
  if (message.is_discarded() || !message.is_object()) return unexpected(std::string("message is not a JSON object"));
  PageMessage out;
  auto kind = message.find("kind");
  if (kind == message.end() || !kind->is_string()) return unexpected(std::string("message has no kind"));
  out.kind = kind->get<std::string>();
  auto id = message.find("id");
  constexpr std::int64_t kMaxSafe = (std::int64_t{1} << 53);
  // nlohmann stores non-negative integers parsed from text as unsigned, so the unsigned branch
  // caps ids at 2^53 and the signed branch sees only negatives: 9007199254740993 and -1 fail,
  // while 2^53 passes.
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
    // A missing or null args keeps the default empty object; any other value, object or not, is
    // taken as sent.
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
  // Unknown or missing levels fall back to "info"; fields that are absent or not strings keep
  // their defaults.
  if (request.level != "warning" && request.level != "error") request.level = "info";
  return request;
}

bool is_app_origin(std::string_view uri) {
  if (uri.substr(0, kAppOrigin.size()) != kAppOrigin) return false;
  return uri.size() == kAppOrigin.size() || uri[kAppOrigin.size()] == '/';
}

Expected<std::string, std::string> new_message_seal() {
  std::array<std::uint8_t, 16> bytes{};
  if (auto filled = types::crypto::random_bytes(bytes); !filled) return unexpected(filled.error());
  std::string seal;
  // 16 random bytes become 32 lowercase hex characters.
  for (const std::uint8_t byte : bytes) seal += fmt::format("{:02x}", byte);
  return seal;
}

// The handler object is a wrapper WebKit makes on demand: once nothing holds
// it, a garbage collection drops it with the sealed postMessage, and the next
// lookup hands the page a bare one whose messages are all refused. The window
// keeps it under a key of its own, which reaches nothing that
// window.webkit.messageHandlers does not.
std::string seal_script(std::string_view seal) {
  return fmt::format(
      "(() => {{ const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.{};"
      " if (!h) return; const post = h.postMessage.bind(h); const seal = {};"
      " Object.defineProperty(h, 'postMessage', {{ value: (m) => post(seal + (typeof m === 'string' ? m :"
      " JSON.stringify(m))) }}); Object.defineProperty(window, Symbol('qv'), {{ value: h }}); }})();",
      kMessageHandler, json_string(seal));
}

std::optional<std::string_view> unseal_message(std::string_view text, std::string_view seal) {
  if (seal.empty() || text.size() < seal.size()) return std::nullopt;
  const auto* given = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto* expected = reinterpret_cast<const std::uint8_t*>(seal.data());
  // Only the first seal.size() bytes are compared, in constant time, so the time taken does not
  // depend on how many leading characters match.
  if (!types::crypto::constant_time_equal({given, seal.size()}, {expected, seal.size()})) return std::nullopt;
  return text.substr(seal.size());
}

std::string reply_script(std::int64_t id, bool ok, std::string_view payload_json) {
  // If the page has not defined __qv_native yet, the && short-circuits and the reply is dropped.
  return fmt::format("window.__qv_native&&window.__qv_native.reply({},{},{});", id, ok ? "true" : "false",
                     json_string(payload_json));
}

std::string event_script(std::string_view event, std::string_view payload_json) {
  // The event name is quoted the same way as the payload, so any text becomes a valid string
  // literal.
  return fmt::format("window.__qv_native&&window.__qv_native.event({},{});", json_string(event),
                     json_string(payload_json));
}

}  // namespace quorvanta::ui::webview
