// Request and response bodies over a live link to the test cafe server: the
// client's heartbeat and its answer, and the client's answers to the server's
// own requests, decodable or not.
#include <gtest/gtest.h>

#include <mutex>

#include "link_fixture.hpp"
#include "quorvanta/types/client_server/request.hpp"
#include "quorvanta/types/client_server/response.hpp"
#include "quorvanta/types/codec.hpp"

namespace quorvanta::types::network::testing {
namespace {

using client_server::ClientRuntimeSync;
using client_server::ClientServerData;
using client_server::ClientServerInfo;
using client_server::Command;
using client_server::ServerResponse;
namespace commands = client_server::commands;

class RequestExchangeTest : public LinkFixture {
 protected:
  // What the engine does with a request envelope from the server: decode the
  // body, answer with its id at once, and keep the command for processing.
  // The answer to a body that does not decode is 400 "decodeError", under
  // the envelope's id since the body's own is unknown.
  std::optional<Command> answer(const WireEnvelope& request) {
    auto body = decode_from_bytes<ClientServerData>(request.payload);
    const ServerResponse response =
        body ? ServerResponse::acknowledge(body->value.id) : ServerResponse::undecodable(request.id);
    WireEnvelope envelope{request.id, request.timestamp, WireKind::Response, encode_to_bytes(response)};
    auto written = run(write_one(connection_, std::move(envelope)));
    EXPECT_TRUE(written.has_value()) << written.error();
    if (!body) return std::nullopt;
    return std::move(body->value.command);
  }

  static asio::awaitable<Expected<void, std::string>> write_one(std::shared_ptr<TcpConnection> c, WireEnvelope e) {
    co_return co_await c->write(std::move(e));
  }

  // The server's request as the server builds it.
  static WireEnvelope server_request(std::string id, Bytes body) {
    return WireEnvelope{std::move(id), 1'700'000'000, WireKind::Request, std::move(body)};
  }

  // The client's last frame, read back as a response body.
  static ServerResponse last_response(const ServerLink& link) {
    const auto frames = link.received();
    EXPECT_FALSE(frames.empty());
    if (frames.empty() || !frames.back().envelope) return {};
    const WireEnvelope& envelope = *frames.back().envelope;
    EXPECT_EQ(envelope.kind, WireKind::Response);
    auto response = decode_from_bytes<ServerResponse>(envelope.payload);
    EXPECT_TRUE(response.has_value());
    return response ? response->value : ServerResponse{};
  }
};

// A heartbeat: Ping in a request body under the envelope's id; the server
// answers Ok with a ClientRuntimeSync, which the client reads from the
// response's payload.
TEST_F(RequestExchangeTest, HeartbeatIsAnsweredWithARuntimeSync) {
  start_server({.auth = AuthMode::FromFirstReply});
  ClientRuntimeSync sync;
  sync.kiosk_mode = true;
  sync.file_port = 5002;
  sync.locale = "tr";
  sync.server_time = 1'700'000'123;
  std::mutex seen_mutex;  // the hook runs on the server's thread
  std::optional<ClientServerData> seen_by_server;
  server_->on_envelope([&](ServerLink& link, const WireEnvelope& envelope) {
    auto body = decode_from_bytes<ClientServerData>(envelope.payload);
    if (!body) {
      link.reply(envelope, encode_to_bytes(ServerResponse::undecodable(envelope.id)));
      return;
    }
    {
      std::lock_guard lock(seen_mutex);
      seen_by_server = body->value;
    }
    link.reply(envelope, encode_to_bytes(ServerResponse{body->value.id, {}, encode_to_bytes(sync)}));
  });
  auto link = connect();

  client_server::PingInfo ping;
  ping.t = 1'700'000'000;
  ping.session_info.mac_address = "aa:bb:cc:dd:ee:ff";
  const ClientServerData body{"6f1c2d3e-0000-4000-8000-000000000001", 1'700'000'000,
                              ClientServerInfo::for_client("secret", "pc-07", "aa:bb:cc:dd:ee:ff"),
                              commands::Ping{ping}};
  auto reply =
      run(send_one(connection_, WireEnvelope{body.id, body.timestamp, WireKind::Request, encode_to_bytes(body)}));
  ASSERT_TRUE(reply.has_value()) << reply.error();
  EXPECT_EQ(reply->id, body.id);

  {
    std::lock_guard lock(seen_mutex);
    ASSERT_TRUE(seen_by_server.has_value());
    EXPECT_TRUE(*seen_by_server == body);
    EXPECT_EQ(seen_by_server->info.protocol_tag, "1.0.1+auth1");
  }

  auto response = decode_from_bytes<ServerResponse>(reply->payload);
  ASSERT_TRUE(response.has_value()) << response.error().describe();
  EXPECT_EQ(response->value.id, body.id);
  ASSERT_TRUE(response->value.status.ok());
  ASSERT_TRUE(response->value.payload.has_value());
  auto decoded_sync = decode_from_bytes<ClientRuntimeSync>(*response->value.payload);
  ASSERT_TRUE(decoded_sync.has_value()) << decoded_sync.error().describe();
  EXPECT_EQ(decoded_sync->value, sync);
}

// A server request is acknowledged with its id, Ok and no payload, and its
// command is what the server sent.
TEST_F(RequestExchangeTest, ServerRequestIsAcknowledgedWithItsId) {
  start_server({.auth = AuthMode::FromFirstReply});
  auto link = connect();
  const ClientServerData body{"srv-1", 1'700'000'000, ClientServerInfo{}, commands::AddTime{-60}};
  link->send(server_request("srv-1", encode_to_bytes(body)));

  auto event = run(events_.receive());
  ASSERT_TRUE(event.has_value());
  const auto command = answer(event->envelope);
  ASSERT_TRUE(command.has_value());
  ASSERT_TRUE(command->is<commands::AddTime>());
  EXPECT_EQ(command->get_if<commands::AddTime>()->value, -60);

  ASSERT_TRUE(link->wait_for_received(1));
  EXPECT_EQ(link->received().back().envelope->id, "srv-1");
  EXPECT_EQ(encode_to_bytes(last_response(*link)), (Bytes{0x05, 0x73, 0x72, 0x76, 0x2D, 0x31, 0x00, 0x00}));
}

// A body whose command tag is past the catalogue is answered 400
// "decodeError" under the request's id, and nothing of it is processed.
TEST_F(RequestExchangeTest, UndecodableRequestIsAnsweredWithDecodeError) {
  start_server({.auth = AuthMode::FromFirstReply});
  auto link = connect();
  Bytes body = encode_to_bytes(ClientServerData{"x", 1, ClientServerInfo{}, commands::Pause{}});
  body.back() = 0x7D;  // tag 125
  link->send(server_request("x", body));

  auto event = run(events_.receive());
  ASSERT_TRUE(event.has_value());
  EXPECT_FALSE(answer(event->envelope).has_value());

  ASSERT_TRUE(link->wait_for_received(1));
  EXPECT_EQ(link->received().back().envelope->id, "x");
  EXPECT_EQ(encode_to_bytes(last_response(*link)), (Bytes{0x01, 0x78, 0x01, 0xFB, 0x90, 0x01, 0x0B, 0x64, 0x65, 0x63,
                                                          0x6F, 0x64, 0x65, 0x45, 0x72, 0x72, 0x6F, 0x72, 0x00}));
}

}  // namespace
}  // namespace quorvanta::types::network::testing
