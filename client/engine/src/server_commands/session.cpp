// Server commands of the session family: login, logout, pause, resume and
// session time.
#include "families.hpp"
#include "quorvanta/logging/log.hpp"

namespace quorvanta::engine::server_commands {

asio::awaitable<void> logout(CommandContext& context, commands::Logout command) {
  // The request's debug line comes first, as for every command the client
  // does not yet carry out in full.
  log_command_data(types::client_server::Command(command));
  QV_LOG_DEBUG(kServerCommandTarget, "Logout from server");
  types::client_server::LogoutData record = std::move(command.value);
  context.engine().stop_remote_stream();
  co_await context.engine().handle_server_logout_inner(std::move(record), true);
}

}  // namespace quorvanta::engine::server_commands
