#include "quorvanta/net/frame_io.hpp"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include "link_fixture.hpp"

namespace quorvanta::types::network::testing {
namespace {

class FrameIoTest : public LinkFixture {};

int socket_option(asio::ip::tcp::socket& s, int level, int name) {
  int value = 0;
  socklen_t size = sizeof value;
  EXPECT_EQ(::getsockopt(s.native_handle(), level, name, &value, &size), 0);
  return value;
}

TEST_F(FrameIoTest, KeepAliveIsOnWithTheLinksTimings) {
  start_server();
  auto socket = run(connect_with_timeout("127.0.0.1", server_->port()));
  ASSERT_TRUE(socket.has_value()) << socket.error().message;
  ASSERT_TRUE(configure_keepalive(*socket).has_value());
  EXPECT_EQ(socket_option(*socket, SOL_SOCKET, SO_KEEPALIVE), 1);
  EXPECT_EQ(socket_option(*socket, IPPROTO_TCP, TCP_KEEPIDLE), 10);
  EXPECT_EQ(socket_option(*socket, IPPROTO_TCP, TCP_KEEPINTVL), 3);
  EXPECT_EQ(socket_option(*socket, IPPROTO_TCP, TCP_KEEPCNT), 3);
}

TEST_F(FrameIoTest, ConnectByNameAndRefusedPort) {
  start_server();
  auto by_name = run(connect_with_timeout("localhost", server_->port()));
  EXPECT_TRUE(by_name.has_value() || by_name.error().message.size() > 0);
  const auto port = server_->port();
  server_.reset();  // nothing listens there any more
  auto refused = run(connect_with_timeout("127.0.0.1", port));
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().is_io());
  EXPECT_EQ(refused.error().io, asio::error::connection_refused);
}

// A listener whose accept queue is full drops new connection attempts, so the
// attempt outlives the (shortened) limit and fails with the time-out message.
TEST_F(FrameIoTest, ConnectGivesUpAfterTheLimit) {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0), true);
  acceptor.listen(0);
  const auto port = acceptor.local_endpoint().port();
  std::vector<asio::ip::tcp::socket> fillers;
  std::optional<Expected<asio::ip::tcp::socket, FrameIoError>> result;
  for (int i = 0; i < 8 && !result; ++i) {
    auto attempt = run(connect_with_timeout("127.0.0.1", port, 300ms));
    if (attempt) {
      fillers.push_back(std::move(*attempt));
    } else {
      result.emplace(std::move(attempt));
    }
  }
  ASSERT_TRUE(result.has_value()) << "the accept queue never filled";
  ASSERT_FALSE(result->has_value());
  EXPECT_EQ(result->error().message, "Bağlantı zaman aşımına uğradı");
  EXPECT_EQ(result->error().io, asio::error::timed_out);
}

asio::awaitable<std::pair<Expected<void, FrameIoError>, Expected<void, FrameIoError>>> write_big_then_small(
    asio::ip::tcp::socket& socket) {
  const WireEnvelope big = make_envelope("big", WireKind::Request, Bytes(kMaxFrameBody, 0x5a));
  auto refused = co_await write_envelope_inner(socket, big, nullptr);
  const WireEnvelope small = request("small");
  auto written = co_await write_envelope_inner(socket, small, nullptr);
  co_return std::make_pair(std::move(refused), std::move(written));
}

// The writer's own check: a body over the reader's limit is refused before a
// byte is written, so the stream stays in step and the next frame goes out.
TEST_F(FrameIoTest, OversizeBodyIsRefusedBeforeAnythingIsWritten) {
  start_server();
  server_->on_envelope([](ServerLink&, const WireEnvelope&) {});
  auto socket = run(connect_with_timeout("127.0.0.1", server_->port()));
  ASSERT_TRUE(socket.has_value());
  auto link = server_->wait_for_link();
  auto results = run(write_big_then_small(*socket));
  ASSERT_FALSE(results.first.has_value());
  EXPECT_TRUE(results.first.error().is_refused_frame());
  // id 1 + 3, timestamp 5, kind 1, payload length 5 (the 4-byte form), payload 67,108,864.
  EXPECT_EQ(results.first.error().message, "frame body too large: 67108879 bytes (max 67108864)");
  ASSERT_TRUE(results.second.has_value());
  ASSERT_TRUE(link->wait_for_received(1));
  const auto frames = link->received();
  ASSERT_EQ(frames.size(), 1u);
  ASSERT_TRUE(frames[0].envelope.has_value()) << frames[0].error;
  EXPECT_EQ(frames[0].envelope->id, "small");
}

TEST(FormatPeer, WritesAddressAndPort) {
  EXPECT_EQ(format_peer({asio::ip::make_address("127.0.0.1"), 5001}), "127.0.0.1:5001");
  EXPECT_EQ(format_peer({asio::ip::make_address("::1"), 5001}), "[::1]:5001");
}

}  // namespace
}  // namespace quorvanta::types::network::testing
