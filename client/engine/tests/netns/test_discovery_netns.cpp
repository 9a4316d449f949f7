// mDNS discovery against the test responder across a private link between two
// network namespaces that the test creates: nothing reaches a real network.
// Without the right to create namespaces these tests fail; they never skip.
#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>
#include <chrono>

#include "../log_recorder.hpp"
#include "quorvanta/async/runtime.hpp"
#include "quorvanta/engine/discovery.hpp"
#include "quorvanta/test_support/mdns_responder.hpp"
#include "quorvanta/test_support/netns.hpp"
#include "quorvanta/test_support/run.hpp"

namespace quorvanta::engine {
namespace {

using namespace std::chrono_literals;
using test_support::MdnsResponder;
using test_support::MdnsResponderOptions;
using test_support::NetnsPair;
using test_support::NetnsScope;

class DiscoveryInNamespace : public ::testing::Test {
 protected:
  void SetUp() override {
    auto pair = NetnsPair::create();
    ASSERT_TRUE(pair) << "these tests need network namespaces (root): " << pair.error();
    pair_ = std::move(*pair);
    auto scope = NetnsScope::enter(pair_->client());
    ASSERT_TRUE(scope) << scope.error();
    scope_ = std::move(*scope);
    // Created inside the namespace: its workers, and the daemon's thread they start, stay there.
    runtime_ = std::make_unique<async::Runtime>(async::RuntimeOptions{2, 2});
  }
  // Releases in reverse order of acquisition: the daemon is stopped while its runtime and
  // namespace still exist, then the responder, the runtime's workers, the namespace scope, and
  // finally the pair itself.
  void TearDown() override {
    shutdown_mdns_daemon();
    responder_.reset();
    runtime_.reset();
    scope_.reset();
    pair_.reset();
  }

  // Whatever namespace and interface the caller set are overwritten, so every responder answers
  // from the server side of the link on kServerAddress.
  void start_responder(MdnsResponderOptions options) {
    options.netns = pair_->server();
    options.interface_address = NetnsPair::kServerAddress;
    auto responder = MdnsResponder::start(std::move(options));
    ASSERT_TRUE(responder) << responder.error();
    responder_ = std::move(*responder);
  }
  // The default announced service: port 5101, TXT records carrying cafe_id=A1 unless the caller
  // passes others, the one IPv6 address fd77::2 and the server's IPv4 address.
  MdnsResponderOptions cafe(std::vector<std::string> txt = {"txtvers=1", "cafe_id=A1"}) {
    MdnsResponderOptions o;
    o.port = 5101;
    o.txt = std::move(txt);
    o.ipv6 = {"fd77::2"};
    o.ipv4 = {NetnsPair::kServerAddress};
    return o;
  }
  // Runs one discovery on the fixture's runtime and hands back its result; an empty optional means
  // nothing matching was heard within the window, 3s unless a test passes a shorter one.
  std::optional<DiscoveredServer> discover(std::chrono::milliseconds window = 3s) {
    return test_support::run_on(*runtime_, discover_server_address_within(window));
  }

  std::unique_ptr<NetnsPair> pair_;
  std::unique_ptr<NetnsScope> scope_;
  std::unique_ptr<async::Runtime> runtime_;
  std::unique_ptr<MdnsResponder> responder_;
};

TEST_F(DiscoveryInNamespace, LockedCafeIdMatchesOrTheServerIsIgnored) {
  start_responder(cafe());
  const auto found = discover();
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, (DiscoveredServer{NetnsPair::kServerAddress, 5101, "A1"}));

