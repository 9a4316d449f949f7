// The login commands through the dispatcher, over the real engine handle and
// the real engine's connection loop, against the test cafe server on loopback.
#include <gtest/gtest.h>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "command_fixtures.hpp"
#include "quorvanta/async/time.hpp"
#include "quorvanta/engine/beacon_listener.hpp"
#include "quorvanta/engine/connection_loop_client.hpp"
#include "quorvanta/engine/runtime_event.hpp"
#include "quorvanta/logging/log.hpp"
#include "quorvanta/platform/fakes.hpp"
#include "quorvanta/stores/client_config.hpp"
#include "quorvanta/test_support/cafe_server.hpp"
#include "quorvanta/test_support/run.hpp"
#include "quorvanta/test_support/waits.hpp"
#include "quorvanta/types/client_menu/client_menu_data.hpp"
#include "quorvanta/types/codec.hpp"
#include "quorvanta/ui/commands/admin_commands.hpp"
#include "quorvanta/ui/commands/config_commands.hpp"
#include "quorvanta/ui/commands/login_commands.hpp"
#include "quorvanta/ui/engine_link.hpp"
#include "temp_dir.hpp"

namespace quorvanta::ui {
namespace {

using namespace std::chrono_literals;
using namespace quorvanta::ui::testing;
using nlohmann::json;
using test_support::eventually;
using test_support::kLeastWait;
namespace cs = types::client_server;
using engine::Client;
using engine::ClientHandle;
using types::network::WireEnvelope;
using types::network::WireKind;

// The application: records every event the pages would receive, from any thread.
class RecordingApp final : public webview::AppHandle {
 public:
  // XDG_CONFIG_HOME and HOME both resolve to the test's directory and every other name to nullopt,
  // so any configuration path derived from them lands inside the temporary home.
  explicit RecordingApp(const std::filesystem::path& config_home)
      : paths_([home = config_home.string()](const char* name) -> std::optional<std::string> {
          if (std::string_view(name) == "XDG_CONFIG_HOME" || std::string_view(name) == "HOME") return home;
          return std::nullopt;
        }) {}

  webview::WindowPtr get_window(std::string_view) override { return nullptr; }
  std::vector<webview::WindowPtr> windows() override { return {}; }
  // No windows exist here, and any attempt to build one fails.
  webview::Result<webview::WindowPtr> build_window(const webview::WindowConfig&) override {
    return unexpected(std::string("no windows here"));
  }
  webview::Result<std::optional<webview::Monitor>> primary_monitor() override {
    return std::optional<webview::Monitor>();
  }
  // Tasks meant for the main thread run inline on whichever thread asks, often a runtime thread,
  // so everything recorded is guarded by mutex_.
  webview::Status run_on_main_thread(std::function<void()> task) override {
    task();
    return {};
  }
  bool is_main_thread() const override { return true; }
  const webview::PathResolver& paths() const override { return paths_; }

  // Returns a copy taken under the lock, with payloads in the order they arrived.
  std::vector<std::string> payloads(std::string_view event) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& e : events_) {
      if (e.first == event) out.push_back(e.second);
    }
    return out;
  }
  // True once an event of that name whose payload holds every fragment arrived.
  bool saw(std::string_view event, std::initializer_list<std::string_view> fragments) const {
    // The fragments must all appear in the same payload. Matches split across different events do
    // not count.
    for (const auto& payload : payloads(event)) {
      bool all = true;
      for (auto fragment : fragments) all = all && payload.find(fragment) != std::string::npos;
      if (all) return true;
    }
    return false;
  }
  // Lets a test look only at the events that arrive after this point.
  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

 protected:
  // Events are recorded instead of being shown, from whatever thread the engine emits them on.
  webview::Status deliver_to_pages(std::string_view event, const std::string& payload) override {
    std::lock_guard lock(mutex_);
    events_.emplace_back(std::string(event), payload);
    return {};
  }

 private:
  webview::PathResolver paths_;
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> events_;
};

// Accepts every level and every target and keeps only message texts. count counts lines containing
// the text, at most once per line.
class LogLines final : public logging::LogSink {
 public:
  bool enabled(logging::Level, std::string_view) const override { return true; }
  void write(const logging::LogRecord& record) override {
    std::lock_guard lock(mutex_);
    lines_.push_back(record.message);
  }
  std::size_t count(std::string_view text) const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& line : lines_) n += line.find(text) != std::string::npos ? 1 : 0;
    return n;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// Where the configuration store's writes stop before their rename, as on a
