/*
 * Serves the client configuration to the webview: reading it, saving an edited copy, restoring
 * factory values and running one server discovery. Every command reads and writes through
 * config_store, which is the store given to set_config_store or, while none is set, the
 * process-wide one. Saving and restoring both keep the stored protocol password unless the saved
 * record carries a new one, and a successful save is also applied to a running client. Answers are
 * JSON text built by config_view and found_server_view.
 */
#include "quorvanta/ui/commands/config_commands.hpp"

#include <atomic>

#include <nlohmann/json.hpp>

#include "quorvanta/stores/config_json.hpp"
#include "quorvanta/types/text.hpp"

namespace quorvanta::ui::commands {
namespace {

// The position of the password in the array form of the record.
constexpr std::size_t kPasswordPosition = 2;

// Written with release in set_config_store and read with acquire, so a store set on one thread is
// seen fully built on another; null means the process-wide store.
std::atomic<stores::ConfigStore*> g_store{nullptr};

stores::ConfigStore& config_store() {
  stores::ConfigStore* store = g_store.load(std::memory_order_acquire);
  return store ? *store : stores::process_config_store();
}

// An object carries a password when it has the key; an array when it has a third element. For
// example, ["host", 5001] has two elements, so the stored password is kept.
bool carries_password(const nlohmann::json& config) {
  if (config.is_object()) return config.contains("protocol_password");
  if (config.is_array()) return config.size() > kPasswordPosition;
  return false;
}

asio::awaitable<Expected<std::string, std::string>> save_client_config(const CommandContext& context,
                                                                       const Args& args) {
  stores::ConfigStore& store = config_store();
  // With no config argument, "{}" is parsed.
  const std::string text = args.json("config").value_or("{}");
  auto config = config_to_save(text, store.load_config().protocol_password);
  if (!config) co_return unexpected(config.error());
  // Checked after parsing and before saving, so an out-of-range port is never stored.
  if (!stores::checked_tcp_port(config->server_tcp_port)) co_return unexpected(std::string(stores::kPortRangeError));
  auto saved = store.save_config(*config);
  if (!saved) co_return unexpected(saved.error());
  // The save comes first, so without a running client the new configuration is only stored.
  if (context.state && context.state->client) {
    const stores::ClientConfig& applied = *config;
    co_await context.state->client->apply_config(applied);
  }
  co_return std::string("null");
}

// The factory values replace every field except the password, which is carried over from the
// stored record.
Expected<std::string, std::string> restore_default_config() {
  stores::ConfigStore& store = config_store();
  stores::ClientConfig factory;
  factory.server_host = stores::default_host();
  factory.server_tcp_port = 5001;
  factory.auto_discover = true;
  factory.discovered_cafe_id.reset();
  factory.protocol_password = store.load_config().protocol_password;
  auto saved = store.save_config(factory);
  if (!saved) return unexpected(saved.error());
  return config_view(factory);
}

// One discovery run; null when nothing answered or no engine is managed.
asio::awaitable<std::string> discover_server(const CommandContext& context) {
  // The state is looked up through the application, not taken from the invocation's context.
  const auto state = context.app ? context.app->state().get<AppState>() : nullptr;
  if (!state || !state->client) co_return "null";
  const auto found = co_await state->client->discover_server(kDiscoverServerLimit);
  co_return found ? found_server_view(*found) : std::string("null");
}

}  // namespace

std::string found_server_view(const FoundServer& server) {
  nlohmann::ordered_json view;
  view["host"] = server.host;
  view["port"] = server.port;
  // The replace handler substitutes a replacement character for invalid UTF-8 instead of throwing.
  return view.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string config_view(const stores::ClientConfig& config) {
  nlohmann::ordered_json view;
  view["server_host"] = config.server_host;
  view["server_tcp_port"] = config.server_tcp_port;
  view["auto_discover"] = config.auto_discover;
  view["discovered_cafe_id"] = config.discovered_cafe_id ? nlohmann::ordered_json(*config.discovered_cafe_id) : nullptr;
  // Only whether a password is set is shown, never its text; a password of only white space counts
  // as none.
  view["hasProtocolPassword"] = !types::trim_white_space(config.protocol_password).empty();
  return view.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Expected<stores::ClientConfig, std::string> config_to_save(std::string_view argument_json,
                                                           const std::string& stored_password) {
  auto config = stores::read_client_config(argument_json);
  if (!config) return unexpected(config.error());
  // Parsed without exceptions because read_client_config has already accepted the text; a
  // discarded value counts as carrying no password.
  const auto parsed = nlohmann::json::parse(argument_json, nullptr, false);
  // A save without a new password keeps the stored one rather than
  // falling back to the built-in default.
  if (!carries_password(parsed)) config->protocol_password = stored_password;
  return config;
}

// Passing null returns every command to the process-wide store.
void set_config_store(stores::ConfigStore* store) { g_store.store(store, std::memory_order_release); }

void register_config_commands(Dispatcher& dispatcher) {
  dispatcher.register_body("get_client_config", [](const CommandContext&, const Args&, webview::Responder responder) {
    responder.resolve(config_view(config_store().load_config()));
  });
  dispatcher.register_async("save_client_config", [](CommandContext context, Args args,
                                                     webview::Responder responder) -> asio::awaitable<void> {
    const auto result = co_await save_client_config(context, args);
    answer(responder, result);
  });
  dispatcher.register_body("restore_default_config",
                           [](const CommandContext&, const Args&, webview::Responder responder) {
                             answer(responder, restore_default_config());
                           });
  dispatcher.register_async("discover_server", [](CommandContext context, Args,
                                                  webview::Responder responder) -> asio::awaitable<void> {
    std::string found = co_await discover_server(context);
    responder.resolve(std::move(found));
  });
}

}  // namespace quorvanta::ui::commands
