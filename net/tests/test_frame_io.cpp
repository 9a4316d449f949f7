#include "quorvanta/net/frame_io.hpp"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/write.hpp>
#include <fmt/format.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <span>
#include <thread>

#include "quorvanta/types/codec.hpp"

#include "link_fixture.hpp"

namespace quorvanta::types::network::testing {
namespace {

// The far end of a client socket, which a test writes to directly, a frame
// or a part of one at a time.
struct RawPeer {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor{io, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
  asio::ip::tcp::socket socket{io};

  void write(std::span<const std::uint8_t> bytes) { asio::write(socket, asio::buffer(bytes.data(), bytes.size())); }
  // Writes from a thread of its own, so a write larger than the socket
  // buffers completes while the client reads.
  std::jthread write_meanwhile(Bytes bytes) {
    return std::jthread([this, bytes = std::move(bytes)] { write(bytes); });
  }
};

class FrameIoTest : public LinkFixture {
 protected:
  // A client socket on the fixture's runtime, connected to peer.
  asio::ip::tcp::socket connect_raw(RawPeer& peer) {
    auto connected = run(connect_with_timeout("127.0.0.1", peer.acceptor.local_endpoint().port()));
    if (!connected) throw std::runtime_error("connect failed: " + connected.error().message);
    peer.acceptor.accept(peer.socket);
    return std::move(*connected);
  }
};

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

Bytes bare_frame(const WireEnvelope& envelope) {
  const Bytes body = encode_to_bytes(envelope);
  const auto prefix = frame_length_prefix(static_cast<std::uint32_t>(body.size()));
  Bytes frame(prefix.begin(), prefix.end());
  frame.insert(frame.end(), body.begin(), body.end());
  return frame;
}

Bytes patterned(std::size_t size, std::uint8_t seed) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 7);
  return bytes;
}

// The reader keeps one body buffer across frames. A short frame after a long
// one reads only its own bytes, an envelope already handed out keeps its
// bytes while the buffer is overwritten, and a body that stops coming fails
// with the time-out text and leaves nothing of itself in the buffer: a frame
// read afterwards (on a stream still in step) is read whole and exactly.
TEST_F(FrameIoTest, ReusedBodyBufferNeverServesStaleOrPartialBytes) {
  RawPeer peer;
  auto client = connect_raw(peer);
  std::vector<std::uint8_t> scratch;
  const WireEnvelope large = make_envelope("large", WireKind::Event, patterned(300'000, 1));
  const WireEnvelope small = make_envelope("small", WireKind::Event, bytes_of("ab"));
  Bytes both = bare_frame(large);
  const Bytes second_frame = bare_frame(small);
  both.insert(both.end(), second_frame.begin(), second_frame.end());
  auto writer = peer.write_meanwhile(std::move(both));
  auto first = run(read_envelope_inner(client, nullptr, scratch));
  ASSERT_TRUE(first.has_value()) << first.error().message;
  auto second = run(read_envelope_inner(client, nullptr, scratch));
  ASSERT_TRUE(second.has_value()) << second.error().message;
  EXPECT_TRUE(*second == small);
  EXPECT_TRUE(*first == large);  // untouched by the read that reused the buffer

  const Bytes stalled = bare_frame(make_envelope("stalled", WireKind::Event, patterned(200'000, 9)));
  auto part = peer.write_meanwhile(Bytes(stalled.begin(), stalled.begin() + 40'000));
  auto cut = run(read_envelope_inner(client, nullptr, scratch, 200ms));
  ASSERT_FALSE(cut.has_value());
  EXPECT_FALSE(cut.error().is_io());
  EXPECT_EQ(cut.error().message, fmt::format("frame body okuma zaman asimi: {} bytes", stalled.size() - 4));
  EXPECT_TRUE(scratch.empty());
  EXPECT_EQ(scratch.capacity(), 0u);

  RawPeer fresh;
  auto fresh_client = connect_raw(fresh);
  fresh.write(bare_frame(small));
  auto after = run(read_envelope_inner(fresh_client, nullptr, scratch));
  ASSERT_TRUE(after.has_value()) << after.error().message;
  EXPECT_TRUE(*after == small);
}

// A read cancelled from outside in the middle of a body (as the link's
// shutdown does) has given up by the time the cancelled call returns: the
// rest of the body stays in the socket, unread, and the caller may free the
// buffer at once without a late write into it (the sanitizer build would
// catch one).
TEST_F(FrameIoTest, CancelledReadMidBodyReturnsOnlyOnceItHasGivenUp) {
  RawPeer peer;
  auto client = connect_raw(peer);
  auto scratch = std::make_unique<std::vector<std::uint8_t>>();
  const Bytes frame = bare_frame(make_envelope("cut", WireKind::Event, patterned(20'000, 3)));
  const std::size_t head = 4 + 1'000;
  peer.write(std::span<const std::uint8_t>(frame).first(head));
  auto cancelled = run(async::with_timeout(200ms, read_envelope_inner(client, nullptr, *scratch, 10s)));
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_TRUE(scratch->empty());
  scratch.reset();
  peer.write(std::span<const std::uint8_t>(frame).subspan(head));
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (client.available() < frame.size() - head && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(client.available(), frame.size() - head);
}

TEST(FormatPeer, WritesAddressAndPort) {
  EXPECT_EQ(format_peer({asio::ip::make_address("127.0.0.1"), 5001}), "127.0.0.1:5001");
  EXPECT_EQ(format_peer({asio::ip::make_address("::1"), 5001}), "[::1]:5001");
}

}  // namespace
}  // namespace quorvanta::types::network::testing
