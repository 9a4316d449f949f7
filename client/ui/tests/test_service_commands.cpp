// The commands of the cafe's services through the dispatcher, over the real
// engine and its connection loop, against the test cafe server on loopback:
// each answer, each failure text, what reached the server, and the argument
// refusals that send nothing.
#include <gtest/gtest.h>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>
#include <chrono>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <unistd.h>

#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "fake_app.hpp"
#include "quorvanta/engine/beacon_listener.hpp"
#include "quorvanta/engine/connection_loop_client.hpp"
#include "quorvanta/logging/log.hpp"
#include "quorvanta/platform/fakes.hpp"
#include "quorvanta/test_support/cafe_server.hpp"
#include "quorvanta/test_support/demo_cafe.hpp"
#include "quorvanta/test_support/run.hpp"
#include "quorvanta/test_support/waits.hpp"
#include "quorvanta/types/client_menu/client_menu_data.hpp"
#include "quorvanta/types/codec.hpp"
#include "quorvanta/types/general/member_dashboard.hpp"
#include "quorvanta/types/general/shop.hpp"
#include "quorvanta/types/general/shop_orders.hpp"
#include "quorvanta/types/oauth/member_sign_in.hpp"
#include "quorvanta/ui/asset_cache.hpp"
#include "quorvanta/ui/commands/asset_commands.hpp"
#include "quorvanta/ui/commands/service_commands.hpp"
#include "quorvanta/ui/engine_link.hpp"
#include "temp_dir.hpp"

namespace quorvanta::ui {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace cs = types::client_server;
namespace cmd = types::client_server::commands;
using engine::Client;
using engine::ClientHandle;
using types::Bytes;
using types::network::WireEnvelope;
using types::network::WireKind;

// Counts log lines for the service tests: every level and target is enabled, and count reports how
// many messages contain a piece of text. The mutex is mutable so count can stay const while the
// engine's threads write.
class ServiceLogLines final : public logging::LogSink {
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

// The application: records the events the pages would receive, from any thread.
class ServiceRecordingApp final : public webview::AppHandle {
 public:
  // No window exists and none can be built, so a command that looks for a window finds none.
  webview::WindowPtr get_window(std::string_view) override { return nullptr; }
  std::vector<webview::WindowPtr> windows() override { return {}; }
  webview::Result<webview::WindowPtr> build_window(const webview::WindowConfig&) override {
    return unexpected(std::string("no windows here"));
  }
  webview::Result<std::optional<webview::Monitor>> primary_monitor() override {
    return std::optional<webview::Monitor>();
  }
  // Runs the task inline on the caller's thread and claims to be the main thread, so work handed
  // to the main thread completes before the call returns.
  webview::Status run_on_main_thread(std::function<void()> task) override {
    task();
    return {};
  }
  bool is_main_thread() const override { return true; }
  const webview::PathResolver& paths() const override { return paths_; }

  // The payloads of the events of that name so far.
  std::vector<std::string> payloads(std::string_view event) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& e : events_) {
      if (e.first == event) out.push_back(e.second);
    }
    return out;
  }

 protected:
  // Events may arrive from any runtime thread; payloads reads them under the same mutex.
  webview::Status deliver_to_pages(std::string_view event, const std::string& payload) override {
    std::lock_guard lock(mutex_);
    events_.emplace_back(std::string(event), payload);
    return {};
  }

 private:
  // A path resolver that answers no value for every name.
  webview::PathResolver paths_{[](const char*) -> std::optional<std::string> { return std::nullopt; }};
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> events_;
};

// How the server answers one command: an ok status with a payload (or none),
// or an error status with a message.
struct Script {
  // With ok set, the payload is the reply's bytes as given, and none means an empty success;
  // message is used only when ok is false.
  bool ok = true;
  std::optional<Bytes> payload;
  std::string message;
};
Script script_ok(std::optional<Bytes> payload = std::nullopt) { return Script{true, std::move(payload), ""}; }
Script script_refused(std::string message) { return Script{false, std::nullopt, std::move(message)}; }
template <class T>
Script ok_record(const T& value, Bytes extra = {}) {
  Bytes bytes = types::encode_to_bytes(value);
  bytes.insert(bytes.end(), extra.begin(), extra.end());
  return script_ok(std::move(bytes));
}

// A member login of one hour starting now, in whole seconds since the epoch.
// MemberQrPollApprovesAndStartsTheSession encodes it into an approval and checks its username once
// the session starts.
cs::LoginData scripted_member_login() {
  cs::LoginData login;
  login.total_seconds = 3600;
  login.user_type = cs::UserType::Member;
  login.payment_type = cs::PaymentType::Member;
  login.username = "qr-member";
  login.session_id = "qr-session";
  login.start_time = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
  login.rx = "0";
  login.tx = "0";
  return login;
}

class ServiceCommandsTest : public ::testing::Test {
 protected:
  // Runs f on the runtime while holding the client's lock and returns its result, waiting at most
  // kLeastWait cut to whole seconds. The handle and f are passed as arguments to the coroutine
  // lambda, so they live in its frame rather than in a capture.
  template <class F>
  auto locked(F f) {
    using R = std::invoke_result_t<F&, Client&>;
    return test_support::run_on(
        runtime_,
        [](ClientHandle handle, F fn) -> asio::awaitable<R> {
          auto client = co_await handle->lock();
          co_return fn(*client);
        }(client_, std::move(f)),
        std::chrono::duration_cast<std::chrono::seconds>(test_support::kLeastWait));
  }

