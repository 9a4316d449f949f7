#include "quorvanta/net/tcp_connection.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>

#include "link_fixture.hpp"
#include "quorvanta/types/codec.hpp"

namespace quorvanta::types::network::testing {
namespace {

class TcpConnectionTest : public LinkFixture {};

asio::awaitable<std::vector<Expected<WireEnvelope, std::string>>> send_many(std::shared_ptr<TcpConnection> c,
                                                                           std::vector<WireEnvelope> requests) {
  auto executor = co_await asio::this_coro::executor;
  std::vector<async::OneshotReceiver<Expected<WireEnvelope, std::string>>> replies;
  async::TaskGroup tasks(nullptr);
  for (auto& r : requests) {
    auto slot = async::make_oneshot<Expected<WireEnvelope, std::string>>();
    replies.push_back(std::move(slot.second));
    tasks.spawn(executor, "sender",
                [](std::shared_ptr<TcpConnection> conn, WireEnvelope e,
                   async::OneshotSender<Expected<WireEnvelope, std::string>> out) -> asio::awaitable<void> {
                  auto result = co_await conn->send(std::move(e));
                  out.send(std::move(result));
                }(c, std::move(r), std::move(slot.first)));
  }
  std::vector<Expected<WireEnvelope, std::string>> results;
  for (auto& reply : replies) {
    auto got = co_await reply.receive();
    if (got) {
      results.push_back(std::move(*got));
    } else {
      results.push_back(unexpected(std::string("sender task lost")));
    }
  }
  co_await tasks.wait_all();
  co_return results;
}

std::vector<WireEnvelope> numbered_requests(int n, const std::string& prefix = "req-") {
  std::vector<WireEnvelope> out;
  for (int i = 0; i < n; ++i) out.push_back(request(prefix + std::to_string(i), "payload-" + std::to_string(i)));
  return out;
}

// 64 senders at once, answered in the reverse order of arrival over an
// authenticated link: each gets the response with its own id and payload.
TEST_F(TcpConnectionTest, MatchesResponsesToRequestsAnsweredInReverseOrder) {
  start_server({.auth = AuthMode::FromFirstReply});
  std::mutex m;
  std::vector<WireEnvelope> held;
  server_->on_envelope([&](ServerLink& link, const WireEnvelope& e) {
    std::lock_guard lock(m);
    held.push_back(e);
    if (held.size() < 64) return;
    for (auto it = held.rbegin(); it != held.rend(); ++it) link.reply(*it, it->payload);
  });
  auto link = connect();
  auto results = run(send_many(connection_, numbered_requests(64)));
  ASSERT_EQ(results.size(), 64u);
  for (std::size_t i = 0; i < results.size(); ++i) {
    ASSERT_TRUE(results[i].has_value()) << results[i].error();
    EXPECT_EQ(results[i]->id, "req-" + std::to_string(i));
    EXPECT_EQ(results[i]->kind, WireKind::Response);
    EXPECT_EQ(results[i]->payload, bytes_of("payload-" + std::to_string(i)));
  }
  // The server's frames were all authenticated and numbered without gap, so
  // the client accepted them in order; its own frames after the first answer
  // passed the server's checks too.
  for (const auto& frame : link->received()) EXPECT_TRUE(frame.error.empty()) << frame.error;
}

// A late answer fails the request with "client_response_timeout", the late
// response is dropped with its console line, and the link stays usable.
TEST_F(TcpConnectionTest, LateAnswerTimesOutAndLeavesTheLinkUp) {
  start_server();
  server_->on_envelope([](ServerLink& link, const WireEnvelope& e) {
    const bool late = e.id == "late";
    link.reply(e, e.payload, {.delay = late ? 300ms : 0ms});
  });
  auto link = connect({.timings = {100ms, 5s}});
  ::testing::internal::CaptureStderr();
  auto late = run(send_one(connection_, request("late")));
  ASSERT_FALSE(late.has_value());
  EXPECT_EQ(late.error(), "client_response_timeout");
  ASSERT_TRUE(link->wait_for_received(1));
  run(async::sleep_for(400ms));  // the late response arrives meanwhile
  auto next = run(send_one(connection_, request("next")));
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(next.has_value()) << next.error();
  EXPECT_EQ(next->id, "next");
  EXPECT_NE(err.find("❌ Pending map'te id bulunamadı\n"), std::string::npos) << err;
}

// Two sends with one id: the first fails at once, the second gets the answer.
TEST_F(TcpConnectionTest, DuplicateIdFailsTheOlderSend) {
  start_server();
  std::atomic<int> seen{0};
  server_->on_envelope([&](ServerLink& link, const WireEnvelope& e) {
    if (++seen == 2) link.reply(e, bytes_of("second"));
  });
  connect({.timings = {30s, 5s}});
  std::vector<WireEnvelope> twins{request("same", "a"), request("same", "b")};
  auto results = run(send_many(connection_, std::move(twins)));
  ASSERT_EQ(results.size(), 2u);
  ASSERT_FALSE(results[0].has_value());
  EXPECT_EQ(results[0].error(), "client_disconnected");
  ASSERT_TRUE(results[1].has_value()) << results[1].error();
  EXPECT_EQ(results[1]->payload, bytes_of("second"));
}

// Whatever ends the reader, every waiting send fails at once with
// "client_disconnected" (the 30 s limit would say "client_response_timeout"),
// one close notice arrives, and a later send fails at once too.
TEST_F(TcpConnectionTest, ReaderEndFailsEveryWaiterAtOnce) {
  enum class End { ServerCloses, ServerResets, ClientCloses };
  for (End end : {End::ServerCloses, End::ServerResets, End::ClientCloses}) {
    SCOPED_TRACE(static_cast<int>(end));
    start_server();
    std::atomic<int> seen{0};
    server_->on_envelope([&](ServerLink&, const WireEnvelope&) { ++seen; });  // never answers
    auto link = connect({.timings = {30s, 5s}});
    auto connection = connection_;
    auto ended = [&]() -> asio::awaitable<std::vector<Expected<WireEnvelope, std::string>>> {
      co_return co_await send_many(connection, numbered_requests(10));
    };
    ::testing::internal::CaptureStdout();
    std::thread trigger([&] {
      while (seen.load() < 10) std::this_thread::sleep_for(1ms);
      if (end == End::ServerCloses) link->close();
      if (end == End::ServerResets) link->reset();
      if (end == End::ClientCloses) connection->close();
    });
    auto results = run(ended());
    trigger.join();
    auto notice = next_close_notice();
    const std::string out = ::testing::internal::GetCapturedStdout();
    for (const auto& r : results) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error(), "client_disconnected");
    }
    ASSERT_TRUE(notice.has_value());
    EXPECT_EQ(notice->peer, server_->endpoint());
    EXPECT_FALSE(notice->reason.has_value());
    auto after = run(send_one(connection_, request("after")));
    ASSERT_FALSE(after.has_value());
    if (end == End::ClientCloses) {
      EXPECT_EQ(out, "🔌 Bağlantı manuel kapatıldı: " + peer_text() + "\n");
      EXPECT_TRUE(link->wait_for_end_of_stream());  // the writer shut its direction down
      EXPECT_EQ(after.error(), "client_writer_closed");
    } else {
      EXPECT_EQ(out, "");
      EXPECT_EQ(after.error(), "client_disconnected");
    }
    EXPECT_TRUE(no_more_close_notices());
    finish_link();
    server_.reset();
  }
}

