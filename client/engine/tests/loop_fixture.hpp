// The connection loop against the test cafe server over loopback, with an
// engine of the test's own (FakeEngine) that records every step the loop asks
// of it, on short injected timings.
#pragma once

#include <gtest/gtest.h>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include "log_recorder.hpp"
#include "quorvanta/async/oneshot.hpp"
#include "quorvanta/async/runtime.hpp"
#include "quorvanta/engine/connection_loop.hpp"
#include "quorvanta/test_support/cafe_server.hpp"
#include "quorvanta/test_support/unserved_port.hpp"
#include "quorvanta/test_support/waits.hpp"
#include "quorvanta/types/client_server/response.hpp"
#include "quorvanta/types/codec.hpp"

namespace quorvanta::engine::testing {

using namespace std::chrono_literals;
using test_support::CafeServer;
using test_support::eventually;
using test_support::kLeastWait;
using test_support::ServerLink;
using types::Bytes;
using types::client_server::ClientServerData;
using types::client_server::Command;
using types::client_server::ServerResponse;
using types::network::TcpConnection;
using types::network::WireEnvelope;
using types::network::WireKind;
using Clock = std::chrono::steady_clock;

// Copies the text byte for byte; it gives the shared "cafe-key" password and the heartbeat
// payload.
inline Bytes bytes_of(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

// Stands in for the engine behind the connection loop. Each override reads or changes State under
// one mutex, so the test thread can inspect the fake while the loop runs on its strand.
class FakeEngine final : public LoopEngine {
 public:
  struct State {
    std::string host = "127.0.0.1";
    // Placeholder port; SetUp replaces it with the cafe server's port before the loop starts.
    std::uint32_t port = 1;
    bool auto_discover = false;
    std::optional<std::string> locked_cafe_id;
    AddressDiscoveredCallback on_address_discovered;
    std::string password = "cafe-key";
    std::shared_ptr<TcpConnection> connection;
    bool connected = false;
    int access_log_level = 0;
    std::vector<std::string> events;  // runtime events, in order
    int remote_stream_stops = 0;
    std::vector<Clock::time_point> failed_at;  // every mark_disconnected
    int links_stored = 0;
    int heartbeats = 0;
    std::vector<std::string> processed;  // "id:Variant"
    std::vector<std::string> tick_failures;
    std::optional<std::string> reject_answers;  // when set, the next tick's answer is refused (then cleared)
  };

  // Returns a copy, so a test reads one consistent snapshot and never holds the mutex while
  // checking it.
  State state() const {
    std::lock_guard lock(mutex_);
    return s_;
  }
  template <class F>
  void change(F f) {
    std::lock_guard lock(mutex_);
    f(s_);
  }
  std::size_t count_events(std::string_view name) const {
    const auto st = state();
    return static_cast<std::size_t>(std::count(st.events.begin(), st.events.end(), name));
  }

  // While set, process_command waits until the test releases it.
  void hold_processing() {
    // Each call arms a fresh one-shot gate. process_command takes the receiver out, so only the
    // next command processed waits on it.
    auto slot = async::make_oneshot<bool>();
    std::lock_guard lock(mutex_);
    gate_tx_ = std::move(slot.first);
    gate_rx_ = std::move(slot.second);
  }
  void release_processing() {
    std::lock_guard lock(mutex_);
    // Sending true wakes the process_command that took the gate.
    gate_tx_.send(true);
  }

  asio::awaitable<void> adopt_beacon_address(std::string host, std::uint16_t port) override {
    change([&](State& s) {
      s.host = host;
      s.port = port;
    });
    co_return;
  }
  asio::awaitable<ConfiguredAddress> configured_address() override {
    const auto st = state();
    co_return ConfiguredAddress{st.host, static_cast<std::uint16_t>(st.port)};
  }
  asio::awaitable<bool> auto_discover() override { co_return state().auto_discover; }
  asio::awaitable<DiscoveryApplied> apply_discovery(DiscoveredServer server) override {
    DiscoveryApplied applied;
    change([&](State& s) {
      // The decision is made against the current host, port and locked cafe id. The callback is
      // handed back, not called here while the mutex is held, and only when the decision asks to
      // notify and a callback is set.
      applied.decision = apply_discovered_server(server, s.host, s.port, s.locked_cafe_id);
      if (applied.decision.notify() && s.on_address_discovered) {
        applied.callback = s.on_address_discovered;
        applied.cafe_id = s.locked_cafe_id;
      }
    });
    co_return applied;
  }
  asio::awaitable<std::string> protocol_password() override { co_return state().password; }
  asio::awaitable<void> store_connection(std::shared_ptr<TcpConnection> link) override {
    change([&](State& s) {
      s.connection = std::move(link);
      s.connected = true;
      // A stored link counts as connected at access-log level 1, and links_stored counts every
      // store, so reconnects can be counted.
      s.access_log_level = 1;
      ++s.links_stored;
    });
    co_return;
  }
  asio::awaitable<void> mark_disconnected() override {
    change([](State& s) { disconnect(s); });
    co_return;
  }
  asio::awaitable<void> link_lost() override {
    change([](State& s) {
      ++s.remote_stream_stops;
      s.events.push_back("connection_failed");
    });
    co_return;
  }
  asio::awaitable<Expected<void, std::string>> first_heartbeat() override {
    auto link = state().connection;
    auto answer = co_await link->send(heartbeat());
    if (answer) co_return Expected<void, std::string>();
    // A failed first heartbeat drops the link the same way mark_disconnected does, including the
    // failure time.
    change([](State& s) { disconnect(s); });
    co_return unexpected(answer.error());
  }
  // Like the engine's tick: a heartbeat sent and its answer judged; a failure
  // stops the remote stream and emits "connection_failed".
  asio::awaitable<bool> heartbeat_tick(std::shared_ptr<TcpConnection> link) override {
    auto answer = co_await link->send(heartbeat());
    bool ticked = false;
    change([&](State& s) {
      // reject_answers is consumed only when an answer actually arrived. Example: set it to "bad";
      // the next answered tick fails with "bad" in tick_failures, and the tick after that passes
      // again.
      const auto rejected = answer ? std::exchange(s.reject_answers, std::nullopt) : std::nullopt;
      ticked = answer && !rejected;
      if (ticked) return;
      ++s.remote_stream_stops;
      s.events.push_back("connection_failed");
      s.tick_failures.push_back(rejected ? *rejected : answer.error());
    });
    co_return ticked;
  }
  asio::awaitable<void> process_command(std::string id, ClientServerData data) override {
    std::optional<async::OneshotReceiver<bool>> gate;
    {
      std::lock_guard lock(mutex_);
      // The receiver is moved out under the mutex, so two commands never both wait on one gate.
      if (gate_rx_) gate = std::move(gate_rx_);
      gate_rx_.reset();
    }
    // Only the arrival of the gate's value matters; the value itself is ignored.
    if (gate) (void)co_await gate->receive();
    change([&](State& s) { s.processed.push_back(id + ":" + std::string(data.command.variant_name())); });
  }

 private:
  // Shared by mark_disconnected and a failed first heartbeat. failed_at stores a steady-clock time
  // so tests can measure the backoff between failures.
  static void disconnect(State& s) {
    s.connected = false;
    s.connection.reset();
    ++s.remote_stream_stops;
    s.events.push_back("connection_failed");
    s.failed_at.push_back(Clock::now());
  }
  WireEnvelope heartbeat() {
    int n = 0;
    // One counter serves first_heartbeat and every tick, so the ids run hb-1, hb-2, … across both.
    change([&](State& s) { n = ++s.heartbeats; });
    return WireEnvelope{"hb-" + std::to_string(n), 1, WireKind::Request, bytes_of("ping")};
  }

  mutable std::mutex mutex_;
  State s_;
  async::OneshotSender<bool> gate_tx_;
  std::optional<async::OneshotReceiver<bool>> gate_rx_;
};

// A request from the server carrying one Command.
inline WireEnvelope server_request(std::string id, Command command, WireKind kind = WireKind::Request) {
  // The same id goes into the body and onto the envelope, so the client's response can be matched
  // with responses_to.
  ClientServerData data{id, 1'700'000'000, {}, std::move(command)};
  return WireEnvelope{std::move(id), 1'700'000'000, kind, types::encode_to_bytes(data)};
}

// The client's responses the server received, by id.
inline std::vector<ServerResponse> responses_to(const ServerLink& link, std::string_view id) {
  std::vector<ServerResponse> out;
  for (const auto& frame : link.received()) {
    // Frames with no envelope, frames that are not responses and frames with other ids are
    // skipped. A response body that does not decode is dropped without a trace.
    if (!frame.envelope || frame.envelope->kind != WireKind::Response || frame.envelope->id != id) continue;
    auto decoded = types::decode_from_bytes<ServerResponse>(frame.envelope->payload);
    if (decoded) out.push_back(std::move(decoded->value));
  }
  return out;
}

class LoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A zero port means no loopback port could be held, and the tests that rely on a refused
    // connection would mean nothing.
    ASSERT_NE(dead_port(), 0) << "no loopback port could be held";
    log_ = LogRecorder::install();
    // Points the fake engine at the cafe server, so the first connect reaches it unless a test
    // changes the address.
    engine_.change([this](FakeEngine::State& s) { s.port = server_.port(); });
    // Short backoff and heartbeat periods let reconnect and tick behaviour show up within the wait
    // limits.
    context_.timings.initial_backoff = 20ms;
    context_.timings.max_backoff = 200ms;
    context_.timings.connect_timeout = 500ms;
    context_.timings.heartbeat_period = 50ms;
    context_.timings.link = types::network::ConnectionTimings{1s, 1s};
    context_.hooks.discover = [this](std::uint32_t limit) -> asio::awaitable<std::optional<DiscoveredServer>> {
      discoveries_.fetch_add(1);
      (void)limit;
      // Returns whatever discovered_ holds when the hook is called; the limit is ignored.
      co_return discovered_;
    };
    // Blocking work runs on its own detached thread, outside the runtime's workers.
    context_.hooks.run_blocking_detached = [](std::function<void()> work) { std::thread(std::move(work)).detach(); };
    context_.hooks.failed_cycle_mark = [this] { marks_.fetch_add(1); };
    context_.hooks.now_unix = [] { return std::uint64_t{1'700'000'123}; };
    context_.online = std::make_shared<ServerOnline>();
    context_.hint = std::make_shared<BeaconHintSlot>();
  }
  void TearDown() override {
    stop();
    engine_.change([](FakeEngine::State& s) {
      if (s.connection) s.connection->close();
      s.connection.reset();
    });
  }

  void start() {
    auto done = std::make_shared<std::promise<void>>();
    stopped_ = done->get_future();
    // The loop runs on the strand with a cancellation slot. The completion handler fulfils the
    // promise however the loop ends, and stop waits on that promise.
    asio::co_spawn(strand_, run_connection_loop(engine_, context_),
                   asio::bind_cancellation_slot(cancel_.slot(), [done](std::exception_ptr) { done->set_value(); }));
    running_ = true;
  }
  void stop() {
    if (!running_) return;
    // The terminal cancellation is emitted from the loop's own strand rather than from the test
    // thread.
    asio::post(strand_, [this] { cancel_.emit(asio::cancellation_type::terminal); });
    // The loop must end within kLeastWait after cancellation, or the test fails here.
    ASSERT_EQ(stopped_.wait_for(kLeastWait), std::future_status::ready) << "the loop did not stop";
    running_ = false;
  }
  // A port held for the test's whole life and never served: connecting there is refused at once.
  std::uint16_t dead_port() const { return unserved_.port(); }

  test_support::UnservedPort unserved_;
  std::shared_ptr<LogRecorder> log_;
  // Declared before strand_, which is built from this runtime's executor.
  async::Runtime runtime_{async::RuntimeOptions{3, 2}};
  asio::strand<asio::any_io_executor> strand_{asio::make_strand(runtime_.executor())};
  asio::cancellation_signal cancel_;
  std::future<void> stopped_;
  bool running_ = false;
  // Frames authenticated from the server's first reply, under the fake engine's password.
  CafeServer server_{test_support::CafeServerOptions{bytes_of("cafe-key"), test_support::AuthMode::FromFirstReply, 0}};
  FakeEngine engine_;
  LoopContext context_;
  std::optional<DiscoveredServer> discovered_;
  std::atomic<int> discoveries_{0};
  std::atomic<int> marks_{0};
};

}  // namespace quorvanta::engine::testing
