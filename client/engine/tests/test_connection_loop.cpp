#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <asio/ip/udp.hpp>
#include <fstream>
#include <set>
#include <sstream>

#include "loop_fixture.hpp"
#include "quorvanta/async/task.hpp"
#include "quorvanta/test_support/run.hpp"
#include "quorvanta/types/network/udp_beacon.hpp"

namespace quorvanta::engine::testing {
namespace {

namespace commands = types::client_server::commands;

std::vector<Clock::duration> gaps(const std::vector<Clock::time_point>& times) {
  std::vector<Clock::duration> out;
  for (std::size_t i = 1; i < times.size(); ++i) out.push_back(times[i] - times[i - 1]);
  return out;
}

TEST_F(LoopTest, BackoffDoublesUpToItsLimitWhileTheServerStaysDown) {
  context_.timings.initial_backoff = 50ms;
  context_.timings.max_backoff = 400ms;
  engine_.change([this](FakeEngine::State& s) { s.port = dead_port(); });
  const auto started = Clock::now();
  start();
  ASSERT_TRUE(eventually([&] { return engine_.state().failed_at.size() >= 7; }));
  stop();
  const auto st = engine_.state();
  EXPECT_GE(st.failed_at.front() - started, 50ms);  // the first attempt waits the initial backoff
  // Each wait is at least the doubled backoff; a busy machine only makes them longer.
  const std::vector<std::chrono::milliseconds> expected = {100ms, 200ms, 400ms, 400ms, 400ms, 400ms};
  const auto measured = gaps(st.failed_at);
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_GE(measured[i], expected[i] - 1ms) << "gap " << i;
  // Capped: had it kept doubling, every one of the last three would be 800 ms or more.
  EXPECT_LT(*std::min_element(measured.begin() + 3, measured.begin() + 6), 800ms);
  // Every failed cycle: one event, one "." and no link.
  EXPECT_EQ(engine_.count_events("connection_failed"), st.failed_at.size());
  EXPECT_EQ(static_cast<std::size_t>(marks_.load()), st.failed_at.size());
  EXPECT_EQ(st.links_stored, 0);
  EXPECT_EQ(discoveries_.load(), 0);  // automatic discovery is off
  EXPECT_GE(log_->count(fmt::format("Connecting: \"127.0.0.1\" ({})", st.port)), 7U);
}

TEST_F(LoopTest, VerifiedBeaconCutsALongWaitShortAndItsAddressIsTriedFirst) {
  // Far longer than any wait of the test: only the beacon explains a link.
  context_.timings.initial_backoff = 10 * kLeastWait;
  context_.timings.max_backoff = 10 * kLeastWait;
  engine_.change([this](FakeEngine::State& s) {
    s.port = dead_port();
    s.on_address_discovered = [](const std::string&, std::uint32_t, const std::optional<std::string>&) {
      ADD_FAILURE() << "a beacon address is never handed to the shell";
    };
  });
  async::Notify stop_listener;
  std::atomic<bool> listener_done{false};
  auto socket = bind_beacon_listener_socket(runtime_.executor(), 0);
  ASSERT_TRUE(socket);
  const std::uint16_t beacon_port = socket->local_endpoint().port();
  BeaconListenerState listener{[]() -> asio::awaitable<BeaconSettings> {
                                 co_return BeaconSettings{"cafe-key", std::string("OTHER"), true};
                               },
                               context_.online, context_.hint};
  async::spawn(runtime_.executor(), run_beacon_listener(std::move(*socket), listener, stop_listener),
               [&](std::exception_ptr) { listener_done = true; });
  const auto started = Clock::now();
  start();

  std::this_thread::sleep_for(50ms);  // the loop is now inside its long wait
  {
    asio::io_context io;
    asio::ip::udp::socket sender(io, asio::ip::udp::endpoint(asio::ip::address_v4::loopback(), 0));
    const auto datagram = types::network::encode_beacon("A1", server_.port(), bytes_of("cafe-key")).value();
    sender.send_to(asio::buffer(datagram), asio::ip::udp::endpoint(asio::ip::address_v4::loopback(), beacon_port));
  }
  ASSERT_TRUE(eventually([&] { return engine_.state().connected; }));
  EXPECT_LT(Clock::now() - started, context_.timings.initial_backoff);
  const auto st = engine_.state();
  EXPECT_EQ(st.host, "127.0.0.1");
  EXPECT_EQ(st.port, server_.port());  // the beacon's address became the engine's
  EXPECT_EQ(log_->count("beacon: server-online signal received, skipping remaining backoff"), 1U);
  const auto hint_lines = log_->with_message("beacon: hint present, connecting directly, skipping mdns discovery");
  ASSERT_EQ(hint_lines.size(), 1U);
  EXPECT_EQ(hint_lines[0].field("port"), std::to_string(server_.port()));
  EXPECT_EQ(log_->count(fmt::format("Connected OK (\"127.0.0.1\", {})", server_.port())), 1U);
  stop();
  EXPECT_TRUE(eventually([&] {
    stop_listener.notify_waiters();
    return listener_done.load();
  }));
}

TEST_F(LoopTest, FailedBeaconAttemptFallsBackToTheConfiguredAddress) {
  context_.hint->store(BeaconHint{asio::ip::make_address("127.0.0.1"), dead_port()});
  start();
  ASSERT_TRUE(eventually([&] { return engine_.state().connected; }));
  const auto failed = log_->with_message("beacon: hint connect failed, falling back to mdns discovery");
  ASSERT_EQ(failed.size(), 1U);
  EXPECT_EQ(failed[0].level, logging::Level::Warn);
  EXPECT_TRUE(failed[0].field("error"));
  EXPECT_EQ(engine_.state().port, server_.port());  // unchanged by the failed hint
}

TEST_F(LoopTest, ServerDroppingTheLinkEmitsConnectionFailedTwiceAndReconnects) {
  start();
  ASSERT_TRUE(eventually([&] { return engine_.state().heartbeats >= 3; }));
  EXPECT_EQ(engine_.count_events("connection_failed"), 0U);
  const auto dropped = Clock::now();
  server_.wait_for_link(0)->close();
  ASSERT_TRUE(eventually([&] { return server_.link_count() == 2 && engine_.state().connected; }));
  const auto st = engine_.state();
  EXPECT_EQ(engine_.count_events("connection_failed"), 2U);  // the ending branch and the end-of-link steps
  EXPECT_EQ(st.links_stored, 2);
  EXPECT_GE(st.failed_at.back() - dropped, 0ms);
  // The close notice ends it, or a heartbeat in flight that the closing link failed first.
  EXPECT_EQ(log_->count("🔌 Bağlantı koptu") + st.tick_failures.size(), 1U);
  // Heartbeats go on over the new, authenticated link.
  const int before = st.heartbeats;
  EXPECT_TRUE(eventually([&] { return engine_.state().heartbeats >= before + 3; }));
  EXPECT_TRUE(server_.wait_for_link(1)->authenticating());
}

TEST_F(LoopTest, UnansweredFirstHeartbeatFailsTheLinkAndDoublesTheBackoff) {
  context_.timings.link.response_timeout = 150ms;
  server_.on_envelope([](ServerLink& link, const WireEnvelope& envelope) {
    if (envelope.id == "hb-1") return;  // never answered
    if (envelope.kind == WireKind::Request) link.reply(envelope, envelope.payload);
  });
  start();
  ASSERT_TRUE(eventually([&] { return engine_.state().links_stored == 2 && engine_.state().connected; }));
  const auto lines = log_->with_message("❌ İlk ping hatası: client_response_timeout");
  ASSERT_EQ(lines.size(), 1U);
  EXPECT_EQ(lines[0].level, logging::Level::Error);
  EXPECT_EQ(engine_.count_events("connection_failed"), 1U);
  // The client gave up the first link and closed it.
  EXPECT_TRUE(server_.wait_for_link(0)->wait_for_end_of_stream());
}

TEST_F(LoopTest, UndecodableRequestIsAnswered400AndTheLoopGoesOn) {
  start();
  ASSERT_TRUE(eventually([&] { return engine_.state().heartbeats >= 1; }));
  auto link = server_.wait_for_link(0);
  link->send(WireEnvelope{"bad-1", 1, WireKind::Request, {0xff, 0xff, 0xff}});
  link->send(WireEnvelope{"bad-2", 1, WireKind::Event, {0xff}});
  link->send(server_request("ev-3", commands::Pause{}, WireKind::Event));
  link->send(server_request("ok-4", commands::Pause{}));
  ASSERT_TRUE(eventually([&] { return responses_to(*link, "ok-4").size() == 1; }));
  ASSERT_TRUE(eventually([&] { return engine_.state().processed.size() == 2; }));

  const auto bad = responses_to(*link, "bad-1");
  ASSERT_EQ(bad.size(), 1U);
  EXPECT_EQ(bad[0], ServerResponse::undecodable("bad-1"));
  EXPECT_EQ(bad[0].status.error().code, 400U);
  EXPECT_EQ(bad[0].status.error().message, "decodeError");
  EXPECT_TRUE(responses_to(*link, "bad-2").empty());  // not a request: no answer
  EXPECT_EQ(responses_to(*link, "ev-3"), std::vector{ServerResponse::acknowledge("ev-3")});
  EXPECT_EQ(engine_.state().processed, (std::vector<std::string>{"ev-3:Pause", "ok-4:Pause"}));
  // Both undecodable envelopes are logged, whatever their kind.
  std::size_t decode_errors = 0;
  for (const auto& line : log_->lines()) {
    if (line.message.rfind("❌ decode error: ", 0) == 0 && line.level == logging::Level::Error) ++decode_errors;
  }
  EXPECT_EQ(decode_errors, 2U);
  EXPECT_EQ(engine_.count_events("connection_failed"), 0U);
}

TEST_F(LoopTest, SecurityConfigChangedIsProcessedBeforeItsAcknowledgementOthersAfter) {
  start();
  ASSERT_TRUE(eventually([&] { return engine_.state().heartbeats >= 1; }));
  auto link = server_.wait_for_link(0);

  engine_.hold_processing();
  link->send(server_request("p-1", commands::Pause{}));
  ASSERT_TRUE(eventually([&] { return responses_to(*link, "p-1").size() == 1; }));
  EXPECT_TRUE(engine_.state().processed.empty());  // acknowledged while still being processed
  engine_.release_processing();
  ASSERT_TRUE(eventually([&] { return engine_.state().processed.size() == 1; }));

  engine_.hold_processing();
  link->send(server_request("s-2", commands::SecurityConfigChanged{}));
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(responses_to(*link, "s-2").empty());  // no acknowledgement before it has been processed
  engine_.release_processing();
  ASSERT_TRUE(eventually([&] { return responses_to(*link, "s-2").size() == 1; }));
  EXPECT_EQ(engine_.state().processed, (std::vector<std::string>{"p-1:Pause", "s-2:SecurityConfigChanged"}));
}

TEST_F(LoopTest, FailedTickEndsTheLinkAndTheNextCycleStartsAfterTheInitialBackoff) {
  context_.timings.link.response_timeout = 150ms;
  // One heartbeat is left unanswered when the test asks, and one only: the
  // next cycle's first heartbeat is answered, however late the test looks.
  auto leave_one = std::make_shared<std::atomic<bool>>(false);  // the server's threads outlive this body
  server_.on_envelope([leave_one](ServerLink& link, const WireEnvelope& envelope) {
    if (envelope.kind != WireKind::Request || leave_one->exchange(false)) return;
    link.reply(envelope, {});
  });
  start();
  ASSERT_TRUE(eventually([&] { return engine_.state().heartbeats >= 2; }));
  *leave_one = true;
  ASSERT_TRUE(eventually([&] { return !engine_.state().failed_at.empty(); }));
  // The ending tick and the end-of-link steps each emit once.
  EXPECT_EQ(engine_.count_events("connection_failed"), 2U);
  EXPECT_EQ(engine_.state().tick_failures, std::vector<std::string>{"client_response_timeout"});
  ASSERT_TRUE(eventually([&] { return engine_.state().links_stored == 2 && engine_.state().connected; }));
  EXPECT_TRUE(server_.wait_for_link(0)->wait_for_end_of_stream());

  // A rejected answer ends the link the same way, and the loop connects again.
  engine_.change([](FakeEngine::State& s) { s.reject_answers = "bad answer"; });
  ASSERT_TRUE(eventually([&] { return engine_.state().failed_at.size() == 2; }));
  ASSERT_TRUE(eventually([&] { return engine_.state().links_stored == 3 && engine_.state().connected; }));
  EXPECT_EQ(engine_.count_events("connection_failed"), 4U);
}

struct DiscoveryCase {
  const char* what;
  std::optional<std::string> locked;
  bool same_as_configured;
  bool connects;
  int callbacks;
  std::optional<std::string> locked_after;
};

class LoopDiscoveryTest : public LoopTest, public ::testing::WithParamInterface<DiscoveryCase> {};

TEST_P(LoopDiscoveryTest, DiscoveredServerIsAcceptedByTheLockRules) {
  const DiscoveryCase& c = GetParam();
  const std::uint16_t dead = dead_port();
  std::atomic<int> calls{0};
  std::mutex mutex;
  std::vector<std::tuple<std::string, std::uint32_t, std::optional<std::string>>> saved;
  engine_.change([&](FakeEngine::State& s) {
    s.port = dead;
    s.auto_discover = true;
    s.locked_cafe_id = c.locked;
    s.on_address_discovered = [&](const std::string& host, std::uint32_t port, const std::optional<std::string>& id) {
      std::lock_guard lock(mutex);
      saved.emplace_back(host, port, id);
      calls.fetch_add(1);
    };
  });
  discovered_ = DiscoveredServer{"127.0.0.1", c.same_as_configured ? dead : server_.port(), "A1"};
  start();
  if (c.connects) {
    ASSERT_TRUE(eventually([&] { return engine_.state().connected; }));
    EXPECT_EQ(log_->count(fmt::format("Connecting (mdns): \"127.0.0.1\" ({})", server_.port())), 1U);
    EXPECT_EQ(log_->count(fmt::format("mDNS discovery: found server at 127.0.0.1:{}", server_.port())), 1U);
  } else {
    ASSERT_TRUE(eventually([&] { return engine_.state().failed_at.size() >= 3; }));
    EXPECT_EQ(engine_.state().links_stored, 0);
    EXPECT_EQ(log_->count(fmt::format("Connecting (mdns): \"127.0.0.1\" ({})", dead)), 0U);
  }
  stop();
  EXPECT_TRUE(eventually([&] { return calls.load() == c.callbacks; }));
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(calls.load(), c.callbacks);
  if (c.callbacks > 0) {
    std::lock_guard lock(mutex);
    EXPECT_EQ(std::get<2>(saved.front()), c.locked_after);
    EXPECT_EQ(std::get<1>(saved.front()), c.same_as_configured ? dead : server_.port());
  }
  EXPECT_EQ(engine_.state().locked_cafe_id, c.locked_after);
  EXPECT_GE(discoveries_.load(), 1);
  if (c.locked && *c.locked != "A1") {
    EXPECT_GE(log_->count("mdns discovery: server identity does not match the locked cafe, ignoring"), 1U);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rules, LoopDiscoveryTest,
    ::testing::Values(DiscoveryCase{"nothing locked: adopted and saved", std::nullopt, false, true, 1, "A1"},
                      DiscoveryCase{"locked and matching: saved for the new address", "A1", false, true, 1, "A1"},
                      DiscoveryCase{"locked to another cafe: ignored", "B7", false, false, 0, "B7"},
                      // The configured address itself: no second attempt; saved once, for the new lock only.
                      DiscoveryCase{"finds the configured address", std::nullopt, true, false, 1, "A1"}));

// Sockets this process holds open towards the given port (the client side of
// links to the test cafe server, which runs in the same process).
std::size_t client_sockets_to(std::uint16_t port) {
  std::set<std::string> inodes;
  std::ifstream table("/proc/self/net/tcp");
  std::string line;
  std::getline(table, line);  // header
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
    const auto colon = remote.find(':');
    if (colon == std::string::npos) continue;
    if (std::stoul(remote.substr(colon + 1), nullptr, 16) == port) inodes.insert(inode);
  }
  std::size_t n = 0;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    while (const dirent* entry = ::readdir(dir)) {
      char target[128] = {};
      const std::string path = std::string("/proc/self/fd/") + entry->d_name;
      const ssize_t len = ::readlink(path.c_str(), target, sizeof target - 1);
      if (len <= 0) continue;
      const std::string text(target, static_cast<std::size_t>(len));
      if (text.rfind("socket:[", 0) == 0 && inodes.count(text.substr(8, text.size() - 9)) > 0) ++n;
    }
    ::closedir(dir);
  }
  return n;
}

TEST_F(LoopTest, FiftyForcedReconnectsLeaveNoSocketBehind) {
  context_.timings.initial_backoff = 1ms;
  context_.timings.link.response_timeout = 100ms;
  // Odd links are dropped by the server after the first heartbeat; even links
  // get no answer and are never closed by the server, so only the client can
  // end them. After fifty links the server answers everything and keeps the
  // link, so the client settles on one.
  auto settled = std::make_shared<std::atomic<bool>>(false);  // the server's threads outlive this body
  server_.on_envelope([this, settled](ServerLink& link, const WireEnvelope& envelope) {
    if (envelope.kind != WireKind::Request) return;
    if (*settled) {
      link.reply(envelope, {});
      return;
    }
    if (server_.link_count() % 2 == 0) return;
    link.reply(envelope, {});
    link.close();
  });
  start();
  ASSERT_TRUE(eventually([&] { return server_.link_count() >= 50; }));
  *settled = true;
  // Only the settled link's socket stays open: every earlier one was closed
  // by the client while it kept running. A socket left behind never closes,
  // so the count would stay above one until the limit.
  EXPECT_TRUE(eventually([&] { return engine_.state().connected && client_sockets_to(server_.port()) == 1; }))
      << client_sockets_to(server_.port()) << " client sockets open after " << server_.link_count() << " links";
  stop();
  // The stopped loop closed its last link too: nothing of any link is left.
  EXPECT_TRUE(eventually([&] { return client_sockets_to(server_.port()) == 0; }));
}

// Stopped while serving, the loop closes its link: the engine's handle sends
// nothing more, and the server sees the end of the stream although it never
// hangs up itself.
TEST_F(LoopTest, StoppingTheLoopClosesItsLink) {
  start();
  ASSERT_TRUE(eventually([&] { return engine_.state().heartbeats >= 2; }));
  stop();
  EXPECT_TRUE(server_.wait_for_link(0)->wait_for_end_of_stream());
  const auto link = engine_.state().connection;
  ASSERT_NE(link, nullptr);  // the engine keeps its handle; the link behind it is closed
  const auto sent = test_support::run_on(runtime_, link->send(WireEnvelope{"after-stop", 1, WireKind::Request, {}}));
  ASSERT_FALSE(sent);
  EXPECT_TRUE(sent.error() == "client_writer_closed" || sent.error() == "client_disconnected") << sent.error();
}

}  // namespace
}  // namespace quorvanta::engine::testing