// The server closing the stream is a debug log line through the facade.
TEST_F(TcpConnectionTest, ServerCloseIsLoggedAtDebug) {
  start_server();
  auto link = connect();
  link->close();
  ASSERT_TRUE(next_close_notice().has_value());
  bool found = false;
  for (const auto& line : sink_->lines()) {
    if (line.message == "tcp: connection closed " + peer_text()) {
      found = true;
      EXPECT_EQ(line.level, logging::Level::Debug);
      EXPECT_EQ(line.target, "quorvanta_types::network::tcp_connection");
    }
  }
  EXPECT_TRUE(found);
}

// A close while no task waits on the shutdown signal is not lost: the reader
// is busy handing an event to a full owner channel, and once the owner takes
// it, the reader sees the close at its next pass.
TEST_F(TcpConnectionTest, CloseWhileReaderIsBusyStillEndsTheLink) {
  start_server();
  auto link = connect({.event_capacity = 1});
  link->send(request("srv-1"));
  link->send(request("srv-2"));  // the reader waits for room with this one
  while (events_.size() < 1) run(async::sleep_for(1ms));
  run(async::sleep_for(50ms));
  ::testing::internal::CaptureStdout();
  connection_->close();
  auto first = run(events_.receive());  // room again: the reader finishes its pass
  ASSERT_TRUE(first.has_value());
  auto notice = next_close_notice();
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(notice.has_value());
  EXPECT_EQ(out, "🔌 Bağlantı manuel kapatıldı: " + peer_text() + "\n");
}

