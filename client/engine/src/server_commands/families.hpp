// The handlers of the server commands, by family. Each takes the command of
// its own variant; the table (table.cpp) routes the tag to it.
#pragma once

#include <asio/awaitable.hpp>
#include <string_view>

#include "quorvanta/engine/server_commands.hpp"

namespace quorvanta::engine::server_commands {

namespace commands = types::client_server::commands;

// The log target of command processing.
inline constexpr std::string_view kServerCommandTarget = "quorvanta_client::models::client";

// Every command without a handler of its own: the debug line "DATA: {}".
asio::awaitable<void> unhandled(CommandContext& context, types::client_server::Command& command);
void log_command_data(const types::client_server::Command& command);

// --- session (session.cpp)
asio::awaitable<void> logout(CommandContext& context, commands::Logout command);

// --- files (files.cpp)
asio::awaitable<void> send_files(CommandContext& context, commands::SendFiles command);

}  // namespace quorvanta::engine::server_commands
