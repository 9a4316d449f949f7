// An engine with fake platform readers and a fake wall clock, linked to the
// test cafe server over loopback, with a scripted server side and a recording
// application handle.
#pragma once

#include <gtest/gtest.h>

#include <asio/post.hpp>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <latch>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "quorvanta/async/channel.hpp"
#include "quorvanta/async/runtime.hpp"
#include "quorvanta/async/time.hpp"
#include "quorvanta/engine/engine_tasks.hpp"
#include "quorvanta/engine/shared_client.hpp"
#include "quorvanta/logging/log.hpp"
#include "quorvanta/net/frame_io.hpp"
#include "quorvanta/net/tcp_connection.hpp"
#include "quorvanta/platform/fakes.hpp"
#include "quorvanta/test_support/cafe_server.hpp"
#include "quorvanta/test_support/run.hpp"
#include "quorvanta/test_support/waits.hpp"
#include "quorvanta/types/codec.hpp"

namespace quorvanta::engine::testing {

using namespace std::chrono_literals;
namespace cs = types::client_server;
using test_support::eventually;
using test_support::kLeastWait;
using types::network::WireEnvelope;

// A wall clock the test moves by hand: `advance` lets time pass (both
// clocks), `step` sets the wall clock alone, as a clock sync does.
class FakeWallClock final : public WallClock {
 public:
  std::atomic<std::int64_t> ms{1'700'000'000'000};
  std::atomic<std::int64_t> steady_ms{0};
  std::int64_t unix_millis() override { return ms.load(); }
  std::string local_hms() override { return "12:34:56"; }
  std::chrono::steady_clock::time_point steady_now() override {
    return std::chrono::steady_clock::time_point(std::chrono::milliseconds(steady_ms.load()));
  }
  std::int64_t monotonic_millis() override { return steady_ms.load(); }
  std::uint64_t now() const { return static_cast<std::uint64_t>(ms.load() / 1000); }
  void advance(std::chrono::seconds s) {
    ms += s.count() * 1000;
    steady_ms += s.count() * 1000;
  }
  void step(std::chrono::seconds s) { ms += s.count() * 1000; }
};

class FakeLister final : public platform::NetworkInterfaceLister {
 public:
  std::vector<platform::NetworkInterface> list() override { return {nic()}; }
  std::optional<platform::NetworkInterface> default_interface() override { return nic(); }
  static platform::NetworkInterface nic() {
    platform::NetworkInterface i;
    i.name = "eth0";
    i.kind = platform::kIfKindEthernet;
    i.mac = std::array<std::uint8_t, 6>{0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0x0f};
    i.ipv4 = {"192.168.1.20"};
    i.flags = platform::kIfFlagUp | platform::kIfFlagBroadcast;
    return i;
  }
};

// The application handle: records every event in the order it arrives.
class RecordingApp final : public engine::EventSink {
 public:
  struct Event {
    std::uint64_t seq;
    std::string name;
    std::string payload;
  };
  explicit RecordingApp(std::shared_ptr<std::atomic<std::uint64_t>> sequence) : sequence_(std::move(sequence)) {}