// disk slow to flush, while the test holds them; open unless held.
class DiskGate {
 public:
  // Only writes that reach pass after hold() are stopped.
  void hold() {
    std::lock_guard lock(mutex_);
    holding_ = true;
  }
  void release() {
    std::lock_guard lock(mutex_);
    holding_ = false;
    changed_.notify_all();
  }
  // The store's hook: waits while the gate is held.
  bool pass(const std::filesystem::path&) {
    std::unique_lock lock(mutex_);
    // waiting_ counts only writes that arrive while the gate is held, and it never goes down, so
    // once wait_for_a_write has seen one it stays true. The notify wakes a waiting
    // wait_for_a_write.
    waiting_ += holding_ ? 1 : 0;
    changed_.notify_all();
    // Blocks the store's writing thread until release(), then always lets the write continue.
    changed_.wait(lock, [this] { return !holding_; });
    return true;
  }
  // True once a write waits at the gate.
  bool wait_for_a_write(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [this] { return waiting_ > 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool holding_ = false;
  int waiting_ = 0;
};

// Points the configuration commands at a test's store while it lives.
class ConfigStoreInUse {
 public:
  // Copies are deleted so that no second destructor can clear the commands' store pointer while
  // the first object still lives.
  explicit ConfigStoreInUse(stores::ConfigStore& store) { commands::set_config_store(&store); }
  ~ConfigStoreInUse() { commands::set_config_store(nullptr); }
  ConfigStoreInUse(const ConfigStoreInUse&) = delete;
  ConfigStoreInUse& operator=(const ConfigStoreInUse&) = delete;
};

// The id is left empty here and set from the request envelope before the reply is sent.
cs::ServerResponse ok(std::optional<types::Bytes> payload = std::nullopt) {
  return cs::ServerResponse{"", cs::ResponseStatus(), std::move(payload)};
}
// Every refusal carries status 403. A message such as "loginDeviceLocked:300" reaches the page as
// reasonKey loginDeviceLocked with retryAfterSeconds 300.
cs::ServerResponse refused(std::string message) {
  return cs::ServerResponse{"", cs::ResponseStatus(cs::ResponseError{403, std::move(message)}), std::nullopt};
}

// A one-hour member session, 3600 seconds, with the fixed session id the tests look for.
cs::LoginData member_login(std::string name) {
  cs::LoginData login;
  login.total_seconds = 3600;
  login.user_type = cs::UserType::Member;
  login.payment_type = cs::PaymentType::Member;
  login.username = std::move(name);
  login.session_id = "session-1";
  // Started now: a start long past would use up the hour at the session
  // timer's first tick and end the session under the test's feet.
  login.start_time = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
  login.rx = "0";
  login.tx = "0";
  return login;
}

// The cafe server's side: heartbeats answered with the runtime sync, "ada"
// with password "pw" and the card "04A1B2C3" logged in, "locked" refused with
// a wait, "drop" answered by dropping the link, other names refused.
std::optional<cs::ServerResponse> serve(const cs::ClientServerData& body, const cs::ClientRuntimeSync& sync,
                                        bool& drop) {
  // Each heartbeat carries back the current sync_, so admin fields a test sets later reach the
  // engine on the next Ping.
  if (body.command.is<cs::commands::Ping>()) return ok(types::encode_to_bytes(sync));
  if (const auto* login = body.command.get_if<cs::commands::UserLogin>()) {
    const cs::UserLoginData& data = login->value;
    // No answer, and the handler then resets the link, so the login sees the connection vanish
    // mid-request.
    if (data.username == "drop") {
      drop = true;
      return std::nullopt;
    }
    if (data.username == "locked") return refused("loginDeviceLocked:300");
    if (data.username == "ada" && data.password == "pw") return ok(types::encode_to_bytes(member_login("ada")));
    return refused("invalidCredentials");
  }
  if (const auto* card = body.command.get_if<cs::commands::CardLogin>()) {
    if (card->value.uid == "04A1B2C3") return ok(types::encode_to_bytes(member_login("card-holder")));
    return refused("cardUnknown");
  }
  if (body.command.is<cs::commands::GetClientMenu>()) {
    return ok(types::encode_to_bytes(types::client_menu::ClientMenuData{}));
  }
  // Any other command is answered ok with no payload.
  return ok();
}

class EngineLinkTest : public ::testing::Test {
 protected:
  template <class F>
  auto locked(F f) {
    using R = std::invoke_result_t<F&, Client&>;
    return test_support::run_on(
        runtime_,
        [](ClientHandle handle, F fn) -> asio::awaitable<R> {
          auto client = co_await handle->lock();
          if constexpr (std::is_void_v<R>) {
            fn(*client);
          } else {
            co_return fn(*client);
          }
        }(client_, std::move(f)),
        std::chrono::duration_cast<std::chrono::seconds>(kLeastWait));
  }
  void SetUp() override {
    log_ = std::make_shared<LogLines>();
    logging::install_sinks({log_});
    // The handler runs on the server's own thread. serve, the record of commands and the logouts
    // all happen under mutex_, which the test also takes, so changes to sync_ and counts read by
    // the test stay consistent. The reply itself is sent outside the lock.
    server_.on_envelope([this](test_support::ServerLink& link, const WireEnvelope& envelope) {
      if (envelope.kind != WireKind::Request) return;
      auto body = types::decode_from_bytes<cs::ClientServerData>(envelope.payload);
      if (!body) return;
      bool drop = false;
      std::optional<cs::ServerResponse> answer;
      {
        std::lock_guard lock(mutex_);
        answer = serve(body->value, sync_, drop);
        received_.push_back(std::string(body->value.command.variant_name()));
        if (const auto* logout = body->value.command.get_if<cs::commands::Logout>()) logouts_.push_back(logout->value);
      }
      if (drop) link.reset();
      if (!answer) return;
      // The reply takes the request's id so the engine can match it to its pending request.
      answer->id = envelope.id;
      link.reply(envelope, types::encode_to_bytes(*answer));
    });

    engine::ClientEnvironment env;
    env.executor = runtime_.executor();
    env.blocking_executor = runtime_.blocking_executor();
    env.system_info = std::make_shared<platform::fakes::FakeSystemInfo>();
    env.display = std::make_shared<platform::fakes::FakeDisplayInfo>();
    env.idle_time = std::make_shared<platform::fakes::FakeIdleTime>();
    env.clock_setter = std::make_shared<platform::fakes::FakeClockSetter>();
    // The engine's own configuration directory is also kept inside the temporary home.
    env.app_config_dir = [dir = home_.path()]() -> std::optional<std::filesystem::path> { return dir / "Quorvanta"; };
    // Short periods let session ticks and link closes happen well within the tests' waits.
    env.timings.session_timer_period = 100ms;
    env.timings.close_linger = 10ms;
    client_ = Client::new_shared(std::move(env));
    link_ = std::make_shared<EngineLink>(client_);

    app_->state().manage(std::make_shared<AppState>(AppState{link_, app_}));
    commands::register_login_commands(dispatcher_);
    commands::register_config_commands(dispatcher_);
    // Every write of the configuration store stops at the disk gate just before its rename.
    config_store_.set_before_rename([this](const std::filesystem::path& file) { return disk_gate_.pass(file); });

    // Set under the lock before start_engine, so the first connection already goes to the test
    // server with the right key and without discovery.
    locked([port = server_.port(), app = app_](Client& c) {
      c.set_app_handle(std::make_shared<AppEvents>(app));
      c.set_server_address("127.0.0.1", port);
      c.set_protocol_password("cafe-key");
      c.identity.auto_discover = false;
    });
    engine::EngineStartOptions options;
    options.timings.initial_backoff = 20ms;
    options.timings.max_backoff = 200ms;
    options.timings.heartbeat_period = 100ms;
    // The engine waits for the server as long as the tests wait for it: a
    // link dropped because a loaded machine stalled longer than its own short
    // limits would fail a command, or be counted as a reconnection.
    options.timings.connect_timeout = kLeastWait;
    options.timings.link = types::network::ConnectionTimings{kLeastWait, kLeastWait};
    // Port 0 for the beacon, a discover hook that never finds a server and an empty
    // failed_cycle_mark keep the loop on the fixed loopback address.
    options.beacon_port = 0;
    engine::LoopHooks hooks = engine::LoopHooks::standard(runtime_.blocking_executor());
    hooks.discover = [](std::uint32_t) -> asio::awaitable<std::optional<engine::DiscoveredServer>> {
      co_return std::nullopt;
    };
    hooks.failed_cycle_mark = [] {};
    options.hooks = std::move(hooks);
    // done is fulfilled when the engine coroutine ends for any reason. The bound slot lets
    // TearDown cancel it through cancel_.
    auto done = std::make_shared<std::promise<void>>();
    stopped_ = done->get_future();
    asio::co_spawn(strand_, engine::start_engine(client_, options),
                   asio::bind_cancellation_slot(cancel_.slot(), [done](std::exception_ptr) { done->set_value(); }));
  }

  void TearDown() override {
    // No command starts any more, and none stays held at the disk.
    dispatcher_.close();
    disk_gate_.release();
    // The emit is posted to the strand the engine was spawned on, so it does not run alongside the
    // engine's own use of the slot.
    asio::post(strand_, [this] { cancel_.emit(asio::cancellation_type::terminal); });
    EXPECT_EQ(stopped_.wait_for(kLeastWait), std::future_status::ready);
    // shutdown_beacon_listener is retried until the log shows exactly one shutdown line for the
    // listener task.
    EXPECT_TRUE(eventually([this] {
      engine::shutdown_beacon_listener();
      return log_->count("beacon: listener task shutting down") == 1;
    }));
    // The connection is taken out under the lock and closed afterwards, outside it.
    auto connection = locked([](Client& c) {
      c.link.connected = false;
      return std::exchange(c.link.connection, nullptr);
    });
    if (connection) connection->close();
    connection.reset();
    // The test drops its handles before join, so only the runtime's own tasks still hold the
    // engine.
    link_.reset();
    client_.reset();
    // A command still running (its answer given up on) ends its current step
    // here, while everything it uses is still there.
    runtime_.join();
    logging::install_sinks({});
  }

  // Counts as connected only when the flag is set and a connection object exists.
  bool connected() {
    return locked([](Client& c) { return c.link.connected && c.link.connection != nullptr; });
  }

  using Answer = std::future<std::pair<bool, std::string>>;
  // Invokes on the engine's runtime, as the program does.
  Answer invoke(const std::string& name, const json& args) {
    // The promise is shared with the responder and fulfilled by its one answer, whichever thread
    // gives it.
    auto answered = std::make_shared<std::promise<std::pair<bool, std::string>>>();
    auto answer = answered->get_future();
    EXPECT_TRUE(dispatcher_.invoke(name, args, webview::Responder([answered](bool ok, std::string payload) {
      answered->set_value({ok, std::move(payload)});
    })));
    return answer;
  }
  // Waits for a successful answer.
  json answer_of(const std::string& name, Answer& answer) {
    // A missing answer is recorded as a failure and null is returned, so a hung command fails the
    // test instead of blocking it.
    if (answer.wait_for(kLeastWait) != std::future_status::ready) {
      ADD_FAILURE() << name << " never answered";
      return json();
    }
    const auto got = answer.get();
    EXPECT_TRUE(got.first) << name << " " << got.second;
    return json::parse(got.second);
  }
  json call(const std::string& name, const json& args) {
    Answer answer = invoke(name, args);
    return answer_of(name, answer);
  }
  json user_login(const std::string& name, const std::string& password) {
    return call("user_login", {{"username", name}, {"password", password}});
  }
  std::vector<cs::LogoutData> logouts() const {
    std::lock_guard lock(mutex_);
    return logouts_;
  }
  // Counts the requests whose command variant has this name, as the server recorded them.
  std::size_t received(std::string_view variant) const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count(received_.begin(), received_.end(), variant));
  }

