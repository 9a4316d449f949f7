/*
 * Exercises the UDP beacon listener over loopback: the fixture binds a listener socket on a port
 * the system picks, spawns run_beacon_listener on its own runtime, and tests send datagrams to
 * that port. Results are observed through three shared outputs: log lines, the hint slot, and the
 * ServerOnline wake-up. Settings come from a coroutine returning the fixture's settings_ at call
 * time, so tests change the lock and discovery flag between datagrams. Teardown stops the task
 * through the Notify and requires exactly one shutdown line. A separate test covers an occupied
 * port and two listeners sharing one.
 */
#include <gtest/gtest.h>

#include <asio/ip/udp.hpp>
#include <atomic>
#include <chrono>
#include <thread>

#include "log_recorder.hpp"
#include "quorvanta/async/runtime.hpp"
#include "quorvanta/async/task.hpp"
#include "quorvanta/async/time.hpp"
#include "quorvanta/engine/beacon_listener.hpp"
#include "quorvanta/test_support/run.hpp"
#include "quorvanta/test_support/waits.hpp"
#include "quorvanta/types/network/udp_beacon.hpp"

namespace quorvanta::engine {
namespace {

using namespace std::chrono_literals;
using test_support::eventually;
using test_support::kLeastWait;
using testing::LogRecorder;
using types::Bytes;

// Beacons are encoded with this key and settings_ carries it, so only beacons made with it verify.
constexpr std::string_view kPassword = "vexdarlum";

// The key is the raw bytes of the text, with no terminator.
Bytes key_of(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

Bytes beacon(std::string_view cafe_id, std::uint16_t port, std::string_view password = kPassword) {
  // value() throws if encoding fails, failing the test at the call.
  return types::network::encode_beacon(cafe_id, port, key_of(password)).value();
}

class BeaconListenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log_ = LogRecorder::install();
    state_.settings = [this]() -> asio::awaitable<BeaconSettings> { co_return settings_; };
    state_.online = std::make_shared<ServerOnline>();
    state_.hint = std::make_shared<BeaconHintSlot>();
    // Port 0 lets the system choose a free port, read back into port_ for the senders.
    auto socket = bind_beacon_listener_socket(runtime_.executor(), 0);
    ASSERT_TRUE(socket) << socket.error().message();
    port_ = socket->local_endpoint().port();
    async::spawn(runtime_.executor(), run_beacon_listener(std::move(*socket), state_, stop_),
                 [this](std::exception_ptr) { ended_ = true; });
  }
  void TearDown() override {
    // A stop is not remembered while a datagram is being handled: repeat it.
    EXPECT_TRUE(eventually([this] {
      // notify_waiters wakes only tasks already waiting, so the stop is repeated until ended_
      // shows it landed.
      stop_.notify_waiters();
      return ended_.load();
    }));
    EXPECT_EQ(log_->count("beacon: listener task shutting down"), 1U);
  }

  void send(const Bytes& datagram) {
    asio::io_context io;
    // Each send uses a fresh sender on an ephemeral loopback port, which is why tests check only
    // the src prefix.
    asio::ip::udp::socket sender(io, asio::ip::udp::endpoint(asio::ip::address_v4::loopback(), 0));
    sender.send_to(asio::buffer(datagram), asio::ip::udp::endpoint(asio::ip::address_v4::loopback(), port_));
  }
  // Sends and waits until the listener logged it.
  void send_and_wait(const Bytes& datagram) {
    const std::size_t before = log_->count("beacon received");
    send(datagram);
    // Lines accumulate, so the count is compared with its value before the send.
    ASSERT_TRUE(eventually([&] { return log_->count("beacon received") > before; }));
  }
  bool woken(std::chrono::milliseconds limit = kLeastWait) {
    return test_support::run_on(runtime_,
                                [](ServerOnline& online, std::chrono::milliseconds l) -> asio::awaitable<bool> {
                                  // True only if ServerOnline's wait finished within the limit and
                                  // yielded true; a timeout gives false.
                                  auto r = co_await async::with_timeout(l, online.wait());
                                  co_return r.has_value() && *r;
                                }(*state_.online, limit));
  }

