// The server exchanges of the interface commands: one request under the
// engine lock, and the few that need more of the engine while they hold it.
#include "quorvanta/engine/engine_api.hpp"
#include "quorvanta/engine/reply.hpp"
#include "quorvanta/engine/shared_client.hpp"
#include "quorvanta/logging/log.hpp"
#include "quorvanta/types/oauth/member_sign_in.hpp"

namespace quorvanta::engine::api {
namespace {

namespace cs = types::client_server;

constexpr std::string_view kCommandExchangeTarget = "quorvanta_client::models::client::commands";

// The common shape, with the lock already held.
asio::awaitable<Expected<types::Bytes, std::string>> send_checked(Client& client, cs::Command command) {
  // A transport error, and then a non-ok status, each become the error string; an ok reply without
  // a payload gives empty bytes.
  auto response = co_await client.send_data(std::move(command));
  if (!response) co_return unexpected(std::move(response).error());
  if (!response->status.ok()) co_return unexpected(response->status.error().message);
  co_return std::move(response->payload).value_or(types::Bytes{});
}

}  // namespace

// The engine lock is held across the whole send, so exchanges through one handle run one at a
// time.
asio::awaitable<Expected<types::Bytes, std::string>> exchange(ClientHandle handle, cs::Command command) {
  auto client = co_await handle->lock();
  auto reply = co_await send_checked(*client, std::move(command));
  co_return reply;
}

asio::awaitable<Expected<types::oauth::MemberQrPollStatus, std::string>> member_qr_poll(ClientHandle handle,
                                                                                       std::string poll_token) {
  using types::oauth::MemberQrPollStatus;
  auto client = co_await handle->lock();
  cs::Command command = cs::commands::MemberQrPoll{types::oauth::MemberQrPollData{std::move(poll_token)}};
  auto payload = co_await send_checked(*client, std::move(command));
  if (!payload) co_return unexpected(std::move(payload).error());
  const std::span<const std::uint8_t> bytes(*payload);
  // The decode reports how many bytes it consumed, and those remaining bytes may hold a LoginData
  // after an Approved status.
  auto status = types::decode_from_bytes<MemberQrPollStatus>(bytes);
  if (!status) co_return unexpected("decode MemberQrPollStatus: " + status.error().describe());
  // For example, a 40-byte payload whose status consumes 8 bytes leaves 32 bytes, which are
  // decoded as LoginData.
  if (status->value.is<MemberQrPollStatus::Approved>() && status->consumed < bytes.size()) {
    // A login answer that does not decode is dropped: no session, no line.
    auto login = types::decode_from_bytes<cs::LoginData>(bytes.subspan(status->consumed));
    if (login) {
      QV_LOG_INFO(kCommandExchangeTarget, "member_qr poll: Approved with LoginData, calling handle_server_login");
      // Runs under the same lock as the poll, so no other command sees the engine between the
      // approval and the login.
      co_await client->handle_server_login(std::move(login->value));
    }
  }
  co_return std::move(status->value);
}

asio::awaitable<LaunchGate> launch_gate(ClientHandle handle) {
  auto client = co_await handle->lock();
  LaunchGate gate;
  const SessionState& session = client->session;
  gate.locked = session.locked;
  // A session counts only when it has an id and at least one segment.
  gate.session = session.session_id.has_value() && !session.session_segments.empty();
  // Only Admin and Cashier users count as staff.
  gate.staff = session.user_type == cs::UserType::Admin || session.user_type == cs::UserType::Cashier;
  co_return gate;
}

// The lock is not waited for: nullopt means it was busy, not that the link is down.
std::optional<bool> try_link_up(const ClientHandle& handle) {
  auto guard = handle->try_lock();
  if (!guard) return std::nullopt;
  const Client& client = **guard;
  return client.link.connected && client.link.connection != nullptr;
}

}  // namespace quorvanta::engine::api