// The owner's full event channel stops the reader: a response behind the
// events is not delivered until the owner makes room.
TEST_F(TcpConnectionTest, FullEventChannelHoldsTheReaderBack) {
  start_server();
  server_->on_envelope([](ServerLink& link, const WireEnvelope& e) {
    for (int i = 0; i < 10; ++i) link.send(request("srv-" + std::to_string(i)));
    link.reply(e, bytes_of("behind the events"));
  });
  connect({.event_capacity = 4});
  std::atomic<bool> done{false};
  std::optional<Expected<WireEnvelope, std::string>> reply;
  std::thread sender([&] {
    reply.emplace(run(send_one(connection_, request("held"))));
    done = true;
  });
  while (events_.size() < 4) std::this_thread::sleep_for(1ms);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(events_.size(), 4u);
  EXPECT_FALSE(done.load());
  std::vector<std::string> ids;
  for (int i = 0; i < 10; ++i) {
    auto event = run(events_.receive());
    ASSERT_TRUE(event.has_value());
    ids.push_back(event->envelope.id);
    EXPECT_EQ(event->addr, server_->endpoint());
  }
  sender.join();
  ASSERT_TRUE(reply && reply->has_value());
  EXPECT_EQ((*reply)->payload, bytes_of("behind the events"));
  EXPECT_EQ(ids.front(), "srv-0");
  EXPECT_EQ(ids.back(), "srv-9");
}

// An Event envelope reaches the owner exactly like a Request.
TEST_F(TcpConnectionTest, EventsAndRequestsReachTheOwner) {
  start_server();
  auto link = connect();
  link->send(make_envelope("ev-1", WireKind::Event, bytes_of("e")));
  link->send(make_envelope("rq-1", WireKind::Request, bytes_of("r")));
  auto first = run(events_.receive());
  auto second = run(events_.receive());
  ASSERT_TRUE(first.has_value() && second.has_value());
  EXPECT_EQ(first->envelope.kind, WireKind::Event);
  EXPECT_EQ(first->envelope.payload, bytes_of("e"));
  EXPECT_EQ(second->envelope.kind, WireKind::Request);
}

// The owner dropping its event channel ends the reader with a warning.
TEST_F(TcpConnectionTest, DroppedEventChannelEndsTheReader) {
  start_server();
  auto link = connect();
  events_.close();
  link->send(request("srv"));
  ASSERT_TRUE(next_close_notice().has_value());
  bool found = false;
  for (const auto& line : sink_->lines()) {
    if (line.message != "event_tx closed, terminating reader loop to prevent zombie connection") continue;
    found = true;
    EXPECT_EQ(line.level, logging::Level::Warn);
    ASSERT_EQ(line.fields.size(), 1u);
    EXPECT_EQ(line.fields[0].first, "addr");
    EXPECT_EQ(line.fields[0].second, peer_text());
  }
  EXPECT_TRUE(found);
}

// A frame body that stops coming ends the link after the (shortened) body
// limit, silently apart from the close notice.
TEST_F(TcpConnectionTest, StalledFrameBodyEndsTheLinkSilently) {
  start_server();
  auto link = connect({.timings = {5s, 100ms}});
  ::testing::internal::CaptureStderr();
  link->stall_mid_frame(request("stalled", "0123456789"), 5);
  auto notice = next_close_notice();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(notice.has_value());
  EXPECT_EQ(err, "");
}

// The body limit counts for each frame from its own length prefix: a run of
// bodies that each take well under the limit, but together far more, all
// arrive; a body that stalls after them still ends the link.
TEST_F(TcpConnectionTest, BodyLimitCountsForEachFrameOnItsOwn) {
  start_server();
  auto link = connect({.timings = {5s, 400ms}});
  for (int i = 0; i < 4; ++i) {
    const std::string id = "slow-" + std::to_string(i);
    const Bytes body = types::encode_to_bytes(request(id, "0123456789"));
    Bytes head{0, 0, static_cast<std::uint8_t>(body.size() >> 8), static_cast<std::uint8_t>(body.size())};
    head.insert(head.end(), body.begin(), body.begin() + 3);
    link->send_raw(std::move(head));
    std::this_thread::sleep_for(150ms);
    link->send_raw(Bytes(body.begin() + 3, body.end()));
    auto event = run(async::with_timeout(5s, events_.receive()));
    ASSERT_TRUE(event.has_value() && event->has_value()) << id;
    EXPECT_EQ((*event)->envelope.id, id);
  }
  link->stall_mid_frame(request("stalled", "0123456789"), 5);
  EXPECT_TRUE(next_close_notice().has_value());
}

// An envelope too large for any reader is refused at once and the link goes on.
TEST_F(TcpConnectionTest, OversizeEnvelopeIsRefusedBeforeQueueing) {
  start_server();
  connect();
  Bytes huge(kMaxFrameBody, 0x5a);
  auto refused = run(send_one(connection_, make_envelope("big", WireKind::Request, std::move(huge))));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().rfind("frame body too large: ", 0), 0u) << refused.error();
  EXPECT_NE(refused.error().find("(max 67108864)"), std::string::npos);
  auto fine = run(send_one(connection_, request("small")));
  EXPECT_TRUE(fine.has_value());
}

}  // namespace
}  // namespace quorvanta::types::network::testing