  std::shared_ptr<LogRecorder> log_;
  async::Runtime runtime_{async::RuntimeOptions{2, 2}};
  BeaconSettings settings_{std::string(kPassword), std::nullopt, true};
  BeaconListenerState state_;
  async::Notify stop_;
  std::atomic<bool> ended_{false};
  std::uint16_t port_ = 0;
};

TEST_F(BeaconListenerTest, VerifiedBeaconSetsTheHintAndWakesTheLoopWhateverItsCafe) {
  struct Case {
    const char* what;
    std::optional<std::string> locked;
    bool auto_discover;
    const char* cafe_id;
    const char* matched;
  };
  const Case cases[] = {
      {"locked, same id", "A1", true, "A1", "true"},
      {"locked, id differs in case", "A1", true, "a1", "false"},
      {"nothing locked, discovery on", std::nullopt, true, "B2", "true"},
      {"nothing locked, discovery off", std::nullopt, false, "B2", "false"},
  };
  // Incremented before each send, giving 6001 to 6004, so each hint's port identifies its beacon.
  std::uint16_t tcp_port = 6000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    settings_.locked_cafe_id = c.locked;
    settings_.auto_discover = c.auto_discover;
    log_->clear();
    send_and_wait(beacon(c.cafe_id, ++tcp_port));
    // Every verified beacon sets a hint and wakes the loop even when matched_lock is false; the
    // match changes only the logged field.
    ASSERT_TRUE(woken());
    const auto hint = state_.hint->take();
    ASSERT_TRUE(hint);
    EXPECT_EQ(hint->host(), "127.0.0.1");
    EXPECT_EQ(hint->port, tcp_port);

    const auto received = log_->with_message("beacon received");
    ASSERT_EQ(received.size(), 1U);
    EXPECT_EQ(received[0].level, logging::Level::Info);
    EXPECT_EQ(received[0].field("src").value().rfind("127.0.0.1:", 0), 0U);
    EXPECT_EQ(received[0].field("verified"), "true");
    EXPECT_EQ(received[0].field("cafe_id"), c.cafe_id);
    EXPECT_EQ(received[0].field("matched_lock"), c.matched);
    const auto followed = log_->with_message("beacon: verified, hint set, connecting immediately");
    ASSERT_EQ(followed.size(), 1U);
    EXPECT_EQ(followed[0].field("hint"), fmt::format("127.0.0.1:{}", tcp_port));
    EXPECT_EQ(followed[0].field("matched_lock"), c.matched);
  }
}

TEST_F(BeaconListenerTest, UnverifiedDatagramsLeaveNoHintAndWakeNobody) {
  settings_.locked_cafe_id = "A1";
  Bytes oversize = beacon("A1", 5001);
  oversize.resize(600, 0);  // cut to 512 bytes on receipt: never a valid beacon
  // A wrong password, a four-byte datagram and an oversized one: all must be logged as unverified.
  const Bytes cases[] = {beacon("A1", 5001, "another-password"), Bytes{'V', 'Q', 'B', 'N'}, oversize};
  for (const auto& datagram : cases) send_and_wait(datagram);
  for (const auto& line : log_->with_message("beacon received")) {
    EXPECT_EQ(line.field("verified"), "false");
    // Unverified beacons log "-" for the cafe id.
    EXPECT_EQ(line.field("cafe_id"), "-");
    EXPECT_EQ(line.field("matched_lock"), "false");
  }
  EXPECT_EQ(log_->count("beacon: verified, hint set, connecting immediately"), 0U);
  EXPECT_FALSE(state_.hint->take());
  // A short 50ms wait, since no wake-up is expected.
  EXPECT_FALSE(woken(50ms));
}

TEST_F(BeaconListenerTest, TwoBeaconsBeforeTheLoopWakesLeaveTheSecondHintAndOneWakeUp) {
  send_and_wait(beacon("A1", 7001));
  send_and_wait(beacon("A1", 7002));
  // A beacon's wake-up comes after its log line; datagrams are handled one at
  // a time, so once a later one is logged, both wake-ups have been given.
  send_and_wait(Bytes{'V', 'Q', 'B', 'N'});
  EXPECT_TRUE(woken());
  // The two beacons' wake-ups collapse into one.
  EXPECT_FALSE(woken(50ms));
  // The slot keeps only the latest hint, 7002, and taking it empties the slot.
  EXPECT_EQ(state_.hint->take()->port, 7002);
  EXPECT_FALSE(state_.hint->take());
}

TEST(BeaconListenerSocket, AnOccupiedPortIsLoggedOnceAndTheTaskEnds) {
  auto log = LogRecorder::install();
  async::Runtime runtime(async::RuntimeOptions{1, 1});
  // A socket without port reuse keeps every other binder out.
  asio::ip::udp::socket holder(runtime.executor(), asio::ip::udp::endpoint(asio::ip::address_v4::any(), 0));
  const std::uint16_t port = holder.local_endpoint().port();
  // The holder's port cannot be bound a second time while it stays open.
  EXPECT_FALSE(bind_beacon_listener_socket(runtime.executor(), port));

  BeaconListenerState state{[]() -> asio::awaitable<BeaconSettings> { co_return BeaconSettings{}; },
                            std::make_shared<ServerOnline>(), std::make_shared<BeaconHintSlot>()};
  // The listener binds its own socket; on failure it logs once at Error and its task ends.
  spawn_beacon_listener(runtime.executor(), state, port);
  const char* message =
      "beacon: failed to open listener socket; server-online fast-reconnect disabled for this session";
  ASSERT_TRUE(eventually([&] { return log->count(message) == 1; }));
  const auto line = log->with_message(message).front();
  EXPECT_EQ(line.level, logging::Level::Error);
  EXPECT_TRUE(line.field("error").has_value());

  // Two listeners with reuse share the port.
  auto first = bind_beacon_listener_socket(runtime.executor(), 0);
  ASSERT_TRUE(first);
  // Sockets from bind_beacon_listener_socket allow reuse, so a second bind on the first's port
  // succeeds while the first is still open.
  EXPECT_TRUE(bind_beacon_listener_socket(runtime.executor(), first->local_endpoint().port()));
}

}  // namespace
}  // namespace quorvanta::engine
