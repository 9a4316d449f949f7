// Frames on a live link: golden bytes, negotiation, and each frame fault.
#include "quorvanta/net/tcp_connection.hpp"

#include <gtest/gtest.h>

#include <asio/experimental/awaitable_operators.hpp>

#include "link_fixture.hpp"
#include "quorvanta/types/codec.hpp"
#include "quorvanta/types/crypto/hash.hpp"

namespace quorvanta::types::network::testing {
namespace {

class FrameLinkTest : public LinkFixture {
 protected:
  void each_fault_gives_exactly_one_close_notice(const std::string& payload);
};

// {id "r1", timestamp 1700000000, Response, payload AA BB} as a bare frame:
// length 12 big-endian; id as length 2 and "r1"; the timestamp needs the
// 4-byte varint form (FC, then 0x6553F100 little-endian); kind index 1;
// payload as length 2 and its bytes.
const Bytes kGoldenFrame = {0x00, 0x00, 0x00, 0x0C, 0x02, 0x72, 0x31, 0xFC, 0x00,
                            0xF1, 0x53, 0x65, 0x01, 0x02, 0xAA, 0xBB};

asio::awaitable<Expected<void, std::string>> write_one(std::shared_ptr<TcpConnection> c, WireEnvelope e) {
  co_return co_await c->write(std::move(e));
}

TEST_F(FrameLinkTest, BareFramesMatchTheGoldenBytesBothWays) {
  start_server();
  auto link = connect({.authenticated = false});
  const auto golden = make_envelope("r1", WireKind::Response, {0xAA, 0xBB});

  ASSERT_TRUE(run(write_one(connection_, golden)).has_value());
  ASSERT_TRUE(link->wait_for_received(1));
  EXPECT_EQ(link->received()[0].body, Bytes(kGoldenFrame.begin() + 4, kGoldenFrame.end()));

  // The same bytes from the server, as a Request, reach the owner decoded.
  Bytes as_request = kGoldenFrame;
  as_request[12] = 0x00;
  link->send_raw(as_request);
  auto event = run(events_.receive());
  ASSERT_TRUE(event.has_value());
  EXPECT_EQ(event->envelope.id, "r1");
  EXPECT_EQ(event->envelope.timestamp, 1'700'000'000u);
  EXPECT_EQ(event->envelope.kind, WireKind::Request);
  EXPECT_EQ(event->envelope.payload, (Bytes{0xAA, 0xBB}));
}

// Bare frames both ways until the server's first authenticated frame; from
// then on only authenticated frames, and the client's first one carries
// direction 1, the server's nonce, sequence 1 and a tag over all before it.
TEST_F(FrameLinkTest, NegotiatesOnTheServersFirstAuthenticatedFrame) {
  start_server({.auth = AuthMode::AfterFrames, .auth_after_frames = 2});
  auto link = connect();
  for (const char* id : {"one", "two", "three", "four"}) {
    auto reply = run(send_one(connection_, request(id, "x")));
    ASSERT_TRUE(reply.has_value()) << id << ": " << reply.error();
  }
  const auto frames = link->received();
  ASSERT_EQ(frames.size(), 4u);
  EXPECT_FALSE(frames[0].authenticated);  // answered bare
  EXPECT_FALSE(frames[1].authenticated);  // answered authenticated
  EXPECT_TRUE(frames[2].authenticated);
  EXPECT_TRUE(frames[3].authenticated);
  for (const auto& f : frames) EXPECT_TRUE(f.error.empty()) << f.error;

  // The layout of the client's first authenticated frame.
  const Bytes& body = frames[2].body;
  const Bytes envelope = encode_to_bytes(request("three", "x"));
  ASSERT_EQ(body.size(), envelope.size() + 62);
  EXPECT_EQ(Bytes(body.begin(), body.begin() + 6), (Bytes{'V', 'Q', 'F', '2', 0x01, 0x01}));
  const auto nonce = link->nonce();
  EXPECT_EQ(Bytes(body.begin() + 6, body.begin() + 22), Bytes(nonce.begin(), nonce.end()));
  EXPECT_EQ(Bytes(body.begin() + 22, body.begin() + 30), (Bytes{0, 0, 0, 0, 0, 0, 0, 1}));
  EXPECT_EQ(Bytes(body.begin() + 30, body.end() - 32), envelope);
  auto tag = crypto::hmac_sha256(key(), std::span<const std::uint8_t>(body.data(), body.size() - 32));
  ASSERT_TRUE(tag.has_value());
  EXPECT_EQ(Bytes(body.end() - 32, body.end()), Bytes(tag->begin(), tag->end()));
  EXPECT_EQ(frames[3].body[29], 0x02);  // sequence 2
}

struct FaultCase {
  const char* name;
  FrameFault fault;
};

// Each fault in a server frame after negotiation ends the link: the waiting
// request fails at once, exactly one close notice comes, nothing is printed,
// and a later send fails at once. Small frames are checked in order; large
// ones (64 KiB and more) have their signatures checked on a worker while the
// next frames are read, and must end the link the same way.
TEST_F(FrameLinkTest, EachFrameFaultGivesExactlyOneCloseNotice) {
  for (const std::size_t payload : {std::size_t{4}, std::size_t{100'000}}) {
    SCOPED_TRACE("payload of " + std::to_string(payload) + " bytes");
    each_fault_gives_exactly_one_close_notice(std::string(payload, 'p'));
  }
}

// Signed frames large and small, answers and server requests mixed, reach
// the owner in the order sent and each answer its own request, while several
// large frames are being checked at once.
TEST_F(FrameLinkTest, LargeAndSmallFramesKeepTheirOrder) {
  start_server({.auth = AuthMode::FromFirstReply});
  constexpr int kFrames = 40;
  server_->on_envelope([](ServerLink& link, const WireEnvelope& e) {
    if (e.id != "start") return;
    link.reply(e, bytes_of("go"));
    for (int i = 0; i < kFrames; ++i) {
      const std::size_t size = i % 3 == 0 ? 10 : 70'000 + static_cast<std::size_t>(i);
      link.send(make_envelope("event-" + std::to_string(i), WireKind::Request,
                              Bytes(size, static_cast<std::uint8_t>(i))));
    }
  });
  auto link = connect({.timings = {30s, 30s}});
  auto started = run(send_one(connection_, request("start")));
  ASSERT_TRUE(started.has_value()) << started.error();
  for (int i = 0; i < kFrames; ++i) {
    auto event = run(async::with_timeout(30s, events_.receive()));
    ASSERT_TRUE(event && event->has_value()) << i;
    const WireEnvelope& got = (*event)->envelope;
    EXPECT_EQ(got.id, "event-" + std::to_string(i));
    const std::size_t size = i % 3 == 0 ? 10 : 70'000 + static_cast<std::size_t>(i);
    EXPECT_EQ(got.payload, Bytes(size, static_cast<std::uint8_t>(i))) << i;
  }

  // Large answers to requests in flight together, each to its own request.
  server_->on_envelope([](ServerLink& link, const WireEnvelope& e) { link.reply(e, e.payload); });
  auto answers = run([](std::shared_ptr<TcpConnection> c) -> asio::awaitable<std::vector<std::string>> {
    using namespace asio::experimental::awaitable_operators;
    std::vector<std::string> results;
    for (int round = 0; round < 5; ++round) {
      auto a = send_one(c, request("a" + std::to_string(round), std::string(200'000, 'a')));
      auto b = send_one(c, request("b" + std::to_string(round), "b"));
      auto d = send_one(c, request("d" + std::to_string(round), std::string(90'000, 'd')));
      auto all = co_await (std::move(a) && std::move(b) && std::move(d));
      for (const auto& reply : {std::get<0>(all), std::get<1>(all), std::get<2>(all)}) {
        results.push_back(reply ? reply->id + ":" + std::to_string(reply->payload.size()) : reply.error());
      }
    }
    co_return results;
  }(connection_));
  ASSERT_EQ(answers.size(), 15u);
  for (int round = 0; round < 5; ++round) {
    const std::string r = std::to_string(round);
    EXPECT_EQ(answers[static_cast<std::size_t>(round) * 3], "a" + r + ":200000");
    EXPECT_EQ(answers[static_cast<std::size_t>(round) * 3 + 1], "b" + r + ":1");
    EXPECT_EQ(answers[static_cast<std::size_t>(round) * 3 + 2], "d" + r + ":90000");
  }
}

void FrameLinkTest::each_fault_gives_exactly_one_close_notice(const std::string& payload) {
  const FaultCase cases[] = {
      {"wrong direction", FrameFault::WrongDirection}, {"wrong version", FrameFault::WrongVersion},
      {"sequence gap", FrameFault::SequenceGap},       {"repeated sequence", FrameFault::RepeatedSequence},
      {"wrong nonce", FrameFault::WrongNonce},         {"bad tag", FrameFault::BadTag},
      {"bare after auth", FrameFault::BareAfterAuth},  {"zero length", FrameFault::ZeroLength},
      {"oversize length", FrameFault::OversizeLength}, {"too short", FrameFault::TooShort},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start_server({.auth = AuthMode::FromFirstReply});
    const FrameFault fault = c.fault;
    server_->on_envelope([fault](ServerLink& link, const WireEnvelope& e) {
      link.reply(e, e.payload, {.fault = e.id == "faulty" ? fault : FrameFault::None});
    });
    connect({.timings = {30s, 5s}});
    auto good = run(send_one(connection_, request("good", payload)));
    ASSERT_TRUE(good.has_value()) << good.error();
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    auto faulty = run(send_one(connection_, request("faulty", payload)));
    auto notice = next_close_notice();
    auto after = run(send_one(connection_, request("after")));
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(faulty.has_value());
    EXPECT_EQ(faulty.error(), "client_disconnected");
    EXPECT_TRUE(notice.has_value());
    EXPECT_TRUE(no_more_close_notices());
    ASSERT_FALSE(after.has_value());
    EXPECT_EQ(after.error(), "client_disconnected");
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "");
    finish_link();
    server_.reset();
  }
}

// Before negotiation a wrong nonce is simply adopted (it is the server's
// first), and any number of bare frames is accepted.
TEST_F(FrameLinkTest, BeforeNegotiationBareFramesAndTheFirstNonceAreAccepted) {
  start_server({.auth = AuthMode::AfterFrames, .auth_after_frames = 3});
  server_->on_envelope([](ServerLink& link, const WireEnvelope& e) {
    link.reply(e, e.payload, {.fault = e.id == "third" ? FrameFault::WrongNonce : FrameFault::None});
  });
  connect();
  for (const char* id : {"first", "second", "third"}) {
    auto reply = run(send_one(connection_, request(id)));
    ASSERT_TRUE(reply.has_value()) << id << ": " << reply.error();
  }
  ASSERT_TRUE(connection_->frame_auth().has_value());
  EXPECT_TRUE(connection_->frame_auth()->peer_authenticated());
}

}  // namespace
}  // namespace quorvanta::types::network::testing