  void SetUp() override {
    log_ = std::make_shared<ServiceLogLines>();
    logging::install_sinks({log_});
    // Runs on the server's thread. Ping and GetClientMenu are answered here and not recorded, so
    // sent_ holds only the commands under test. Any other command is recorded and answered from
    // scripts_, and an unscripted one gets the default status with no payload.
    server_.on_envelope([this](test_support::ServerLink& link, const WireEnvelope& envelope) {
      if (envelope.kind != WireKind::Request) return;
      auto body = types::decode_from_bytes<cs::ClientServerData>(envelope.payload);
      // A request that does not decode is left without a reply.
      if (!body) return;
      cs::ServerResponse answer{envelope.id, cs::ResponseStatus(), std::nullopt};
      std::shared_future<void> hold;
      {
        std::lock_guard lock(mutex_);
        const std::string name(body->value.command.variant_name());
        // The held future is moved out, leaving held_reply_ empty, so only the next command of
        // that name waits.
        if (name == held_command_) hold = std::exchange(held_reply_, {});
        if (body->value.command.is<cmd::Ping>()) {
          answer.payload = types::encode_to_bytes(cs::ClientRuntimeSync{});
        } else if (body->value.command.is<cmd::GetClientMenu>()) {
          answer.payload = types::encode_to_bytes(types::client_menu::ClientMenuData{});
        } else {
          sent_.push_back(body->value.command);
          auto script = scripts_.find(name);
          if (script != scripts_.end()) {
            if (script->second.ok) {
              answer.payload = script->second.payload;
            } else {
              // A refusal is an error status with code 409 and the scripted message;
              // AnswersAndFailureTexts expects the message alone in the answer.
              answer.status = cs::ResponseStatus(cs::ResponseError{409, script->second.message});
            }
          }
        }
      }
      // The wait comes after the mutex is released, so the test thread can take the mutex in
      // release_held_reply while the reply is held.
      if (hold.valid()) hold.wait();
      link.reply(envelope, types::encode_to_bytes(answer));
    });

    // The engine runs on the fixture's runtime with fake platform services, and its config
    // directory is under the temporary home.
    engine::ClientEnvironment env;
    env.executor = runtime_.executor();
    env.blocking_executor = runtime_.blocking_executor();
    env.system_info = std::make_shared<platform::fakes::FakeSystemInfo>();
    env.display = std::make_shared<platform::fakes::FakeDisplayInfo>();
    env.idle_time = std::make_shared<platform::fakes::FakeIdleTime>();
    env.clock_setter = std::make_shared<platform::fakes::FakeClockSetter>();
    env.app_config_dir = [dir = home_.path()]() -> std::optional<std::filesystem::path> { return dir / "Quorvanta"; };
    // Short session timer and close linger periods keep the engine's own waits well below the
    // tests' waits.
    env.timings.session_timer_period = 100ms;
    env.timings.close_linger = 10ms;
    client_ = Client::new_shared(std::move(env));
    link_ = std::make_shared<EngineLink>(client_);
    app_->state().manage(std::make_shared<AppState>(AppState{link_, app_}));
    commands::register_service_commands(dispatcher_, reports_);

    // The client is configured under its lock before the engine starts: events go to the recording
    // app, the address is loopback on cafe_port(), and automatic discovery is off.
    locked([port = cafe_port(), password = cafe_password(), app = app_](Client& c) {
      c.set_app_handle(std::make_shared<AppEvents>(app));
      c.set_server_address("127.0.0.1", port);
      c.set_protocol_password(password);
      c.identity.auto_discover = false;
      return 0;
    });
    engine::EngineStartOptions options;
    options.timings.initial_backoff = 20ms;
    options.timings.max_backoff = 200ms;
    options.timings.heartbeat_period = 100ms;
    // The engine waits for the server as long as the tests wait for it: a
    // link dropped because a loaded machine stalled longer than its own short
    // limits would fail a command, or be counted as a reconnection.
    options.timings.connect_timeout = test_support::kLeastWait;
    options.timings.link = types::network::ConnectionTimings{test_support::kLeastWait, test_support::kLeastWait};
    options.beacon_port = 0;
    engine::LoopHooks hooks = engine::LoopHooks::standard(runtime_.blocking_executor());
    // Discovery always finds nothing, so the engine uses only the address set above.
    hooks.discover = [](std::uint32_t) -> asio::awaitable<std::optional<engine::DiscoveredServer>> {
      co_return std::nullopt;
    };
    hooks.failed_cycle_mark = [] {};
    options.hooks = std::move(hooks);
    auto done = std::make_shared<std::promise<void>>();
    stopped_ = done->get_future();
    // The engine loop runs on strand_ with cancel_'s slot bound; its completion handler fulfils
    // `done` whatever the outcome, and TearDown waits on that through stopped_.
    asio::co_spawn(strand_, engine::start_engine(client_, options),
                   asio::bind_cancellation_slot(cancel_.slot(), [done](std::exception_ptr) { done->set_value(); }));
    // SetUp finishes only once the client holds a live connection, so every test starts connected.
    ASSERT_TRUE(test_support::eventually(
        [this] { return locked([](Client& c) { return c.link.connected && c.link.connection != nullptr; }); }));
  }

  // The cafe the engine connects to.
  virtual std::uint16_t cafe_port() { return server_.port(); }
  // Both are virtual so a derived fixture can point the engine at another server; they are called
  // during SetUp.
  virtual std::string cafe_password() { return "cafe-key"; }

  // The steps run in order. The dispatcher is closed so no new command starts, a held reply is
  // released so the server thread is not left waiting, and the engine is cancelled on its own
  // strand and awaited.
  void TearDown() override {
    dispatcher_.close();
    release_held_reply();
    asio::post(strand_, [this] { cancel_.emit(asio::cancellation_type::terminal); });
    EXPECT_EQ(stopped_.wait_for(test_support::kLeastWait), std::future_status::ready);
    EXPECT_TRUE(test_support::eventually([this] {
      // Asks the beacon listener to shut down on each try until its shutdown line has been logged
      // exactly once.
      engine::shutdown_beacon_listener();
      return log_->count("beacon: listener task shutting down") == 1;
    }));
    // The connection is taken out under the client's lock and closed afterwards, outside the
    // locked call.
    auto connection = locked([](Client& c) {
      c.link.connected = false;
      return std::exchange(c.link.connection, nullptr);
    });
    if (connection) connection->close();
    connection.reset();
    link_.reset();
    client_.reset();
    // A command still running (its answer given up on) ends its current step
    // here, while everything it uses is still there.
    runtime_.join();
    logging::install_sinks({});
  }

  void script(const std::string& command, Script answer) {
    std::lock_guard lock(mutex_);
    // A later script for the same command replaces the earlier one, and scripts stay in force for
    // the rest of the test.
    scripts_[command] = std::move(answer);
  }
  // The server's reply to the next command of that name waits until
  // release_held_reply().
  void hold_reply_to(const std::string& command) {
    std::lock_guard lock(mutex_);
    held_command_ = command;
    // release_ is a single promise, so its future can be taken only once per fixture.
    held_reply_ = release_.get_future().share();
  }
  void release_held_reply() {
    std::lock_guard lock(mutex_);
    // released_ keeps the promise from being set twice, since TearDown also calls this.
    if (!released_) release_.set_value();
    released_ = true;
  }
  std::vector<cs::Command> sent() {
    std::lock_guard lock(mutex_);
    // Returns a copy, so the caller reads it without holding the lock.
    return sent_;
  }
  void forget_sent() {
    std::lock_guard lock(mutex_);
    sent_.clear();
  }
  // The last command of that kind the server received.
  template <class C>
  std::optional<C> last_sent() {
    std::lock_guard lock(mutex_);
    // Scans from the newest command back, so the latest one of that kind wins.
    for (auto it = sent_.rbegin(); it != sent_.rend(); ++it) {
      if (const auto* found = it->get_if<C>()) return *found;
    }
    return std::nullopt;
  }

  struct Answer {
    bool ok = false;
    std::string payload;  // JSON text, or the failure text
  };
  // Invokes on the engine's runtime, as the program does, and waits.
  Answer call(const std::string& name, const json& args = json::object()) {
    // The promise is shared with the responder, so a late answer, after the wait gave up, still
    // has somewhere to go.
    auto answered = std::make_shared<std::promise<Answer>>();
    auto answer = answered->get_future();
    EXPECT_TRUE(dispatcher_.invoke(name, args, webview::Responder([answered](bool good, std::string payload) {
      // A failure arrives as a JSON string.
      if (!good) payload = json::parse(payload).get<std::string>();
      answered->set_value(Answer{good, std::move(payload)});
    })));
    // On a timeout the test fails and an empty, not-ok Answer is returned.
    if (answer.wait_for(test_support::kLeastWait) != std::future_status::ready) {
      ADD_FAILURE() << name << " never answered";
      return {};
    }
    return answer.get();
  }