  TempDir home_;
  // Before the runtime: they outlive every command it runs.
  DiskGate disk_gate_;
  stores::ConfigCache config_cache_;
  stores::ConfigStore config_store_{home_.path() / "config", config_cache_,
                                    [](const char*) -> std::optional<std::string> { return std::nullopt; }};
  ConfigStoreInUse config_store_in_use_{config_store_};
  // The runtime comes after the gate, cache and store, so it is destroyed before them.
  async::Runtime runtime_{async::RuntimeOptions{4, 4}};
  mutable std::mutex mutex_;
  std::vector<std::string> received_;
  std::vector<cs::LogoutData> logouts_;
  // The sync starts in Desktop mode with no administrator; tests may set admin fields under
  // mutex_.
  cs::ClientRuntimeSync sync_ = [] {
    cs::ClientRuntimeSync sync;
    sync.display_mode = types::client_menu::ClientDisplayMode::Desktop;
    return sync;
  }();
  std::shared_ptr<LogLines> log_;
  std::shared_ptr<RecordingApp> app_ = std::make_shared<RecordingApp>(home_.path());
  ClientHandle client_;
  std::shared_ptr<EngineLink> link_;
  commands::Dispatcher dispatcher_{app_, runtime_.executor()};
  asio::strand<asio::any_io_executor> strand_{asio::make_strand(runtime_.executor())};
  asio::cancellation_signal cancel_;
  std::future<void> stopped_;
  // Last, so that its thread (which calls the hook) ends first.
  test_support::CafeServer server_;
};

