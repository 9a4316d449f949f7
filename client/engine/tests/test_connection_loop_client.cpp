// Client::start with the real engine against the scripted cafe server.
#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>
#include <atomic>
#include <future>
#include <stdexcept>

#include "engine_fixture.hpp"
#include "quorvanta/engine/connection_loop_client.hpp"

namespace quorvanta::engine::testing {
namespace {

WireEnvelope server_request(std::string id, cs::Command command) {
  cs::ClientServerData data{id, 1'700'000'000, {}, std::move(command)};
  return WireEnvelope{std::move(id), 1'700'000'000, types::network::WireKind::Request, types::encode_to_bytes(data)};
}

class ClientStartTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    server_ = std::make_unique<ScriptedServer>(sequence_);
    attach_app();
    locked([port = server_->server.port()](Client& c) {
      c.set_server_address("127.0.0.1", port);
      c.set_protocol_password("cafe-key");
    });
    options_.timings.initial_backoff = 20ms;
    options_.timings.max_backoff = 200ms;
    options_.timings.connect_timeout = 500ms;
    options_.timings.heartbeat_period = 50ms;
    options_.timings.link = types::network::ConnectionTimings{1s, 1s};
    options_.beacon_port = 0;
    LoopHooks hooks = LoopHooks::standard(runtime_.blocking_executor());
    hooks.discover = [](std::uint32_t) -> asio::awaitable<std::optional<DiscoveredServer>> { co_return std::nullopt; };
    hooks.failed_cycle_mark = [] {};
    options_.hooks = std::move(hooks);
  }
  void TearDown() override {
    stop();
    // The listener ends at the shell's stop; a stop sent before it waits is not remembered.
    EXPECT_TRUE(eventually([this] {
      shutdown_beacon_listener();
      return log_->count("beacon: listener task shutting down") == 1;
    }));
    EngineTest::TearDown();
  }

  void start() {
    auto done = std::make_shared<std::promise<void>>();
    stopped_ = done->get_future();
    asio::co_spawn(strand_, start_engine(handle_, options_),
                   asio::bind_cancellation_slot(cancel_.slot(), [done](std::exception_ptr) { done->set_value(); }));
    running_ = true;
  }
  void stop() {
    if (!running_) return;
    asio::post(strand_, [this] { cancel_.emit(asio::cancellation_type::terminal); });
    ASSERT_EQ(stopped_.wait_for(kLeastWait), std::future_status::ready);
    running_ = false;
  }
  bool connected() {
    return locked([](Client& c) { return c.link.connected && c.link.connection != nullptr; });
  }
  std::size_t runtime_states(std::string_view state) const {
    std::size_t n = 0;
    for (const auto& payload : app_->payloads(kRuntimeStateEvent)) {
      n += payload.find(state) != std::string::npos ? 1 : 0;
    }
    return n;
  }

  EngineStartOptions options_;
  asio::strand<asio::any_io_executor> strand_{asio::make_strand(runtime_.executor())};
  asio::cancellation_signal cancel_;
  std::future<void> stopped_;
  bool running_ = false;
};

TEST_F(ClientStartTest, ConnectingFirstThenALinkThatIsServedAndReplacedWhenDropped) {
  start();
  ASSERT_TRUE(eventually([&] { return connected(); }));
  ASSERT_TRUE(server_->wait_for<cs::commands::Ping>(3));
  // The first state event other than the session timer's ticks.
  std::optional<std::string> first_state;
  for (const auto& payload : app_->payloads(kRuntimeStateEvent)) {
    if (payload.find("timer_tick") != std::string::npos) continue;
    first_state = payload;
    break;
  }
  ASSERT_TRUE(first_state);
  EXPECT_NE(first_state->find("connecting"), std::string::npos) << *first_state;
  EXPECT_EQ(runtime_states("connection_failed"), 0U);

  // A server request is acknowledged and handed to command processing.
  auto link = server_->server.wait_for_link(0);
  link->send(server_request("order-1", cs::commands::Pause{}));
  ASSERT_TRUE(eventually([&] { return log_->count("DEBUG Pause from server") == 1; }));
  const auto acknowledged = [&] {
    for (const auto& frame : link->received()) {
      if (!frame.envelope || frame.envelope->id != "order-1") continue;
      auto response = types::decode_from_bytes<cs::ServerResponse>(frame.envelope->payload);
      if (response && response->value == cs::ServerResponse::acknowledge("order-1")) return true;
    }
    return false;
  };
  EXPECT_TRUE(eventually(acknowledged));

  link->close();
  ASSERT_TRUE(eventually([&] { return server_->server.link_count() == 2 && connected(); }));
  EXPECT_EQ(runtime_states("connection_failed"), 2U);
  const std::size_t pings = server_->received_of<cs::commands::Ping>().size();
  EXPECT_TRUE(server_->wait_for<cs::commands::Ping>(pings + 2));
}

// A connection loop that fails is logged and started again, twice in a row;
// the third run links as usual. The start task itself stays running.
TEST_F(ClientStartTest, AFailedConnectionLoopIsStartedAgain) {
  std::atomic<int> runs{0};
  on_long_lived_run_ = [&runs](std::string_view task) {
    if (task == "connection loop" && ++runs <= 2) throw std::runtime_error("injected");
  };
  start();
  ASSERT_TRUE(eventually([&] { return connected(); }));
  EXPECT_EQ(runs.load(), 3);
  EXPECT_EQ(log_->count("ERROR connection loop failed: exception: injected; restarting in 10 ms"), 2U);
  EXPECT_EQ(stopped_.wait_for(0ms), std::future_status::timeout);
}

TEST_F(ClientStartTest, RefusedFirstHeartbeatLeavesTheEngineDisconnected) {
  server_->script([](ScriptedServer& s) {
    s.ping_handler = [](const cs::ClientServerData&) -> std::optional<cs::ServerResponse> {
      return error_response("", "unknown client", 401);
    };
  });
  start();
  const auto refusals = [this] { return log_->count("❌ İlk ping hatası: "); };
  ASSERT_TRUE(eventually([&] { return refusals() >= 2; }));
  // Each refusal's event reaches the application after its log line.
  EXPECT_TRUE(eventually([&] { return runtime_states("connection_failed") >= 2; }));
  EXPECT_GE(server_->server.link_count(), 2U);
  // The loop goes on trying: read between two attempts, once every link that
  // came was refused and no new one came while reading.
  bool linked = true;
  EXPECT_TRUE(eventually([&] {
    const std::size_t links = log_->count("Connected OK");
    if (refusals() < links) return false;
    linked = connected();
    return log_->count("Connected OK") == links;
  }));
  EXPECT_FALSE(linked);
}

TEST_F(ClientStartTest, PortStoredAbove65535IsUsedModulo65536) {
  locked([port = server_->server.port()](Client& c) { c.set_server_address("127.0.0.1", port + 65536U); });
  start();
  ASSERT_TRUE(eventually([&] { return connected(); }));
  EXPECT_EQ(locked([](Client& c) { return c.identity.server_port; }), server_->server.port() + 65536U);
}

}  // namespace
}  // namespace quorvanta::engine::testing