  testing::TempDir home_;
  async::Runtime runtime_{async::RuntimeOptions{4, 4}};
  mutable std::mutex mutex_;
  std::map<std::string, Script> scripts_;
  std::vector<cs::Command> sent_;
  std::string held_command_;
  std::shared_future<void> held_reply_;
  std::promise<void> release_;
  bool released_ = false;
  std::shared_ptr<ServiceLogLines> log_;
  std::shared_ptr<ServiceRecordingApp> app_ = std::make_shared<ServiceRecordingApp>();
  ClientHandle client_;
  std::shared_ptr<EngineLink> link_;
  // The report queue has room for four reports, as the EngagementReports rows show.
  std::shared_ptr<commands::EngagementReports> reports_ = std::make_shared<commands::EngagementReports>(4);
  // Commands run on the runtime's executor, the way the program invokes them.
  commands::Dispatcher dispatcher_{app_, runtime_.executor()};
  // The engine loop runs on this strand and TearDown posts the cancellation here, so the signal is
  // emitted on the same strand.
  asio::strand<asio::any_io_executor> strand_{asio::make_strand(runtime_.executor())};
  asio::cancellation_signal cancel_;
  std::future<void> stopped_;
  // Last, so that its thread (which calls the hook) ends first.
  test_support::CafeServer server_;
};

// Every exchange command: its answer to an ok reply, to a reply it cannot
// decode, and to the server's refusal (the message alone, the code dropped).
TEST_F(ServiceCommandsTest, AnswersAndFailureTexts) {
  // These are the values the replies encode; the expected JSON also shows each field left at its
  // default.
  types::general::Product product;
  product.id = 7;
  product.name = "Cola";
  product.sale_price = 250;
  types::general::Order order;
  order.id = 41;
  order.status = "pending";
  order.total_amount = 500;
  cs::GuestLoginOptionsData options{true, "EUR", 2, {cs::GuestLoginOption{30, 2500}}};
  types::oauth::MemberQrStartResult qr{"poll-1", "payload-1", 120};
  types::oauth::MemberClaimStartResult claim{"code-1", "payload-2", 60};
  cs::AiChatInfoData chat{true, 5, "EUR", std::nullopt};
  const json items = json::array({{{"product_id", 7}, {"product_name", "Cola"}, {"unit_price", 250}, {"qty", 2.0},
                                    {"vat_rate", 0.2}}});
  struct Row {
    const char* command;
    json args;
    const char* server_name;
    Script reply;
    bool ok;
    std::string expected;  // the whole JSON answer, or the failure text (its start for "decode ")
  };
  // Each row scripts one reply under the server name, calls the page command and checks the
  // answer. Product photos are answered with an empty list both for an empty payload and for a
  // refusal, and the cashier call answers true to an ok reply without payload. The dashboard row
  // checks only that the answer starts as a JSON object.
  const std::vector<Row> rows = {
      {"get_products", json::object(), "GetProducts", ok_record(std::vector{product, product}, {9, 9}), true,
       R"([{"id":7,"created_at":null,"updated_at":null,"in_stock":0.0,"name":"Cola","category":null,"unit":"",)"
       R"("barcode":null,"sale_price":250,"vat":0.0,"description":""},{"id":7,"created_at":null,"updated_at":null,)"
       R"("in_stock":0.0,"name":"Cola","category":null,"unit":"","barcode":null,"sale_price":250,"vat":0.0,)"
       R"("description":""}])"},
      {"get_products", json::object(), "GetProducts", script_ok(), false, "decode Vec<Product>: "},
      {"get_products", json::object(), "GetProducts", script_refused("shopClosed"), false, "shopClosed"},
      {"get_product_photos", json::object(), "GetProductPhotos",
       ok_record(std::vector{types::general::ProductPhotoRef{7, "a1", "image/png", "c1"}}), true,
       R"([{"product_id":7,"asset_id":"a1","mime":"image/png","checksum":"c1"}])"},
      {"get_product_photos", json::object(), "GetProductPhotos", script_ok(), true, "[]"},
      {"get_product_photos", json::object(), "GetProductPhotos", script_refused("nope"), true, "[]"},
      {"place_order", {{"items", items}}, "PlaceOrder", ok_record(order, {1, 2, 3}), true,
       R"({"id":41,"created_at":null,"cashier_id":null,"member_id":null,"ticket_id":null,"mac":null,)"
       R"("status":"pending","total_amount":500,"note":null,"delivered_at":null})"},
      {"place_order", {{"items", items}}, "PlaceOrder", script_ok(), false, "decode Order: "},
      {"place_order", {{"items", items}}, "PlaceOrder", script_refused("productNotFound"), false, "productNotFound"},
      {"call_cashier", json::object(), "CallCashier", script_ok(), true, "true"},
      {"call_cashier", json::object(), "CallCashier", script_refused("busy"), false, "busy"},
      {"get_open_orders_total", json::object(), "GetOpenOrdersTotal", script_ok(Bytes{3}), true, "-2"},
      {"get_open_orders_total", json::object(), "GetOpenOrdersTotal", script_ok(Bytes{4, 0}), true, "2"},
      {"get_open_orders_total", json::object(), "GetOpenOrdersTotal", script_ok(), false, "decode OpenOrdersTotal: "},
      {"get_guest_login_options", json::object(), "GetGuestLoginOptions", ok_record(options), true,
       R"({"enabled":true,"currency":"EUR","fraction_digits":2,"options":[{"minutes":30,"amount":2500}]})"},
      {"get_guest_login_options", json::object(), "GetGuestLoginOptions", script_ok(), false,
       "decode GuestLoginOptionsData: "},
      {"send_guest_login_request", {{"minutes", 30}, {"quotedAmount", 2500}}, "GuestLoginRequest", script_ok(Bytes{1}),
       true, "null"},
      {"send_guest_login_request", {{"minutes", 30}, {"quotedAmount", -100}}, "GuestLoginRequest",
       script_refused("sessionNotSettled: pay first"), false, "sessionNotSettled: pay first"},
      {"cancel_guest_login_request", json::object(), "GuestLoginRequestCancel", script_ok(), true, "null"},
      {"submit_menu_event_participation", {{"eventId", "e1"}}, "SubmitMenuEventParticipation",
       script_ok(Bytes{2, 'a', 'b', 7}), true, R"("ab")"},
      {"submit_menu_event_participation", {{"eventId", "e1"}}, "SubmitMenuEventParticipation", script_ok(), false,
       "decode EventSubmissionId: "},
      {"get_member_dashboard", json::object(), "GetMemberDashboard",
       ok_record(types::general::ClientMemberDashboardData{}, {5, 5}), true, "{"},
      {"get_member_dashboard", json::object(), "GetMemberDashboard", script_ok(Bytes{1}), false,
       "decode ClientMemberDashboardData: "},
      {"get_member_dashboard", json::object(), "GetMemberDashboard", script_refused("memberOnly"), false, "memberOnly"},
      {"set_member_username", {{"username", " Ada "}}, "SetMemberUsername", script_ok(Bytes{1, 2}), true, "true"},
      {"set_member_username", {{"username", "taken"}}, "SetMemberUsername", script_refused("usernameTaken"), false,
       "usernameTaken"},
      {"set_member_password", {{"password", ""}}, "SetMemberPassword", script_ok(Bytes{9}), true, "true"},
      {"set_member_password_v2", {{"newPassword", "n"}, {"setupMode", true}}, "SetMemberPasswordV2", script_ok(Bytes{9}),
       true, "true"},
      {"member_qr_start", json::object(), "MemberQrStart", ok_record(qr, {1}), true,
       R"({"poll_token":"poll-1","qr_payload":"payload-1","expires_in":120})"},
      {"member_qr_start", json::object(), "MemberQrStart", script_ok(), false, "decode MemberQrStartResult: "},
      {"member_claim_start", json::object(), "MemberClaimStart", ok_record(claim), true,
       R"({"code":"code-1","qr_payload":"payload-2","expires_in":60})"},
      {"member_claim_start", json::object(), "MemberClaimStart", script_refused("linkDisabled"), false, "linkDisabled"},
      {"get_ai_chat_info", json::object(), "GetAiChatInfo", ok_record(chat), true,
       R"({"enabled":true,"price_minor":5,"currency":"EUR","balance_minor":null})"},
      {"get_ai_chat_info", json::object(), "GetAiChatInfo", script_ok(), false, "decode AiChatInfoData: "},
      {"send_ai_chat_message", {{"requestId", "r1"}, {"text", "hi"}, {"history", json::array()}}, "AiChatMessage",
       script_ok(Bytes{1, 2, 3}), true, "null"},
      {"send_ai_chat_message", {{"requestId", "r1"}, {"text", "hi"}, {"history", json::array()}}, "AiChatMessage",
       script_refused("aiDisabled"), false, "aiDisabled"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.command) + " " + row.args.dump());
    // Scripts persist between rows, so each row first sets its own reply for that name.
    script(row.server_name, row.reply);
    forget_sent();
    const Answer answer = call(row.command, row.args);
    EXPECT_EQ(answer.ok, row.ok) << answer.payload;
    // Decode failures are checked by prefix, and the length check shows that the decoder's own
    // reason follows it.
    if (row.expected.starts_with("decode ") || row.expected == "{") {
      EXPECT_TRUE(answer.payload.starts_with(row.expected)) << answer.payload;
      EXPECT_GT(answer.payload.size(), row.expected.size()) << "the decoder's reason follows";
    } else {
      EXPECT_EQ(answer.payload, row.expected);
    }
    const auto got = sent();
    // Exactly one server command goes out per page command, whether its reply decodes, fails to
    // decode or is refused.
    ASSERT_EQ(got.size(), 1U);
    EXPECT_EQ(got[0].variant_name(), row.server_name);
  }
}

