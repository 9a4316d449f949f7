// The page's side of the message protocol and the interface commands'
// arguments. The first byte picks what the rest is:
//   0  a message from the page, sealed or not: the seal comes off exactly
//      when the text starts with it; whatever reads has an id within 0..2^53,
//      writes out and reads back to the same message, and its command's
//      arguments are taken as the dispatcher takes them
//   1  a command (the next byte picks it from the table) and its arguments'
//      JSON text: the arguments record reads back as it writes, and the
//      table's check passes every object the record reader takes
//   2  a payload for the reply and event scripts: it travels as one ASCII
//      string literal that reads back to the payload
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "fuzz_round_trip.hpp"
#include "ipc.hpp"
#include "quorvanta/ui/commands/args.hpp"
#include "quorvanta/ui/commands/command_decls.hpp"
#include "quorvanta/ui/webview/invoke.hpp"

namespace {

using namespace quorvanta::ui;
using nlohmann::json;

constexpr std::string_view kSeal = "0f1e2d3c4b5a69788796a5b4c3d2e1f0";

bool valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<std::uint8_t>(text[i]);
    std::size_t n = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    }
    if ((c & 0xE0) == 0xC0) {
      n = 1;
      cp = c & 0x1Fu;
    } else if ((c & 0xF0) == 0xE0) {
      n = 2;
      cp = c & 0x0Fu;
    } else if ((c & 0xF8) == 0xF0) {
      n = 3;
      cp = c & 0x07u;
    } else {
      return false;
    }
    if (i + n >= text.size()) return false;
    for (std::size_t k = 1; k <= n; ++k) {
      const auto b = static_cast<std::uint8_t>(text[i + k]);
      if ((b & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (b & 0x3Fu);
    }
    const std::uint32_t least = n == 1 ? 0x80 : n == 2 ? 0x800 : 0x10000;
    if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n + 1;
  }
  return true;
}

// The arguments as the dispatcher takes them, checked against the getters.
void check_take_args(const commands::CommandSpec& spec, const json& args) {
  auto taken = commands::take_args(spec, args);
  if (!taken) {
    QV_FUZZ_CHECK(taken.error().starts_with("invalid args `"));
    return;
  }
  for (const commands::ArgSpec& arg : spec.args) {
    const json* given = nullptr;
    if (const auto it = args.find(arg.key); it != args.end() && !it->is_null()) given = &*it;
    QV_FUZZ_CHECK(given != nullptr || arg.optional);
    switch (arg.type) {
      case commands::ArgType::Text:
        QV_FUZZ_CHECK(taken->opt_text(arg.key) == (given ? std::optional(given->get<std::string>()) : std::nullopt));
        break;
      case commands::ArgType::I64:
        if (given) QV_FUZZ_CHECK(taken->i64(arg.key) == given->get<std::int64_t>());
        break;
      case commands::ArgType::U32:
        if (given) QV_FUZZ_CHECK(taken->u32(arg.key) == given->get<std::uint64_t>());
        break;
      case commands::ArgType::Bool:
        QV_FUZZ_CHECK(taken->opt_boolean(arg.key) == (given ? std::optional(given->get<bool>()) : std::nullopt));
        break;
      case commands::ArgType::Record:
      case commands::ArgType::RecordList: {
        const auto text = taken->json(arg.key);
        QV_FUZZ_CHECK(text.has_value() == (given != nullptr));
        if (text) QV_FUZZ_CHECK(json::parse(*text) == *given);
        break;
      }
    }
  }
}

void check_message(std::string_view input) {
  const auto unsealed = webview::unseal_message(input, kSeal);
  QV_FUZZ_CHECK(unsealed.has_value() == input.starts_with(kSeal));
  const std::string_view text = unsealed ? *unsealed : input;
  auto message = webview::parse_page_message(text);
  if (!message) {
    QV_FUZZ_CHECK(!message.error().empty());
    return;
  }
  QV_FUZZ_CHECK(message->id >= 0 && message->id <= (std::int64_t{1} << 53));
  if (message->kind == "dialog") {
    const auto dialog = webview::dialog_request(*message);
    QV_FUZZ_CHECK(dialog.level == "info" || dialog.level == "warning" || dialog.level == "error");
  }
  if (message->kind != "invoke") return;
  const json written = {{"kind", "invoke"}, {"id", message->id}, {"cmd", message->command}, {"args", message->args}};
  auto again = webview::parse_page_message(written.dump());
  QV_FUZZ_CHECK(again.has_value());
  QV_FUZZ_CHECK(again->id == message->id && again->command == message->command && again->args == message->args);
  if (const auto* spec = commands::find_command(message->command)) {
    QV_FUZZ_CHECK(spec->name == message->command);
    check_take_args(*spec, message->args);
  }
}

void check_command(std::uint8_t pick, std::string_view text) {
  const json args = json::parse(text, nullptr, false);
  if (args.is_discarded()) return;
  std::size_t index = 0;
  const std::size_t wanted = pick % commands::command_table().size();
  commands::for_each_command(commands::AllCommands{}, [&](auto declaration) {
    if (index++ != wanted) return;
    using Args = typename decltype(declaration)::Args;
    const commands::CommandSpec& spec = commands::command_table()[wanted];
    QV_FUZZ_CHECK(spec.name == decltype(declaration)::name);
    check_take_args(spec, args);
    const std::string dumped = args.dump();
    quorvanta::fuzz::check_json<Args>(dumped);
    // The table's check is no stricter than the record reader.
    if (args.is_object() && quorvanta::types::from_json_text<Args>(dumped)) {
      QV_FUZZ_CHECK(commands::take_args(spec, args).has_value());
    }
  });
}

void check_literal(std::string_view script, std::string_view prefix, std::string_view payload) {
  QV_FUZZ_CHECK(script.starts_with(prefix) && script.ends_with(");"));
  const std::string_view literal = script.substr(prefix.size(), script.size() - prefix.size() - 2);
  for (const char c : literal)
    QV_FUZZ_CHECK(static_cast<std::uint8_t>(c) >= 0x20 && static_cast<std::uint8_t>(c) < 0x7F);
  const json read = json::parse(literal, nullptr, false);
  QV_FUZZ_CHECK(read.is_string());
  if (valid_utf8(payload)) QV_FUZZ_CHECK(read.get<std::string>() == payload);
}

void check_scripts(std::string_view payload) {
  check_literal(webview::reply_script(42, true, payload), "window.__qv_native&&window.__qv_native.reply(42,true,",
                payload);
  const std::string event = webview::event_script("shop-updated", payload);
  check_literal(event, "window.__qv_native&&window.__qv_native.event(\"shop-updated\",", payload);
  QV_FUZZ_CHECK(webview::is_app_origin(payload) ==
                (payload == webview::kAppOrigin || payload.starts_with(std::string(webview::kAppOrigin) + "/")));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 3) {
    case 0: check_message(rest); break;
    case 1: check_command(data[1], rest.substr(1)); break;
    default: check_scripts(rest); break;
  }
  return 0;
}
