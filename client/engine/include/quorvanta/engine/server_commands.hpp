// Server commands: every `Command` the cafe server sends goes through one
// table with one handler per variant, in tag order. A handler gets a small
// context: the engine's slices it may read or change (the engine lock is held
// for the handler's whole run), the engine operations it may wait for, the
// request's id, a way to answer with a request of its own and the shared
// handle for tasks that take the lock later.
//
// Adding a server command: write its handler in the family's file under
// src/server_commands/, declare it in src/server_commands/families.hpp and
// add its line to the routes in src/server_commands/table.cpp.
#pragma once

#include <array>
#include <asio/awaitable.hpp>
#include <string>
#include <string_view>

#include "quorvanta/engine/client.hpp"
#include "quorvanta/types/client_server/command.hpp"

namespace quorvanta::engine {

class CommandContext {
 public:
  CommandContext(Client& engine, ClientHandle handle, std::string request_id)
      : identity(engine.identity),
        link(engine.link),
        session(engine.session),
        server_push(engine.server_push),
        apps(engine.apps),
        activities(engine.activities),
        engine_(engine),
        handle_(std::move(handle)),
        request_id_(std::move(request_id)) {}

  // The slices, locked for the handler's whole run.
  IdentityState& identity;
  LinkState& link;
  SessionState& session;
  ServerPushState& server_push;
  AppsState& apps;
  ActivitiesState& activities;

  // The engine operations a command waits for (login, logout, status, closing
  // the link) and its emitters, on the locked engine.
  Client& engine() const { return engine_; }
  // The shared handle, for tasks that take the engine lock after the handler returns.
  const ClientHandle& handle() const { return handle_; }
  const std::string& request_id() const { return request_id_; }
  // A copy of the identity for replies built by tasks without the lock.
  ClientMeta meta() const { return engine_.meta(); }
  // Sends `reply` as a new request on the current link and waits (with the
  // lock held) for the server's response.
  asio::awaitable<Expected<types::client_server::ServerResponse, std::string>> answer(
      types::client_server::Command reply) {
    return engine_.send_data(std::move(reply));
  }

 private:
  Client& engine_;
  ClientHandle handle_;
  std::string request_id_;
};

// A handler gets the command it is registered for (its own alternative).
using CommandHandler = asio::awaitable<void> (*)(CommandContext& context, types::client_server::Command& command);

struct CommandEntry {
  std::string_view name;  // the variant's name, for tests and logs
  CommandHandler handler = nullptr;
  bool handled = false;  // false: the default handler (the debug line only)
};

using CommandTable = std::array<CommandEntry, types::client_server::Command::variant_count>;

// The table, indexed by tag.
const CommandTable& server_command_table();

// Runs the command's handler; what `Client::process_command` does.
asio::awaitable<void> dispatch_server_command(CommandContext& context, types::client_server::Command& command);

}  // namespace quorvanta::engine