// What reaches the server is what the page sent, unchanged.
TEST_F(ServiceCommandsTest, RequestsCarryTheArgumentsUnchanged) {
  // An item may be an object with named fields or an array in product_id, product_name,
  // unit_price, qty, vat_rate order; the extra key is ignored, so both forms give equal items.
  const json item_object = {{"product_id", 7}, {"product_name", "Cola"}, {"unit_price", 250}, {"qty", 1.5},
                            {"vat_rate", 0.2}, {"extra", "ignored"}};
  const json item_array = json::array({7, "Cola", 250, 1.5, 0.2});
  call("place_order", {{"items", json::array({item_object, item_array})}});
  auto order = last_sent<cmd::PlaceOrder>();
  ASSERT_TRUE(order);
  ASSERT_EQ(order->value.items.size(), 2U);
  EXPECT_EQ(order->value.items[0], order->value.items[1]);
  EXPECT_EQ(order->value.items[0].qty, 1.5);
  // A missing note is sent as no note, while an empty one is sent as the empty string.
  EXPECT_FALSE(order->value.note.has_value());
  call("place_order", {{"items", json::array()}, {"note", ""}});
  order = last_sent<cmd::PlaceOrder>();
  ASSERT_TRUE(order);
  EXPECT_TRUE(order->value.items.empty());
  EXPECT_EQ(order->value.note, std::optional<std::string>(""));

  // Strings go out untrimmed, and a null message becomes no message.
  call("call_cashier", {{"message", "  come here "}});
  EXPECT_EQ(last_sent<cmd::CallCashier>()->value.message, std::optional<std::string>("  come here "));
  call("call_cashier", {{"message", nullptr}});
  EXPECT_FALSE(last_sent<cmd::CallCashier>()->value.message.has_value());

  call("send_guest_login_request", {{"minutes", 30}, {"quotedAmount", 2500}});
  EXPECT_EQ(last_sent<cmd::GuestLoginRequest>()->value, (cs::GuestLoginRequestData{30, 2500}));

  call("set_member_username", {{"username", " Ada Lovelace "}});
  EXPECT_EQ(last_sent<cmd::SetMemberUsername>()->value, " Ada Lovelace ");
  // A null currentPassword is sent as no current password.
  call("set_member_password_v2", {{"currentPassword", nullptr}, {"newPassword", "new"}, {"setupMode", true}});
  auto change = last_sent<cmd::SetMemberPasswordV2>();
  EXPECT_FALSE(change->value.current_password.has_value());
  EXPECT_EQ(change->value.new_password, "new");
  EXPECT_TRUE(change->value.setup_mode);
  call("set_member_password_v2", {{"currentPassword", "old"}, {"newPassword", ""}, {"setupMode", false}});
  change = last_sent<cmd::SetMemberPasswordV2>();
  EXPECT_EQ(change->value.current_password, std::optional<std::string>("old"));
  EXPECT_EQ(change->value.new_password, "");

  // Fields also come as objects or as arrays in field_id, label, value order, and the object's
  // extra key is dropped. The empty fullName is kept and the absent phone stays empty.
  call("submit_menu_event_participation",
       {{"eventId", "e1"},
        {"fields", json::array({{{"field_id", "f"}, {"label", "L"}, {"value", "v"}, {"x", 1}},
                                json::array({"f", "L", "v"})})},
        {"fullName", ""}});
  auto submission = last_sent<cmd::SubmitMenuEventParticipation>();
  ASSERT_EQ(submission->value.submitted_fields.size(), 2U);
  EXPECT_EQ(submission->value.submitted_fields[0], submission->value.submitted_fields[1]);
  EXPECT_EQ(submission->value.full_name, std::optional<std::string>(""));
  EXPECT_FALSE(submission->value.phone.has_value());
  // Null fields give an empty list, and an empty eventId is still sent.
  call("submit_menu_event_participation", {{"eventId", ""}, {"fields", nullptr}});
  submission = last_sent<cmd::SubmitMenuEventParticipation>();
  EXPECT_TRUE(submission->value.submitted_fields.empty());
  EXPECT_EQ(submission->value.event_id, "");

  // History entries come as objects or as role and content arrays, giving equal entries; the text
  // keeps its spaces.
  call("send_ai_chat_message",
       {{"requestId", "r1"},
        {"text", " q "},
        {"history", json::array({{{"role", "user"}, {"content", "a"}}, json::array({"user", "a"})})}});
  auto message = last_sent<cmd::AiChatMessage>();
  EXPECT_EQ(message->value.request_id, "r1");
  EXPECT_EQ(message->value.text, " q ");
  ASSERT_EQ(message->value.history.size(), 2U);
  EXPECT_EQ(message->value.history[0], message->value.history[1]);

  call("member_qr_poll", {{"pollToken", " tok "}});
  EXPECT_EQ(last_sent<cmd::MemberQrPoll>()->value.poll_token, " tok ");
}

