// Requests to the cafe server over the current link.
#include "quorvanta/async/time.hpp"
#include "quorvanta/engine/client.hpp"
#include "quorvanta/types/codec.hpp"
#include "quorvanta/net/tcp_connection.hpp"

namespace quorvanta::engine {

namespace cs = types::client_server;

asio::awaitable<Expected<cs::ServerResponse, std::string>> Client::send_data(Command command) {
  ensure_mac_address();
  if (!link.connection) co_return unexpected(std::string(kNoConnection));
  // The request goes out on this link even when the loop drops it meanwhile:
  // it then fails rather than reaching a newer link.
  const Connection current = link.connection;
  auto envelope = build_envelope(std::move(command));
  if (!envelope) co_return unexpected(std::move(envelope).error());
  auto reply = co_await current->send(std::move(*envelope));
  if (!reply) co_return unexpected(std::move(reply).error());
  auto decoded = types::decode_from_bytes<cs::ServerResponse>(reply->payload);
  if (!decoded) co_return unexpected(decoded.error().describe());
  co_return std::move(decoded->value);
}

asio::awaitable<void> Client::close_server_connection() {
  const Connection current = std::exchange(link.connection, nullptr);
  if (!current) co_return;
  // The reader's close notice ends the link in the connection loop once the
  // server request being processed is finished.
  current->close();
  link.connected = false;
  co_await async::sleep_for(env_.timings.close_linger);
}

asio::awaitable<Expected<void, std::string>> Client::release_game_license(
    types::game_license::GameLicenseReleaseData data) {
  Command command = cs::commands::ReleaseGameLicense{std::move(data)};
  auto response = co_await send_data(std::move(command));
  if (!response) co_return unexpected(std::move(response).error());
  if (!response->status.ok()) co_return unexpected(response->status.error().message);
  co_return Expected<void, std::string>();
}

}  // namespace quorvanta::engine