  Expected<void, std::string> emit(std::string_view event, std::string payload_json) override {
    std::unique_lock lock(mutex_);
    if (hold_ && *hold_ == event) {
      // A listener slow with this one event: its sender waits here.
      hold_.reset();
      released_.wait(lock, [this] { return !holding_; });
    }
    events_.push_back({++*sequence_, std::string(event), std::move(payload_json)});
    if (fail) return unexpected(std::string("application gone"));
    return {};
  }
  // Keeps the next event of that name in `emit` until `release`.
  void hold(std::string name) {
    std::lock_guard lock(mutex_);
    hold_ = std::move(name);
    holding_ = true;
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      hold_.reset();
      holding_ = false;
    }
    released_.notify_all();
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (auto& e : events()) out.push_back(e.name);
    return out;
  }
  std::vector<Event> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<Event> named(std::string_view name) const {
    std::vector<Event> out;
    for (auto& e : events()) {
      if (e.name == name) out.push_back(e);
    }
    return out;
  }
  std::vector<std::string> payloads(std::string_view name) const {
    std::vector<std::string> out;
    for (auto& e : named(name)) out.push_back(e.payload);
    return out;
  }
  // Waits (real time) until `count` events of that name arrived.
  bool wait_for(std::string_view name, std::size_t count, std::chrono::milliseconds limit = kLeastWait) const {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (named(name).size() < count) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(2ms);
    }
    return true;
  }
  // Waits until an event of that name carries `fragment` in its payload;
  // events of the same name may arrive before the one a test looks for.
  bool wait_for_payload(std::string_view name, std::string_view fragment,
                        std::chrono::milliseconds limit = kLeastWait) const {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
      for (const auto& e : named(name)) {
        if (e.payload.find(fragment) != std::string::npos) return true;
      }
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(2ms);
    }
  }
  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }
  std::atomic<bool> fail{false};

 private:
  std::shared_ptr<std::atomic<std::uint64_t>> sequence_;
  mutable std::mutex mutex_;
  std::condition_variable released_;
  std::optional<std::string> hold_;
  bool holding_ = false;
  std::vector<Event> events_;
};

class RecordingLog final : public logging::LogSink {
 public:
  bool enabled(logging::Level, std::string_view) const override { return true; }
  void write(const logging::LogRecord& record) override {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::string(logging::level_name(record.level)) + " " + record.message);
    targets_.emplace_back(record.target);
  }
  // The target of the first line holding `text`; empty when none does.
  std::string target_of(std::string_view text) const {
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < lines_.size(); ++i) {
      if (lines_[i].find(text) != std::string::npos) return targets_[i];
    }
    return {};
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  std::size_t count(std::string_view text) const {
    std::size_t n = 0;
    for (const auto& l : lines()) n += l.find(text) != std::string::npos ? 1 : 0;
    return n;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
    targets_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  std::vector<std::string> targets_;
};

inline cs::ServerResponse ok_response(const std::string& id, std::optional<types::Bytes> payload = std::nullopt) {
  return cs::ServerResponse{id, cs::ResponseStatus(), std::move(payload)};
}
inline cs::ServerResponse error_response(const std::string& id, std::string message, std::uint32_t code = 403) {
  return cs::ServerResponse{id, cs::ResponseStatus(cs::ResponseError{code, std::move(message)}), std::nullopt};
}

// The server's side: every request decoded and recorded; a Ping answered
// with `sync`, anything else by `on_request` (default: ok, no payload). An
// answer of none leaves the request unanswered; a body that does not decode
// is answered 400 "decodeError".
class ScriptedServer {
 private:
  std::shared_ptr<std::atomic<std::uint64_t>> sequence_;
  mutable std::mutex mutex_;

 public:
  using Handler = std::function<std::optional<cs::ServerResponse>(const cs::ClientServerData&)>;

  explicit ScriptedServer(std::shared_ptr<std::atomic<std::uint64_t>> sequence) : sequence_(std::move(sequence)) {
    sync.display_mode = types::client_menu::ClientDisplayMode::Desktop;
    server.on_envelope([this](test_support::ServerLink& link, const WireEnvelope& envelope) {
      if (envelope.kind != types::network::WireKind::Request) return;
      auto body = types::decode_from_bytes<cs::ClientServerData>(envelope.payload);
      if (!body) {
        // As the server answers a request it cannot read.
        ++undecodable_;
        link.reply(envelope, types::encode_to_bytes(cs::ServerResponse::undecodable(envelope.id)));
        return;
      }
      std::optional<cs::ServerResponse> answer;
      {
        std::lock_guard lock(mutex_);
        received_.push_back({++*sequence_, body->value});
        if (body->value.command.is<cs::commands::Ping>() && !ping_handler) {
          answer = ok_response(envelope.id, types::encode_to_bytes(sync));
        } else if (body->value.command.is<cs::commands::Ping>()) {
          answer = ping_handler(body->value);
        } else if (on_request) {
          answer = on_request(body->value);
        } else {
          answer = ok_response(envelope.id);
        }
      }
      if (answer) {
        answer->id = envelope.id;
        link.reply(envelope, types::encode_to_bytes(*answer));
      }
    });
  }