// Malformed arguments are refused before anything is sent.
TEST_F(ServiceCommandsTest, MalformedArgumentsSendNothing) {
  // Each row breaks one argument in a different way. The cases are: items with four or six
  // elements, a missing vat_rate, a quantity given as a string, minutes that are negative,
  // fractional or a string, a missing setupMode, a numeric eventId, fields and history entries of
  // the wrong shape, and a missing pollToken.
  const json four = json::array({7, "Cola", 250, 1.0});
  const json six = json::array({7, "Cola", 250, 1.0, 0.2, 1});
  const json no_vat = {{"product_id", 7}, {"product_name", "Cola"}, {"unit_price", 250}, {"qty", 1.0}};
  const json text_qty = {{"product_id", 7}, {"product_name", "C"}, {"unit_price", 2}, {"qty", "1"}, {"vat_rate", 0}};
  struct Row {
    const char* command;
    json args;
    const char* says;  // a part of the refusal
  };
  const std::vector<Row> rows = {
      {"place_order", {{"items", json::array({four})}}, "invalid length 4"},
      {"place_order", {{"items", json::array({six})}}, "`items`"},
      {"place_order", {{"items", json::array({no_vat})}}, "missing field `vat_rate`"},
      {"place_order", {{"items", json::array({text_qty})}}, "invalid type"},
      {"send_guest_login_request", {{"minutes", -1}, {"quotedAmount", 1}}, "minutes"},
      {"send_guest_login_request", {{"minutes", 1.5}, {"quotedAmount", 1}}, "minutes"},
      {"send_guest_login_request", {{"minutes", "30"}, {"quotedAmount", 1}}, "minutes"},
      {"set_member_password_v2", {{"newPassword", "n"}}, "setupMode"},
      {"track_menu_event_click", {{"eventId", 5}}, "eventId"},
      {"submit_menu_event_participation",
       {{"eventId", "e"}, {"fields", json::array({{{"field_id", "f"}, {"label", "L"}}})}},
       "missing field `value`"},
      {"submit_menu_event_participation", {{"eventId", "e"}, {"fields", json::array({json::array({"f", "L"})})}},
       "invalid length 2"},
      {"send_ai_chat_message",
       {{"requestId", "r"}, {"text", "t"}, {"history", json::array({json::array({"user", "a", "b"})})}},
       "`history`"},
      {"member_qr_poll", json::object(), "pollToken"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.command) + " " + row.args.dump());
    forget_sent();
    const Answer answer = call(row.command, row.args);
    EXPECT_FALSE(answer.ok);
    // Every refusal starts with "invalid args `" and contains the row's text; sent() staying empty
    // shows the check comes before any exchange.
    EXPECT_TRUE(answer.payload.starts_with("invalid args `")) << answer.payload;
    EXPECT_NE(answer.payload.find(row.says), std::string::npos) << answer.payload;
    EXPECT_TRUE(sent().empty());
  }
}

// The poll's status, and the session an approval with a login answer starts.
TEST_F(ServiceCommandsTest, MemberQrPollApprovesAndStartsTheSession) {
  // approved_login places one byte before the encoded member login from scripted_member_login and
  // one after it; it is the only row expected to start a session.
  const Bytes login = types::encode_to_bytes(scripted_member_login());
  Bytes approved_login{3};
  approved_login.insert(approved_login.end(), login.begin(), login.end());
  approved_login.push_back(42);
  struct Row {
    const char* what;
    Bytes payload;
    bool ok;
    std::string answer;  // the start of a failure
    bool session;
  };
  // Each payload is answered as the status it decodes to. An approval whose login is missing or
  // unreadable still answers Approved but starts no session, and an unknown status fails with the
  // decoder's prefix.
  const std::vector<Row> rows = {
      {"waiting", {0, 9}, true, R"("Waiting")", false},
      {"expired", {1}, true, R"("Expired")", false},
      {"error", {2, 3, 'b', 'a', 'd', 9}, true, R"({"Error":"bad"})", false},
      {"approved alone", {3}, true, R"("Approved")", false},
      {"approved, login unreadable", {3, 0xFF, 0xFF}, true, R"("Approved")", false},
      {"unknown status", {4}, false, "decode MemberQrPollStatus: ", false},
      {"approved with a login", approved_login, true, R"("Approved")", true},
  };
  // The engine logs this line once, when an approval carries a login.
  const std::string_view line = "member_qr poll: Approved with LoginData, calling handle_server_login";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    script("MemberQrPoll", script_ok(row.payload));
    const Answer answer = call("member_qr_poll", {{"pollToken", "secret-token"}});
    EXPECT_EQ(answer.ok, row.ok);
    EXPECT_TRUE(answer.payload.starts_with(row.answer)) << answer.payload;
    // This is checked after every row, so the rows before the last must leave the client without a
    // session.
    EXPECT_EQ(locked([](Client& c) { return c.session.session_id.has_value(); }), row.session);
    EXPECT_EQ(log_->count(line), row.session ? 1U : 0U);
  }
  // The session belongs to the scripted member and is left unlocked.
  EXPECT_EQ(locked([](Client& c) { return c.session.username; }), "qr-member");
  EXPECT_FALSE(locked([](Client& c) { return c.session.locked; }));
  // The token never reaches a log line.
  EXPECT_EQ(log_->count("secret-token"), 0U);
}

// Impressions and clicks go out one at a time behind a bounded queue and are
// answered at once; each report reaches the server with its id.
TEST_F(ServiceCommandsTest, EngagementReportsReachTheServer) {
  // Each page command maps to a server command of its own name and to the id key it reads.
  struct Row {
    const char* command;
    const char* key;
    const char* server_name;
  };
  const Row rows[] = {
      {"track_menu_announcement_impression", "announcementId", "TrackMenuAnnouncementImpression"},
      {"track_menu_announcement_click", "announcementId", "TrackMenuAnnouncementClick"},
      {"track_menu_event_impression", "eventId", "TrackMenuEventImpression"},
      {"track_menu_event_click", "eventId", "TrackMenuEventClick"},
  };
  for (const Row& row : rows) {
    const Answer answer = call(row.command, {{row.key, "id-1"}});
    EXPECT_TRUE(answer.ok) << answer.payload;
    // The page gets true at once, before the report has reached the server, so the checks after
    // the loop wait on the queue's count.
    EXPECT_EQ(answer.payload, "true");
  }
  // All four are counted as sent, arrive in call order, and none is dropped.
  ASSERT_TRUE(test_support::eventually([&] { return reports_->sent() == 4; }));
  const auto got = sent();
  ASSERT_EQ(got.size(), 4U);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(got[i].variant_name(), rows[i].server_name);
  EXPECT_EQ(last_sent<cmd::TrackMenuEventClick>()->value, "id-1");
  EXPECT_EQ(reports_->dropped(), 0U);
}

