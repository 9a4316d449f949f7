// The JSON forms of ClientConfig: the pretty text inside the encrypted file,
// the compact answer body, and the reader of the file text, the legacy file
// and the "config" argument of the save command. All of them follow the one
// field list of ClientConfig (client_config.hpp) through the JSON layer.
#pragma once

#include <string>
#include <string_view>

#include "quorvanta/stores/client_config.hpp"
#include "quorvanta/base/expected.hpp"

namespace quorvanta::stores {

// {\n  "server_host": "...",\n ... \n  "discovered_cafe_id": null\n} (no final
// newline). Fails on text that is not valid UTF-8.
Expected<std::string, std::string> to_pretty_json(const ClientConfig& config);
// {"server_host":"...",...}; text that is not valid UTF-8 is repaired.
std::string to_compact_json(const ClientConfig& config);

// An object (keys matched exactly, others skipped, a repeated key refused) or
// an array by position; missing values take: "localhost", 5001, the default
// password, auto_discover false, no cafe id. Only white space may follow.
Expected<ClientConfig, std::string> read_client_config(std::string_view text);

}  // namespace quorvanta::stores