  struct Received {
    std::uint64_t seq;
    cs::ClientServerData body;
  };
  std::vector<Received> received() const {
    std::lock_guard lock(mutex_);
    return received_;
  }
  // Requests whose body did not decode (answered "decodeError").
  std::size_t undecodable() const { return undecodable_; }
  template <class Alt>
  std::vector<Received> received_of() const {
    std::vector<Received> out;
    for (auto& r : received()) {
      if (r.body.command.template is<Alt>()) out.push_back(r);
    }
    return out;
  }
  template <class Alt>
  bool wait_for(std::size_t count, std::chrono::milliseconds limit = kLeastWait) const {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (received_of<Alt>().size() < count) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(2ms);
    }
    return true;
  }
  // Changes the script while the server runs.
  template <class F>
  void script(F&& f) {
    std::lock_guard lock(mutex_);
    f(*this);
  }

  cs::ClientRuntimeSync sync;
  Handler ping_handler;
  Handler on_request;

 private:
  std::vector<Received> received_;
  std::atomic<std::size_t> undecodable_{0};

 public:
  // Last, so that its thread (which calls the hook) ends first.
  test_support::CafeServer server;
};

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log_ = std::make_shared<RecordingLog>();
    logging::install_sinks({log_});
    char pattern[] = "/tmp/qv-engine-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    config_dir_ = pattern;
    handle_ = Client::new_shared(environment());
  }

  void TearDown() override {
    if (app_) app_->release();  // a failed test may have left a sender waiting
    disconnect();
    handle_.reset();
    // Joined, not only stopped: a task still running (a monitor's pass on the
    // blocking pool) must not outlive the members of the test that it reads.
    runtime_.join();
    logging::install_sinks({});
    std::error_code ec;
    std::filesystem::remove_all(config_dir_, ec);
  }

  ClientEnvironment environment() {
    ClientEnvironment env;
    env.executor = runtime_.executor();
    env.blocking_executor = runtime_.blocking_executor();
    env.system_info = system_;
    env.display = display_;
    env.idle_time = idle_;
    env.clock_setter = clock_setter_;
    env.may_set_clock = [this] { return may_set_clock_.load(); };
    env.interfaces = std::make_shared<FakeLister>();
    env.clock = clock_;
    env.app_config_dir = [dir = config_dir_]() -> std::optional<std::filesystem::path> { return dir; };
    env.env = [](const char* name) -> std::optional<std::string> {
      if (std::string_view(name) == "HOSTNAME") return std::string("seat-07");
      if (std::string_view(name) == "USER") return std::string("cafe");
      return std::nullopt;
    };
    env.windowed_apps = [this](bool) {
      ++window_listings_;
      return windows_;
    };
    env.terminate_running_apps = [this] { ++terminations_; };
    env.timings.session_timer_period = 20ms;
    env.timings.close_linger = 10ms;
    env.timings.task_restart_delay = 10ms;
    env.on_long_lived_run = [this](std::string_view task) {
      if (on_long_lived_run_) on_long_lived_run_(task);
    };
    return env;
  }

  template <class T>
  T run(asio::awaitable<T> body) {
    return test_support::run_on(runtime_, std::move(body));
  }

  // Runs f on the locked engine.
  template <class F>
  auto locked(F f) {
    using R = std::invoke_result_t<F&, Client&>;
    return run([](ClientHandle handle, F fn) -> asio::awaitable<R> {
      auto client = co_await handle->lock();
      if constexpr (std::is_void_v<R>) {
        fn(*client);
      } else {
        co_return fn(*client);
      }
    }(handle_, std::move(f)));
  }

  // Returns once everything posted to the runtime before the call has run,
  // except on `busy` workers that are held up: one task per other worker,
  // each waiting until all of them have started, so that every other worker
  // has finished what it took from the queue earlier.
  void let_runtime_catch_up(std::size_t busy) {
    const auto free_workers = static_cast<std::ptrdiff_t>(runtime_.worker_count() - busy);
    auto all_started = std::make_shared<std::latch>(free_workers);
    auto done = std::make_shared<std::latch>(free_workers);
    for (std::ptrdiff_t i = 0; i < free_workers; ++i) {
      asio::post(runtime_.executor(), [all_started, done] {
        all_started->arrive_and_wait();
        done->count_down();
      });
    }
    done->wait();
  }

  // Called at the start of every run of a long-lived task; set it before the task starts.
  std::function<void(std::string_view)> on_long_lived_run_;

  void attach_app() {
    app_ = std::make_shared<RecordingApp>(sequence_);
    locked([app = app_](Client& c) { c.set_app_handle(app); });
  }

  // Links the engine to the scripted server.
  void connect(types::network::ConnectionTimings timings = {5s, 5s}) {
    if (!server_) server_ = std::make_unique<ScriptedServer>(sequence_);
    auto events = async::make_channel<types::network::IncomingEvent>(256);
    auto closes = async::make_channel<types::network::CloseNotice>(8);
    events_ = std::move(events.second);
    closes_ = std::move(closes.second);
    auto socket = run(types::network::connect_with_timeout("127.0.0.1", server_->server.port()));
    if (!socket) throw std::runtime_error("connect failed");
    auto link = types::network::TcpConnection::new_client_authenticated(
        std::move(*socket), server_->server.endpoint(), std::move(events.first), std::move(closes.first),
        test_support::bytes_of("cafe-key"), timings);
    locked([link](Client& c) {
      c.link.connection = link;
      c.link.connected = true;
    });
  }

  void disconnect() {
    if (!handle_) return;
    auto link = locked([](Client& c) {
      c.link.connected = false;
      return std::exchange(c.link.connection, nullptr);
    });
    if (link) link->close();
    link.reset();
    if (closes_) {
      for (;;) {
        auto got = run(async::with_timeout(5s, closes_.receive()));
        if (!got || !got->has_value()) break;
      }
      closes_ = {};
    }
  }

  // The last Ping the server received.
  cs::PingInfo last_ping() {
    auto pings = server_->received_of<cs::commands::Ping>();
    if (pings.empty()) throw std::runtime_error("no ping received");
    return *pings.back().body.command.get_if<cs::commands::Ping>()->value;
  }

  async::Runtime runtime_{async::RuntimeOptions{4, 4}};
  std::shared_ptr<std::atomic<std::uint64_t>> sequence_ = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::shared_ptr<platform::fakes::FakeSystemInfo> system_ = std::make_shared<platform::fakes::FakeSystemInfo>();
  std::shared_ptr<platform::fakes::FakeDisplayInfo> display_ = std::make_shared<platform::fakes::FakeDisplayInfo>();
  std::shared_ptr<platform::fakes::FakeIdleTime> idle_ = std::make_shared<platform::fakes::FakeIdleTime>();
  std::shared_ptr<platform::fakes::FakeClockSetter> clock_setter_ =
      std::make_shared<platform::fakes::FakeClockSetter>();
  std::shared_ptr<FakeWallClock> clock_ = std::make_shared<FakeWallClock>();
  std::shared_ptr<RecordingLog> log_;
  std::shared_ptr<RecordingApp> app_;
  std::unique_ptr<ScriptedServer> server_;
  std::filesystem::path config_dir_;
  std::vector<cs::WindowedAppsInfo> windows_;
  std::atomic<int> window_listings_{0};
  std::atomic<int> terminations_{0};
  std::atomic<bool> may_set_clock_{true};
  ClientHandle handle_;
  async::Receiver<types::network::IncomingEvent> events_;
  async::Receiver<types::network::CloseNotice> closes_;
};

}  // namespace quorvanta::engine::testing