// The page reports a whole menu's impressions at once: the server refusing
// one report of the burst costs that report alone; the rest still go out, in
// order, and the refusal is logged.
TEST_F(ServiceCommandsTest, ARefusedReportLeavesTheRestOfTheBurst) {
  // Only the announcement click is refused.
  script("TrackMenuAnnouncementClick", script_refused("not counted"));
  // The first report's reply waits until the whole burst is queued behind it.
  hold_reply_to("TrackMenuAnnouncementImpression");
  const std::pair<const char*, const char*> burst[] = {
      {"track_menu_announcement_impression", "announcementId"},
      {"track_menu_announcement_click", "announcementId"},
      {"track_menu_event_impression", "eventId"},
      {"track_menu_event_click", "eventId"},
  };
  for (const auto& [command, key] : burst) {
    // Each call answers true even while the first report's reply is held, since reports are queued
    // rather than awaited.
    const Answer answer = call(command, {{key, std::string(command) + "-id"}});
    EXPECT_EQ(answer.payload, "true");
  }
  release_held_reply();
  // Once the held reply is released, every report ends as either sent or dropped.
  ASSERT_TRUE(test_support::eventually([&] { return reports_->sent() + reports_->dropped() == 4; }));
  EXPECT_TRUE(test_support::eventually([&] { return sent().size() == 4; }));
  const auto got = sent();
  ASSERT_EQ(got.size(), 4U);
  EXPECT_EQ(got[0].variant_name(), "TrackMenuAnnouncementImpression");
  EXPECT_EQ(got[1].variant_name(), "TrackMenuAnnouncementClick");
  EXPECT_EQ(got[2].variant_name(), "TrackMenuEventImpression");
  EXPECT_EQ(got[3].variant_name(), "TrackMenuEventClick");
  EXPECT_EQ(last_sent<cmd::TrackMenuEventClick>()->value, "track_menu_event_click-id");
  // The refused click counts as dropped and the other three as sent, and the refusal is logged
  // with the report's kind and the server's message.
  EXPECT_EQ(reports_->sent(), 3U);
  EXPECT_EQ(reports_->dropped(), 1U);
  EXPECT_EQ(log_->count("menu engagement report (announcement_click) not delivered: not counted"), 1U);
}

// The demo cafe's services, as the end-to-end runs use them.
class DemoCafeServicesTest : public ServiceCommandsTest {
 protected:
  // The demo cafe starts before the base SetUp, which calls the overridden cafe_port and
  // cafe_password to point the engine at it.
  void SetUp() override {
    auto cafe = test_support::DemoCafe::start({});
    ASSERT_TRUE(cafe) << cafe.error();
    cafe_ = std::move(*cafe);
    ServiceCommandsTest::SetUp();
  }
  std::uint16_t cafe_port() override { return cafe_->port(); }
  std::string cafe_password() override { return cafe_->options().protocol_password; }
  std::unique_ptr<test_support::DemoCafe> cafe_;
};

// The numbers come from the demo cafe: three products, an order of two at 250 totalling 500 that
// the open total then reports, two guest options, and an assistant balance of 5000.
TEST_F(DemoCafeServicesTest, OrdersGuestRequestsTheAssistantAndAQrLogin) {
  const Answer products = call("get_products");
  ASSERT_TRUE(products.ok) << products.payload;
  EXPECT_EQ(json::parse(products.payload).size(), 3U);
  const json item = {{"product_id", 1}, {"product_name", "Cola"}, {"unit_price", 250}, {"qty", 2}, {"vat_rate", 0.2}};
  const Answer order = call("place_order", {{"items", json::array({item})}, {"note", "no ice"}});
  ASSERT_TRUE(order.ok) << order.payload;
  EXPECT_EQ(json::parse(order.payload)["total_amount"], 500);
  EXPECT_EQ(call("get_open_orders_total").payload, "500");

  const Answer options = call("get_guest_login_options");
  ASSERT_TRUE(options.ok) << options.payload;
  EXPECT_EQ(json::parse(options.payload)["options"].size(), 2U);
  EXPECT_EQ(call("send_guest_login_request", {{"minutes", 30}, {"quotedAmount", 250}}).payload, "null");
  EXPECT_EQ(call("cancel_guest_login_request").payload, "null");
  // The cancel is confirmed by the demo cafe having received it.
  EXPECT_TRUE(cafe_->wait_for_request("GuestLoginRequestCancel", 0, test_support::kLeastWait));

  EXPECT_EQ(json::parse(call("get_ai_chat_info").payload)["balance_minor"], 5000);
  EXPECT_EQ(call("send_ai_chat_message", {{"requestId", "q-1"}, {"text", "Wifi?"}, {"history", json::array()}}).payload,
            "null");
  // The answer comes later, as the server's own request: the engine hands it
  // to the page as "ai-chat-reply" once its server command is routed, and
  // logs it as an unrouted command until then.
  ASSERT_TRUE(test_support::eventually(
      [&] { return !app_->payloads("ai-chat-reply").empty() || log_->count("The demo assistant heard: Wifi?") > 0; }));
  // The reply's contents are checked only if it reached the page; when only the log line appeared,
  // the loop checks nothing.
  for (const auto& payload : app_->payloads("ai-chat-reply")) {
    const json reply = json::parse(payload);
    EXPECT_EQ(reply["request_id"], "q-1");
    EXPECT_EQ(reply["text"], "The demo assistant heard: Wifi?");
  }

  const json start = json::parse(call("member_qr_start").payload);
  const std::string token = start["poll_token"];
  // The demo cafe answers the first poll with Waiting and the second with Approved, which starts
  // the session "demo" and leaves the client unlocked.
  EXPECT_EQ(call("member_qr_poll", {{"pollToken", token}}).payload, R"("Waiting")");
  EXPECT_EQ(call("member_qr_poll", {{"pollToken", token}}).payload, R"("Approved")");
  EXPECT_EQ(cafe_->session(), "demo");
  EXPECT_TRUE(locked([](Client& c) { return c.session.session_id.has_value() && !c.session.locked; }));
}

// An engine whose link is as the test says and whose exchanges answer at once.
class QueueEngine final : public EngineHandle {
 public:
  asio::awaitable<std::optional<ClientDisplayMode>> display_mode() override { co_return std::nullopt; }
  // Records the command's name and yields one turn of the loop. Then it fails with `failure` when
  // that is set, marking the link down if asked, or answers with no bytes.
  asio::awaitable<Expected<Bytes, std::string>> exchange(cs::Command command) override {
    sent.push_back(std::string(command.variant_name()));
    // The reply takes a turn of the loop: the invocations queued meanwhile run first.
    const asio::any_io_executor executor = co_await asio::this_coro::executor;
    co_await asio::post(executor, asio::use_awaitable);
    if (!failure.empty()) {
      if (failure_drops_link) up = false;
      co_return unexpected(failure);
    }
    co_return Bytes{};
  }
  // nullopt reports the link state as unknown, as when the engine is busy.
  std::optional<bool> link_up() override { return up; }
  std::optional<bool> up = true;
  std::string failure;
  bool failure_drops_link = false;  // a lost link rather than the server's refusal
  std::vector<std::string> sent;
};