// kState and kUi are the event names the page would receive, used with saw().
constexpr std::string_view kState = engine::kRuntimeStateEvent;
constexpr std::string_view kUi = engine::kUiCommandEvent;

TEST_F(EngineLinkTest, MemberLoginReachesThePageAndTheServersLogoutLocksAgain) {
  ASSERT_TRUE(eventually([&] { return connected(); }));
  // The server accepts only "pw", so the " pw " attempt succeeding shows that user_login trims the
  // password before sending it.
  EXPECT_EQ(user_login("ada", " pw "),
            json::parse(R"({"ok":true,"reasonKey":null,"retryAfterSeconds":null,"isAdmin":false,)"
                        R"("reservedInMinutes":null})"));
  // The session reaches the page as events: unlocked, the session, the menu.
  EXPECT_TRUE(eventually([&] { return app_->saw(kUi, {R"({"Lock":false})"}); }));
  EXPECT_TRUE(eventually([&] { return app_->saw(kState, {"server_sync", R"("session_id":"session-1")"}); }));
  EXPECT_TRUE(eventually([&] { return !app_->payloads(engine::kClientMenuDataEvent).empty(); }));
  EXPECT_EQ(locked([](Client& c) { return c.session.status; }), Client::Status::Online);

  // The server ends the session with its own Logout request.
  app_->clear();
  // A Logout request that the server starts itself, not a reply to one of the client's requests.
  cs::Command logout = cs::commands::Logout{cs::LogoutData{}};
  cs::ClientServerData data{"logout-1", 1'700'000'000, {}, std::move(logout)};
  // Sent over the newest link, which is the one the engine is using now.
  server_.wait_for_link(server_.link_count() - 1)
      ->send(WireEnvelope{"logout-1", 1'700'000'000, WireKind::Request, types::encode_to_bytes(data)});
  EXPECT_TRUE(eventually([&] { return app_->saw(kUi, {R"({"Lock":true})"}); }));
  EXPECT_TRUE(eventually([&] { return app_->saw(kState, {"server_sync", R"("kiosk_mode":true,"session":null)"}); }));
  EXPECT_TRUE(eventually([&] { return app_->saw("game-license-session-ending", {"false"}); }));
  EXPECT_TRUE(locked(
      [](Client& c) { return c.session.locked && c.session.status == Client::Status::Idle && !c.session.session_id; }));
}

TEST_F(EngineLinkTest, UserLogoutTellsTheServerAndLocks) {
  ASSERT_TRUE(eventually([&] { return connected(); }));
  ASSERT_EQ(user_login("ada", "pw")["ok"], true);
  app_->clear();
  // The logout is answered true only after the request has reached the server; a member session
  // gives just_logout false.
  EXPECT_EQ(call("user_logout", json::object()), json(true));
  // A member's session: not a bare logout.
  ASSERT_EQ(logouts().size(), 1U);
  EXPECT_FALSE(logouts()[0].just_logout);
  EXPECT_TRUE(eventually([&] { return app_->saw(kUi, {R"({"Lock":true})"}); }));
  EXPECT_TRUE(eventually([&] { return app_->saw(kUi, {R"("UserLogout")"}); }));
  EXPECT_TRUE(eventually([&] { return app_->saw(kState, {"server_sync", R"("kiosk_mode":true,"session":null)"}); }));
  EXPECT_TRUE(locked(
      [](Client& c) { return c.session.locked && c.session.status == Client::Status::Idle && !c.session.session_id; }));
}

TEST_F(EngineLinkTest, SavedConfigurationReconnectsOnce) {
  // The engine counts itself connected once its connection is made, which may
  // be before the server's thread has taken the link in.
  ASSERT_TRUE(eventually([&] { return connected() && server_.link_count() > 0; }));
  const std::size_t links = server_.link_count();
  const json config = {{"server_host", "127.0.0.1"},
                       {"server_tcp_port", server_.port()},
                       {"protocol_password", "cafe-key"},
                       {"auto_discover", false}};
  // A disk slow to flush: nothing is answered or applied before the file is written.
  disk_gate_.hold();
  Answer answer = invoke("save_client_config", {{"config", config}});
  // While the gate holds the write, the save has not answered, the engine is still connected and
  // no new link exists. The engine is not told before the file is written.
  ASSERT_TRUE(disk_gate_.wait_for_a_write(kLeastWait));
  EXPECT_EQ(answer.wait_for(0s), std::future_status::timeout);
  EXPECT_TRUE(connected());
  EXPECT_EQ(server_.link_count(), links);
  disk_gate_.release();
  // After release, the save answers null and the engine reconnects exactly once, links + 1, with
  // discovery off.
  EXPECT_EQ(answer_of("save_client_config", answer), json(nullptr));
  EXPECT_TRUE(eventually([&] { return server_.link_count() == links + 1 && connected(); }));
  EXPECT_EQ(locked([](Client& c) { return c.identity.auto_discover; }), false);
}

TEST_F(EngineLinkTest, RefusalsAnswerTheirReasonKeys) {
  ASSERT_TRUE(eventually([&] { return connected(); }));
  EXPECT_EQ(user_login("ada", "wrong"),
            json::parse(R"({"ok":false,"reasonKey":"invalidCredentials","retryAfterSeconds":null,"isAdmin":false,)"
                        R"("reservedInMinutes":null})"));
  EXPECT_EQ(user_login("locked", "pw"),
            json::parse(R"({"ok":false,"reasonKey":"loginDeviceLocked","retryAfterSeconds":300,"isAdmin":false,)"
                        R"("reservedInMinutes":null})"));
  // Both refused logins went to the server, and neither left a session or a session event.
  EXPECT_EQ(received("UserLogin"), 2U);
  EXPECT_TRUE(locked([](Client& c) { return c.session.locked && !c.session.session_id; }));
  EXPECT_FALSE(app_->saw(kState, {R"("session_id")"}));
}

TEST_F(EngineLinkTest, CardLoginLogsTheCardHolderIn) {
  ASSERT_TRUE(eventually([&] { return connected(); }));
  // The server knows only "04A1B2C3", so success with "04:a1:b2:c3" shows that card_login strips
  // the colons and raises the case before sending.
  const json answer = call("card_login", {{"uid", "04:a1:b2:c3"}});
  EXPECT_EQ(answer["ok"], true) << answer;
  EXPECT_EQ(answer["isAdmin"], false);
  EXPECT_TRUE(eventually([&] { return app_->saw(kState, {"server_sync", R"("session_id":"session-1")"}); }));
  EXPECT_EQ(received("CardLogin"), 1U);
}

TEST_F(EngineLinkTest, TheLinkDroppedMidLoginFailsCleanlyWithoutASession) {
  ASSERT_TRUE(eventually([&] { return connected(); }));
  // A link dropped while the login waits answers serverNotConnected, leaves the client locked and
  // idle, and sends no unlock or session event.
  EXPECT_EQ(user_login("drop", "pw"),
            json::parse(R"({"ok":false,"reasonKey":"serverNotConnected","retryAfterSeconds":null,"isAdmin":false,)"
                        R"("reservedInMinutes":null})"));
  EXPECT_TRUE(locked(
      [](Client& c) { return c.session.locked && c.session.status == Client::Status::Idle && !c.session.session_id; }));
  EXPECT_FALSE(app_->saw(kState, {R"("session_id")"}));
  EXPECT_FALSE(app_->saw(kUi, {R"({"Lock":false})"}));
  // The loop connects again and the next login goes through.
  ASSERT_TRUE(eventually([&] { return server_.link_count() >= 2 && connected(); }));
  EXPECT_EQ(user_login("ada", "pw")["ok"], true);
}

TEST_F(EngineLinkTest, TheServerAdministratorOpensAnAdministratorSessionWithoutAskingTheServer) {
  // The administrator throttle is reset at the start and at the end, so this test's failed attempt
  // neither depends on nor leaks into other tests.
  commands::admin_throttle().reset([] { return std::chrono::steady_clock::now(); });
  {
    std::lock_guard lock(mutex_);
    sync_.admin_username = "boss";
    sync_.admin_fingerprint = commands::sha256_hex("boss-pw");
  }
  // Waits until a heartbeat has brought the admin fields from sync_ into the engine.
  ASSERT_TRUE(eventually([&] { return test_support::run_on(runtime_, link_->server_admin()).present(); }));
  // Checked locally against the fingerprint: received("UserLogin") stays 0 for both the wrong and
  // the right password. The right one opens an admin session and sends the page a UserLogin event.
  EXPECT_EQ(user_login("boss", "nope")["reasonKey"], "invalidCredentials");
  const json admin = user_login("boss", "boss-pw");
  EXPECT_EQ(admin["ok"], true) << admin;
  EXPECT_EQ(admin["isAdmin"], true);
  EXPECT_TRUE(link_->admin_session_active());
  EXPECT_TRUE(eventually([&] { return app_->saw(kUi, {R"({"UserLogin":true})"}); }));
  EXPECT_EQ(received("UserLogin"), 0U);
  commands::admin_throttle().reset([] { return std::chrono::steady_clock::now(); });
}

TEST_F(EngineLinkTest, ABusyEngineIsNotWaitedForLongByTheAdministratorCheck) {
  // An EngineLink that waits at most 50 ms for the engine lock in admin_session_active.
  EngineLink quick(client_, 50ms);
  locked([](Client& c) {
    c.session.status = Client::Status::Admin;
    c.session.locked = false;
  });
  // Admin status on an unlocked session counts as an active administrator session.
  EXPECT_TRUE(quick.admin_session_active());

  // A task holds the engine lock, as a server exchange does, until released.
  auto taken = std::make_shared<std::promise<void>>();
  auto release = std::make_shared<std::atomic<bool>>(false);
  asio::co_spawn(
      runtime_.executor(),
      [](ClientHandle handle, std::shared_ptr<std::promise<void>> lock_taken,
         std::shared_ptr<std::atomic<bool>> go) -> asio::awaitable<void> {
        auto client = co_await handle->lock();
        lock_taken->set_value();
        while (!go->load()) (void)co_await async::sleep_for(5ms);
      }(client_, taken, release),
      asio::detached);
  ASSERT_EQ(taken->get_future().wait_for(kLeastWait), std::future_status::ready);
  // Answered without the lock (waiting for it would never end here).
  EXPECT_FALSE(quick.admin_session_active());
  release->store(true);
  // Once the lock is free again, the same call sees the admin session.
  EXPECT_TRUE(eventually([&] { return quick.admin_session_active(); }));
}

TEST_F(EngineLinkTest, OfflineWithoutAnyAdministratorAsksForTheFirstOne) {
  // Nothing listens on the new address: the link ends and stays down.
  locked([](Client& c) { c.set_server_address("127.0.0.1", 1); });
  ASSERT_TRUE(eventually([&] {
    auto link = locked([](Client& c) { return c.link.connection; });
    if (link) link->close();
    return !connected();
  }));
  // With no server and no administrator ever received, a password login answers
  // localAdminSetupRequired, while a card login answers notConnected.
  EXPECT_EQ(user_login("ada", "pw")["reasonKey"], "localAdminSetupRequired");
  EXPECT_EQ(call("card_login", {{"uid", "04A1B2C3"}})["reasonKey"], "notConnected");
  // Logging out offline sends nothing and still locks.
  EXPECT_EQ(call("user_logout", json::object()), json(true));
  // Offline, logout sends no Logout request but still answers true and tells the page UserLogout.
  EXPECT_EQ(received("Logout"), 0U);
  EXPECT_TRUE(eventually([&] { return app_->saw(kUi, {R"("UserLogout")"}); }));
}

}  // namespace
}  // namespace quorvanta::ui
