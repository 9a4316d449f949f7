// The configuration commands: "get_client_config", "save_client_config",
// "restore_default_config" and "discover_server" (which stores nothing). The protocol password never leaves the process:
// answers carry "hasProtocolPassword" in its place, and a save without a new
// password keeps the stored one.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "quorvanta/stores/client_config.hpp"
#include "quorvanta/base/expected.hpp"
#include "quorvanta/ui/commands/dispatcher.hpp"

namespace quorvanta::ui::commands {

// How long "discover_server" browses (the connection loop's own runs take 5 s).
inline constexpr std::chrono::seconds kDiscoverServerLimit{8};

// {"host","port"} of a server found by "discover_server".
std::string found_server_view(const FoundServer& server);

// The answer body: "server_host", "server_tcp_port", "auto_discover",
// "discovered_cafe_id", "hasProtocolPassword", in this order.
std::string config_view(const stores::ClientConfig& config);

// The record a save stores: the "config" argument read with its defaults,
// holding `stored_password` when the argument has no "protocol_password".
Expected<stores::ClientConfig, std::string> config_to_save(std::string_view argument_json,
                                                           const std::string& stored_password);

// The store the commands use: the process's, or a test's.
void set_config_store(stores::ConfigStore* store);

void register_config_commands(Dispatcher& dispatcher);

}  // namespace quorvanta::ui::commands