// Reports never wait in line for the engine: beyond the queue's room, with
// the link down, and behind a send that lost the link they are dropped and
// counted. A report the server refuses is dropped alone.
TEST(EngagementReports, DropsWhatCannotBeSentSoon) {
  struct Row {
    const char* what;
    std::optional<bool> up;
    std::string failure;
    bool failure_drops_link;
    std::size_t answered_true;
    std::uint64_t sent, dropped;
    std::size_t exchanged;
    const char* refusal;
  };
  // In the first row, five answers of true means one report in flight plus four queued, and the
  // sixth gets reportQueueFull. With the link down, all six are refused before any exchange. When
  // the first send loses the link, it and the four queued behind it are dropped, so sent stays
  // zero. When the server refuses each, five are exchanged and all six end up dropped. An unknown
  // link state behaves like an up link.
  const Row rows[] = {
      // The first is on its way at once, four wait, the sixth finds no room.
      {"six reports, room for four", true, "", false, 5, 5, 1, 5, "reportQueueFull"},
      {"link down", false, "", false, 0, 0, 6, 0, "connection not ready"},
      {"the first send loses the link", true, "connection not ready", true, 5, 0, 6, 1, "reportQueueFull"},
      {"the server refuses each", true, "not counted", false, 5, 0, 6, 5, "reportQueueFull"},
      {"engine busy: link unknown", std::nullopt, "", false, 5, 5, 1, 5, "reportQueueFull"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    asio::io_context io;
    auto app = std::make_shared<testing::FakeApp>();
    auto engine = std::make_shared<QueueEngine>();
    engine->up = row.up;
    engine->failure = row.failure;
    engine->failure_drops_link = row.failure_drops_link;
    app->state().manage(std::make_shared<AppState>(AppState{engine, app}));
    auto reports = std::make_shared<commands::EngagementReports>(4);
    commands::Dispatcher dispatcher(app, io.get_executor());
    commands::register_service_commands(dispatcher, reports);
    std::vector<std::pair<bool, std::string>> answers;
    // All six are handed to the dispatcher before io.run starts the loop, and the answers are
    // collected in the order they are given.
    for (int i = 0; i < 6; ++i) {
      dispatcher.invoke("track_menu_event_impression", {{"eventId", std::to_string(i)}},
                        webview::Responder([&answers](bool good, std::string payload) {
                          answers.emplace_back(good, std::move(payload));
                        }));
    }
    // run returns once no work is left, so by then every report has been sent or dropped.
    io.run();
    ASSERT_EQ(answers.size(), 6U);
    std::size_t good = 0;
    for (const auto& answer : answers) {
      if (answer.first) {
        ++good;
      } else {
        // Each refused invocation answers a JSON string equal to the row's refusal.
        EXPECT_EQ(json::parse(answer.second), row.refusal);
      }
    }
    EXPECT_EQ(good, row.answered_true);
    EXPECT_EQ(reports->sent(), row.sent);
    EXPECT_EQ(reports->dropped(), row.dropped);
    EXPECT_EQ(engine->sent.size(), row.exchanged);
  }
}

// Without a link every exchange fails with the engine's text, and the
// transcript export refuses what is too large before it writes anything.
TEST(ServiceCommandsOffline, FailWithTheEnginesTextAndRefuseLargeTranscripts) {
  asio::io_context io;
  auto app = std::make_shared<testing::FakeApp>();
  // Offline overrides only display_mode; the test expects every exchange through it to fail with
  // "connection not ready".
  struct Offline final : EngineHandle {
    asio::awaitable<std::optional<ClientDisplayMode>> display_mode() override { co_return std::nullopt; }
  };
  app->state().manage(std::make_shared<AppState>(AppState{std::make_shared<Offline>(), app}));
  commands::Dispatcher dispatcher(app, io.get_executor());
  commands::register_service_commands(dispatcher);
  std::vector<std::string> failures;
  const auto record = [&failures](bool good, std::string payload) {
    failures.push_back(good ? "answered " + payload : json::parse(payload).get<std::string>());
  };
  for (const char* name : {"get_products", "call_cashier", "get_member_dashboard", "member_qr_start",
                           "get_guest_login_options", "get_ai_chat_info"}) {
    dispatcher.invoke(name, json::object(), webview::Responder(record));
  }
  dispatcher.invoke("member_qr_poll", {{"pollToken", "t"}}, webview::Responder(record));
  // One character over kTranscriptLimit is refused with exportTooLarge.
  dispatcher.invoke("export_ai_chat_transcript", {{"contents", std::string(commands::kTranscriptLimit + 1, 'x')}},
                    webview::Responder(record));
  io.run();
  // The answers arrive in invocation order: the seven exchange failures, then the export refusal.
  std::vector<std::string> expected(7, "connection not ready");
  expected.push_back("exportTooLarge");
  EXPECT_EQ(failures, expected);
}

// The list arguments are read as the value the page handed over: an array
// holding more values than its record reads is refused with its length, and
// the first element that fails is the one reported. Nothing is sent, and the
// idle-screen media are not touched.
TEST(ServiceCommandArguments, RecordListsRefusedWithTheReadersReason) {
  asio::io_context io;
  auto app = std::make_shared<testing::FakeApp>();
  auto engine = std::make_shared<QueueEngine>();
  app->state().manage(std::make_shared<AppState>(AppState{engine, app}));
  commands::Dispatcher dispatcher(app, io.get_executor());
  commands::register_service_commands(dispatcher);
  // The asset commands are registered too, so the idle-screen rows go through the same argument
  // reading.
  commands::register_asset_commands(dispatcher, io.get_executor());
  const testing::TempDir home;
  // The cache directory resolves under the temporary home, so any file the asset command wrote
  // would appear there; the home staying empty after the rows shows none was written.
  app->set_paths(webview::PathResolver([cache = home.path() / "cache"](const char* name) -> std::optional<std::string> {
    if (std::string_view(name) == "XDG_CACHE_HOME") return cache.string();
    return std::nullopt;
  }));
  // The loop is restarted before each run because run returned when it last ran out of work.
  const auto invoke = [&](const char* command, const json& args) {
    std::optional<std::pair<bool, std::string>> answer;
    dispatcher.invoke(command, args, webview::Responder([&answer](bool good, std::string payload) {
                        answer.emplace(good, std::move(payload));
                      }));
    io.restart();
    io.run();
    return answer;
  };
  const json item = {{"product_id", 7}, {"product_name", "Cola"}, {"unit_price", 250}, {"qty", 1}, {"vat_rate", 0.2}};
  const json field = {{"field_id", "f"}, {"label", "L"}, {"value", "v"}};
  const json no_value = {{"field_id", "f"}, {"label", "L"}};
  const auto participation = [](json fields) { return json{{"eventId", "e"}, {"fields", std::move(fields)}}; };
  const json medium = {{"assetId", "a"}, {"checksum", "c"}, {"mime", "video/webm"}};
  const json no_mime = {{"assetId", "a"}, {"checksum", "c"}};
  const auto media = [](json items) { return json{{"items", std::move(items)}}; };
  struct Row {
    const char* command;
    json args;
    const char* reason;  // after "invalid args `key` for command `name`: "
  };
  // The rows fix the exact reader text. An array longer than its record gives "expected fewer
  // elements", a shorter one names the record and its element count, and a list with several bad
  // elements reports the first.
  const std::vector<Row> rows = {
      {"submit_menu_event_participation", participation(json::array({json::array({"f", "L", "v", "extra"})})),
       "invalid length 4, expected fewer elements in array"},
      {"submit_menu_event_participation", participation(json::array({field, json::array({"f", "L", "v", "w", "x"})})),
       "invalid length 5, expected fewer elements in array"},
      {"submit_menu_event_participation", participation(json::array({json::array({"f", "L"})})),
       "invalid length 2, expected struct MenuEventSubmissionField with 3 elements"},
      {"submit_menu_event_participation", participation(json::array({no_value, 5})), "missing field `value`"},
      {"submit_menu_event_participation", participation(json::array({json::array({"f", 5}), "x"})),
       "invalid type: integer `5`, expected a string"},
      {"submit_menu_event_participation", participation(json::array({field, field, 5})),
       "invalid type: integer `5`, expected struct MenuEventSubmissionField"},
      {"submit_menu_event_participation", participation(json::object()), "invalid type: map, expected a sequence"},
      {"place_order", {{"items", json::array({json::array({7, "Cola", 250, 1, 0.2, 1})})}},
       "invalid length 6, expected fewer elements in array"},
      {"place_order", {{"items", json::array({json::array({7, "Cola", 250, 1})})}},
       "invalid length 4, expected struct PlaceOrderItem with 5 elements"},
      {"place_order", {{"items", json::array({json::array({-1, "Cola", 250, 1, 0.2}), "x"})}},
       "invalid value: integer `-1`, expected u32"},
      {"place_order", {{"items", json::array({item, true})}},
       "invalid type: boolean `true`, expected struct PlaceOrderItem"},
      {"send_ai_chat_message",
       {{"requestId", "r"}, {"text", "t"}, {"history", json::array({json::array({"user", "a", "b"})})}},
       "invalid length 3, expected fewer elements in array"},
      {"sync_idle_screen_assets", media(json::array({no_mime})), "missing field `mime`"},
      {"sync_idle_screen_assets", media(json::array({medium, no_mime, 5})), "missing field `mime`"},
      {"sync_idle_screen_assets", media(json::array({{{"assetId", "a"}, {"checksum", "c"}, {"mime", 5}}})),
       "invalid type: integer `5`, expected a string"},
      {"sync_idle_screen_assets", media(json::array({json::array({"a", "c", "video/webm", "x"})})),
       "invalid length 4, expected fewer elements in array"},
      {"sync_idle_screen_assets", media(json::array({json::array({"a", "c"}), no_mime})),
       "invalid length 2, expected struct IdleScreenAssetRef with 3 elements"},
      {"sync_idle_screen_assets", media(json::array({medium, json::array({"a", "c", "m"}), "x"})),
       "invalid type: string \"x\", expected struct IdleScreenAssetRef"},
      {"sync_idle_screen_assets", media(json::array({5, no_mime})),
       "invalid type: integer `5`, expected struct IdleScreenAssetRef"},
      {"sync_idle_screen_assets", media(json::object()), "invalid type: map, expected a sequence"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.command) + " " + row.args.dump());
    const auto answer = invoke(row.command, row.args);
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->first);
    // The key in the refusal is the list argument the row holds.
    const std::string key = row.args.contains("items") ? "items" : row.args.contains("fields") ? "fields" : "history";
    EXPECT_EQ(json::parse(answer->second).get<std::string>(),
              "invalid args `" + key + "` for command `" + row.command + "`: " + row.reason);
  }
  // No exchange reached the engine, and nothing was created under the home.
  EXPECT_TRUE(engine->sent.empty());
  EXPECT_TRUE(std::filesystem::is_empty(home.path()));

  // Well-formed items, in either form, reach the body: with no file port
  // known, the one cached is answered.
  const auto cache = app->paths().app_cache_dir();
  ASSERT_TRUE(cache);
  const std::filesystem::path folder = *cache / asset_cache::kIdleScreenAssets;
  std::filesystem::create_directories(folder);
  // Only "b" exists in the cache folder, so of the two well-formed items only it is answered.
  std::ofstream(folder / "b") << "clip";
  const auto answer = invoke("sync_idle_screen_assets", media(json::array({medium, json::array({"b", "c", "m"})})));
  ASSERT_TRUE(answer);
  ASSERT_TRUE(answer->first) << answer->second;
  const json synced = json::parse(answer->second);
  ASSERT_EQ(synced.size(), 1U) << answer->second;
  EXPECT_EQ(synced[0]["assetId"], "b");
}