  struct Case {
    const char* locked;
    bool accepted;
  };
  // The one discovered server is checked against three locks: only the exact "A1" is accepted, and
  // "a1" being refused shows the comparison is case sensitive.
  for (const Case c : {Case{"A1", true}, Case{"a1", false}, Case{"B7", false}}) {
    std::string host = "localhost";
    std::uint32_t port = 5001;
    std::optional<std::string> locked = c.locked;
    const auto decision = apply_discovered_server(*found, host, port, locked);
    EXPECT_EQ(decision.accepted, c.accepted) << c.locked;
    // A rejected server leaves host and port as they were, "localhost" and 5001; an accepted one
    // writes in the discovered address and 5101.
    EXPECT_EQ(host, c.accepted ? NetnsPair::kServerAddress : "localhost");
    EXPECT_EQ(port, c.accepted ? 5101U : 5001U);
    // An existing lock is never rewritten, whether or not the server was accepted.
    EXPECT_EQ(locked, c.locked);
    EXPECT_EQ(decision.notify(), c.accepted);
  }
}

TEST_F(DiscoveryInNamespace, NoLockedIdAdoptsTheAnnouncedOne) {
  start_responder(cafe());
  const auto found = discover();
  ASSERT_TRUE(found);
  std::string host = NetnsPair::kServerAddress;
  std::uint32_t port = 5101;
  std::optional<std::string> locked;
  const auto decision = apply_discovered_server(*found, host, port, locked);
  EXPECT_TRUE(decision.accepted);
  // Host and port already equal the discovered ones, so nothing changed; adopting the announced id
  // is the only effect.
  EXPECT_FALSE(decision.changed);
  EXPECT_TRUE(decision.adopted);
  EXPECT_TRUE(decision.notify());  // the callback runs for the new lock alone
  EXPECT_EQ(locked, "A1");
}

TEST_F(DiscoveryInNamespace, ServerWithoutCafeIdIsFoundButNeverMatchesALock) {
  start_responder(cafe({"txtvers=1"}));
  const auto found = discover();
  ASSERT_TRUE(found);
  // A TXT set without a cafe_id entry still yields a server, just with no id, and a lock of "A1"
  // then refuses it.
  EXPECT_EQ(found->cafe_id, std::nullopt);
  std::string host = "localhost";
  std::uint32_t port = 5001;
  std::optional<std::string> locked = "A1";
  EXPECT_FALSE(apply_discovered_server(*found, host, port, locked).accepted);
}

TEST_F(DiscoveryInNamespace, SplitAnswersAreFollowedUpAndIpv6OnlyGivesAnIpv6Host) {
  auto options = cafe();
  // With no IPv4 address announced and answers split across messages, the discovered host can only
  // be the IPv6 address.
  options.ipv4.clear();
  options.split_answers = true;
  start_responder(options);
  const auto found = discover();
  ASSERT_TRUE(found);
  EXPECT_EQ(found->host, "fd77::2");
  EXPECT_EQ(found->cafe_id, "A1");
  // Scans every question the responder logged: 33 is the DNS SRV record type, and 1 and 28 the A
  // and AAAA address types, so both flags set means discovery sent follow-up queries for the
  // missing parts.
  bool asked_srv = false, asked_address = false;
  for (const auto& q : responder_->questions()) {
    asked_srv = asked_srv || q.second == 33;
    asked_address = asked_address || q.second == 1 || q.second == 28;
  }
  EXPECT_TRUE(asked_srv);
  EXPECT_TRUE(asked_address);
}

TEST_F(DiscoveryInNamespace, SilenceForTheWholeRunGivesNothingAtTheEnd) {
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(discover(400ms));
  const auto took = std::chrono::steady_clock::now() - started;
  // The lower bound shows discovery waits out the whole window before giving up; the upper bound
  // shows it does not linger far past it.
  EXPECT_GE(took, 400ms);
  EXPECT_LT(took, 3s);
  // A responder for another service type is silence too.
  auto other = cafe();
  other.service_type = "_other._tcp.local.";
  start_responder(other);
  EXPECT_FALSE(discover(400ms));
}

TEST_F(DiscoveryInNamespace, DaemonThatCannotStartIsLoggedAndTriedAgainNextTime) {
  auto log = testing::LogRecorder::install();
  {
    // Port 5353 held without reuse keeps the daemon from binding.
    asio::io_context io;
    asio::ip::udp::socket holder(io, asio::ip::udp::endpoint(asio::ip::address_v4::any(), mdns::kMdnsPort));
    const auto started = std::chrono::steady_clock::now();
    // With the daemon unable to bind, discovery returns empty well before its 2s window.
    EXPECT_FALSE(discover(2s));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);  // nothing to wait for
    const auto lines = log->with_message("mdns discovery: daemon failed to start");
    // Exactly one Warn line with an error field is logged for the failed start.
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_EQ(lines[0].level, logging::Level::Warn);
    EXPECT_TRUE(lines[0].field("error"));
  }
  // The holder socket was closed when its block ended, so this discovery starts a daemon
  // successfully.
  start_responder(cafe());
  EXPECT_TRUE(discover());
  // After a shutdown, the next discovery starts a new daemon.
  shutdown_mdns_daemon();
  EXPECT_TRUE(discover());
  // The count still being 1 shows neither later start failed or logged again.
  EXPECT_EQ(log->count("mdns discovery: daemon failed to start"), 1U);
}

}  // namespace
}  // namespace quorvanta::engine
