// Server commands of the files family: files the operator pushes to this
// computer (SendFiles). The transfer itself is the sync library's; the engine
// hands it the server address copied under the lock and delivers its status
// reports.
#include <exception>
#include <utility>

#include "families.hpp"
#include "quorvanta/async/task.hpp"
#include "quorvanta/engine/shared_client.hpp"
#include "quorvanta/logging/log.hpp"
#include "quorvanta/sync/pushed_files.hpp"

namespace quorvanta::engine::server_commands {

namespace {

namespace cs = types::client_server;

// Sends one report while the engine is connected; a disconnected engine drops it.
asio::awaitable<void> send_transfer_status(ClientHandle handle, cs::FileTransferStatusData data) {
  auto client = co_await handle->lock();
  if (!client->link.connected) co_return;
  cs::Command command = cs::commands::FileTransferStatus{std::move(data)};
  auto sent = co_await client->send_data(std::move(command));
  if (!sent) QV_LOG_ERROR(kServerCommandTarget, "[send-file] status report failed: {}", sent.error());
}

}  // namespace

asio::awaitable<void> send_files(CommandContext& context, commands::SendFiles command) {
  QV_LOG_DEBUG(kServerCommandTarget, "SendFiles from server: {} file(s)", command.value.files.size());
  const ClientEnvironment& env = context.handle()->env();
  sync::PushedFileContext transfer;
  transfer.server_host = context.identity.server_host;
  transfer.file_port = context.link.file_port;
  transfer.protocol_password = context.identity.protocol_password;
  transfer.downloads_folder = env.downloads_folder ? env.downloads_folder() : sync::user_downloads_folder();
  ClientHandle handle = context.handle();
  transfer.send_status = [handle](cs::FileTransferStatusData data) { return send_transfer_status(handle, std::move(data)); };
  transfer.open_file = env.open_file;
  transfer.blocking_executor = env.blocking_executor ? env.blocking_executor : env.executor;
  // The transfer runs beside the engine loop, after this handler has released the lock.
  async::spawn(env.executor, sync::receive_pushed_files(std::move(transfer), std::move(command.value.files)),
               [](std::exception_ptr error) {
                 if (error) QV_LOG_ERROR(kServerCommandTarget, "[send-file] transfer task failed");
               });
  co_return;
}

}  // namespace quorvanta::engine::server_commands