// A transcript is saved under a fresh name: nothing existing is replaced,
// nor written through a link; exactly the limit's size is accepted.
TEST(SaveTranscript, NeverReplacesAnything) {
  // An existing ai-chat.md and a symlink at ai-chat-1.md take the first two names, so the first
  // save lands on ai-chat-2.md.
  testing::TempDir dir;
  const auto folder = dir.path() / "Downloads";
  dir.write("Downloads/ai-chat.md", "earlier");
  std::filesystem::create_symlink(dir.path() / "victim", folder / "ai-chat-1.md");
  const std::string big(commands::kTranscriptLimit, 'y');
  auto first = commands::save_transcript(folder, big);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->filename(), "ai-chat-2.md");
  // A transcript of exactly kTranscriptLimit bytes is written in full.
  EXPECT_EQ(std::filesystem::file_size(*first), commands::kTranscriptLimit);
  auto second = commands::save_transcript(folder, "# chat\n");
  ASSERT_TRUE(second);
  EXPECT_EQ(second->filename(), "ai-chat-3.md");
  std::ifstream earlier(folder / "ai-chat.md");
  std::string kept;
  std::getline(earlier, kept);
  EXPECT_EQ(kept, "earlier");
  // The link's target still does not exist, so nothing was written through the link.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "victim"));
  // A new folder is made; an unwritable one fails with the system's text.
  EXPECT_TRUE(commands::save_transcript(dir.path() / "fresh", "x"));
  // The folder loses its write bit. The check runs only for a user other than root, since root can
  // write regardless.
  std::filesystem::permissions(folder, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  if (::geteuid() != 0) {
    auto refused = commands::save_transcript(folder, "x");
    ASSERT_FALSE(refused);
    // The error is the system's own text for the refused write.
    EXPECT_EQ(refused.error(), "Permission denied");
  }
}

}  // namespace
}  // namespace quorvanta::ui
