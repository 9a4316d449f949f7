/*
 * Checks the engine's Client: its starting state, the fallback names, how it builds envelopes and
 * meta snapshots, what destroy stops, what happens when a wait for the client lock is cancelled,
 * and how events reach the application, with and without an application handle. It also checks the
 * feature-blocked report limit, the server administrator check, and building the machine
 * environment. Most tests pass a lambda to the fixture's `locked` helper, which hands it the
 * locked Client. Events are checked through the fake application's recorded names and payloads.
 * Most events arrive later from runtime tasks, so the tests wait with wait_for before reading
 * them.
 */
#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>

#include "engine_fixture.hpp"
#include "quorvanta/engine/client.hpp"
#include "quorvanta/types/crypto/hash.hpp"

namespace quorvanta::engine::testing {
namespace {

// The first value() assumes the payload decodes as ClientServerData. The trailing `.value` then
// takes the decoded body out of the result.
cs::ClientServerData body_of(const WireEnvelope& envelope) {
  return types::decode_from_bytes<cs::ClientServerData>(envelope.payload).value().value;
}

// Adds nothing to EngineTest; it only groups these tests under their own suite name.
class ClientTest : public EngineTest {};

// The hostname, OS user and MAC address come from the fixture's fake system, so these expected
// values hold only under that fixture.
TEST_F(ClientTest, NewEngineStartsIdleLockedAndUnlinked) {
  locked([](Client& c) {
    EXPECT_EQ(c.session.status, Client::Status::Idle);
    EXPECT_TRUE(c.session.locked);
    EXPECT_FALSE(c.link.connected);
    EXPECT_FALSE(c.link.connection);
    EXPECT_FALSE(c.session.session_id);
    EXPECT_TRUE(c.session.session_segments.empty());
    EXPECT_EQ(c.identity.server_host, "localhost");
    EXPECT_EQ(c.identity.server_port, 5001U);
    EXPECT_TRUE(c.identity.auto_discover);
    EXPECT_FALSE(c.identity.locked_cafe_id);
    EXPECT_FALSE(c.shell.app_handle);
    EXPECT_EQ(c.identity.hostname, "seat-07");
    EXPECT_EQ(c.identity.os_user, "cafe");
    EXPECT_EQ(c.identity.mac_address, "aa:bb:cc:dd:ee:0f");
    EXPECT_EQ(c.identity.protocol_tag, "1.0.1+auth1");
    EXPECT_EQ(c.session.user_type, Client::UserType::None);
    EXPECT_EQ(c.session.payment_type, Client::PaymentType::PostPaid);
    EXPECT_TRUE(c.server_push.desktop_mode);
    EXPECT_EQ(c.link.access_log_level, 1U);
  });
}

// The names are read when a client is built, so the test makes a fresh handle after clearing the
// fake system's user and host. With nothing readable, the client uses "unknown" for the user and
// "unknown-host" for the host.
TEST_F(ClientTest, UnreadableUserAndHostNames) {
  system_->user = std::nullopt;
  system_->host = std::nullopt;
  auto handle = Client::new_shared(environment());
  auto names = run([](ClientHandle h) -> asio::awaitable<std::pair<std::string, std::string>> {
    auto c = co_await h->lock();
    co_return std::make_pair(c->identity.os_user, c->identity.hostname);
  }(handle));
  EXPECT_EQ(names.first, "unknown");
  EXPECT_EQ(names.second, "unknown-host");
}

// The envelope repeats its body's id and timestamp, and the timestamp is the fake clock's current
// time. Every call draws a new 36-character id, so two Auth envelopes built back to back still
// differ. The protocol password set just before lands in the body's info.
TEST_F(ClientTest, EnvelopesCarryTheirBodysIdAndTime) {
  locked([this](Client& c) {
    c.set_protocol_password("pw-1");
    const auto first = c.build_envelope(cs::commands::Auth{}).value();
    const auto second = c.build_envelope(cs::commands::Auth{}).value();
    const auto body = body_of(first);
    EXPECT_EQ(first.kind, types::network::WireKind::Request);
    EXPECT_EQ(body.id, first.id);
    EXPECT_EQ(body.timestamp, first.timestamp);
    EXPECT_EQ(first.timestamp, clock_->now());
    EXPECT_EQ(first.id.size(), 36U);
    EXPECT_NE(first.id, second.id);
    EXPECT_EQ(body.info, (cs::ClientServerInfo{"5.0.15", "1.0.1+auth1", "pw-1", "seat-07", "", "aa:bb:cc:dd:ee:0f"}));
    EXPECT_TRUE(body.command.is<cs::commands::Auth>());
  });
}

// meta() takes a snapshot, so the later "new" password never reaches it. build_envelope_with_id
// keeps the given id but reads the clock on each call. Advancing 5 s moves the timestamp by
// exactly 5, so timestamps count seconds. Without an id, the snapshot makes a fresh one.
TEST_F(ClientTest, MetaIsACopyTakenAtThatMoment) {
  const ClientMeta meta = locked([](Client& c) {
    c.set_protocol_password("old");
    return c.meta();
  });
  locked([](Client& c) { c.set_protocol_password("new"); });
  const auto a = meta.build_envelope_with_id("report-1", cs::commands::Auth{}).value();
  clock_->advance(5s);
  const auto b = meta.build_envelope_with_id("report-1", cs::commands::Auth{}).value();
  EXPECT_EQ(a.id, "report-1");
  EXPECT_EQ(b.id, "report-1");
  EXPECT_EQ(b.timestamp, a.timestamp + 5);
  EXPECT_EQ(body_of(a).info.protocol_password, "old");
  EXPECT_EQ(body_of(a).id, "report-1");
  EXPECT_NE(meta.build_envelope(cs::commands::Auth{}).value().id, "report-1");
}

// Each destroy writes its log line, so the three calls give three lines even though only the
// second has anything to stop. The stream is stopped once and the clipboard task is aborted once.
// Both fields are cleared, so the third call finds nothing left to stop. The link's connected flag
// is left as it was.
TEST_F(ClientTest, DestroyStopsOnlyTheRemoteActivities) {
  struct Stream final : RemoteStreamHandle {
    int stops = 0;
    void stop() override { ++stops; }
    std::uint64_t session_id() const override { return 1; }
    void apply_control(const types::remote_management::RemoteControlMessage&) override {}
    bool full_control() const override { return false; }
  };
  auto stream = std::make_shared<Stream>();
  int aborts = 0;
  locked([&](Client& c) {
    c.destroy();  // nothing to stop: only its log line
    c.activities.remote_stream = stream;
    c.activities.clipboard_sync_task = [&aborts] { ++aborts; };
    c.link.connected = true;
    c.destroy();
    EXPECT_FALSE(c.activities.remote_stream);
    EXPECT_FALSE(c.activities.clipboard_sync_task);
    EXPECT_TRUE(c.link.connected);
    c.destroy();
  });
  EXPECT_EQ(stream->stops, 1);
  EXPECT_EQ(aborts, 1);
  EXPECT_EQ(log_->count("Client::destroy"), 3U);
}

// A task cancelled while it waits for the engine ends there, as a cancelled
// operation does, instead of going on with an engine it does not hold.
TEST_F(ClientTest, ACancelledWaitForTheEngineEndsTheTaskWithoutTheEngine) {
  // Holding the lock here makes the spawned task's lock() wait instead of succeeding at once.
  auto held = handle_->try_lock();
  ASSERT_TRUE(held);
  auto strand = asio::make_strand(runtime_.executor());
  asio::cancellation_signal cancel;
  std::atomic<bool> went_on{false};
  std::promise<std::exception_ptr> ended;
  asio::co_spawn(
      strand,
      [](ClientHandle handle, std::atomic<bool>& flag) -> asio::awaitable<void> {
        auto client = co_await handle->lock();
        flag = true;
      }(handle_, went_on),
      asio::bind_cancellation_slot(cancel.slot(), [&ended](std::exception_ptr error) { ended.set_value(error); }));
  // Behind the task's start on its strand: the task is waiting by then.
  asio::post(strand, [&cancel] { cancel.emit(asio::cancellation_type::terminal); });
  auto result = ended.get_future();
  // The bounded wait makes a task that never ends fail the test instead of hanging it.
  ASSERT_EQ(result.wait_for(kLeastWait), std::future_status::ready);
  const std::exception_ptr error = result.get();
  // went_on stays false, so the line after lock() never ran.
  EXPECT_FALSE(went_on);
  ASSERT_TRUE(error);
  try {
    std::rethrow_exception(error);
  } catch (const asio::system_error& e) {
    EXPECT_EQ(e.code(), asio::error::operation_aborted);
  }
  // Releasing the test's own hold lets try_lock succeed, which would fail if the cancelled waiter
  // had taken the lock.
  held.reset();
  EXPECT_TRUE(handle_->try_lock());  // the cancelled wait holds nothing
}

// Of the seven calls, the whitespace-only message and the game-license event log nothing, which
// leaves five skip lines. Four of those lines name their event after "for".
TEST_F(ClientTest, EventsWithoutAnApplicationHandleAreSkippedWithTheirTexts) {
  locked([](Client& c) {
    c.callback(cs::ClientUICommand(cs::ui_commands::Lock{true}));
    c.emit_runtime_event(Connecting{});
    c.emit_server_message("hello");
    c.emit_server_message(" \t\n");  // blank: not even a log line
    c.emit_login_request_rejected("no");
    c.emit_json_event(kOpenOrdersTotalEvent, std::int64_t{1250});
    c.emit_game_license_session_ending(false);  // silently
  });
  EXPECT_EQ(log_->count("Emit skipped: app_handle not set"), 5U);
  EXPECT_EQ(log_->count("Emit skipped: app_handle not set for runtime event"), 1U);
  EXPECT_EQ(log_->count("Emit skipped: app_handle not set for server-message"), 1U);
  EXPECT_EQ(log_->count("Emit skipped: app_handle not set for login-request-rejected"), 1U);
  EXPECT_EQ(log_->count("Emit skipped: app_handle not set for open-orders-total"), 1U);
}

// Only the game-license event is delivered before its call returns, so its payload is read at
// once. The other events are waited for. The whitespace-only message is dropped, while "  hi  " is
// sent untrimmed as a JSON string. The number 1250 is sent as a bare JSON number.
TEST_F(ClientTest, EventsAndTheirPayloads) {
  attach_app();
  locked([](Client& c) {
    c.callback(cs::ClientUICommand(cs::ui_commands::Lock{false}));
    c.emit_server_message("  hi  ");
    c.emit_server_message("   ");
    c.emit_json_event(kOpenOrdersTotalEvent, std::int64_t{1250});
    c.emit_login_request_rejected("seat taken");
    c.emit_runtime_event(ConnectionFailed{});
    c.emit_game_license_session_ending(true);
  });
  // The in-place event is there when the call returns.
  EXPECT_EQ(app_->payloads(kGameLicenseSessionEndingEvent),
            std::vector<std::string>{R"({"session_still_active":true})"});
  ASSERT_TRUE(app_->wait_for(kRuntimeStateEvent, 1));
  ASSERT_TRUE(app_->wait_for(kLoginRequestRejectedEvent, 1));
  ASSERT_TRUE(app_->wait_for(kOpenOrdersTotalEvent, 1));
  ASSERT_TRUE(app_->wait_for(kUiCommandEvent, 1));
  ASSERT_TRUE(app_->wait_for(kServerMessageEvent, 1));
  EXPECT_EQ(app_->payloads(kUiCommandEvent), std::vector<std::string>{R"({"Lock":false})"});
  EXPECT_EQ(app_->payloads(kServerMessageEvent), std::vector<std::string>{R"("  hi  ")"});
  EXPECT_EQ(app_->payloads(kOpenOrdersTotalEvent), std::vector<std::string>{"1250"});
  EXPECT_EQ(app_->payloads(kLoginRequestRejectedEvent), std::vector<std::string>{R"("seat taken")"});
  EXPECT_EQ(app_->payloads(kRuntimeStateEvent), std::vector<std::string>{R"({"type":"connection_failed"})"});

  // With the application set to fail, the event is still delivered. The error line is written
  // once, after delivery, so the test polls for it.
  app_->fail = true;
  locked([](Client& c) { c.emit_runtime_event(Connecting{}); });
  ASSERT_TRUE(app_->wait_for(kRuntimeStateEvent, 2));
  // Logged after the application took the event and answered the failure.
  ASSERT_TRUE(eventually([&] { return log_->count("Emit error for runtime event") > 0; }));
  EXPECT_EQ(log_->count("Emit error for runtime event"), 1U);
}

// Events leave from tasks on a runtime of several workers: a listener slow
// with one event must hold back the events sent after it, never let them
// overtake it (an unlock overtaken by a quick logout's lock would leave the
// page unlocked).
TEST_F(ClientTest, EventsArriveInTheOrderSent) {
  attach_app();
  // Holding UI-command events blocks the sender of the first event. If later events could overtake
  // it, they would arrive during let_runtime_catch_up and names() would not start with the UI
  // command.
  app_->hold(std::string(kUiCommandEvent));
  locked([](Client& c) {
    c.callback(cs::ClientUICommand(cs::ui_commands::Lock{false}));
    c.emit_runtime_event(Connecting{});
    c.emit_server_message("hi");
    c.emit_ai_chat_info(cs::AiChatInfoData{});
    c.emit_ai_chat_reply(cs::AiChatReplyData{});
    c.emit_login_request_rejected("seat taken");
    c.emit_json_event(kOpenOrdersTotalEvent, std::int64_t{1250});
    // post_event takes a function that builds the payload; here it always yields "{}".
    c.post_event(kClientMenuDataEvent, [] { return std::string("{}"); }, {});
    c.callback(cs::ClientUICommand(cs::ui_commands::Lock{true}));
  });
  let_runtime_catch_up(1);  // every worker but the held sender's
  app_->release();
  // The second UI command is the last event sent, so once it arrives all nine have arrived.
  ASSERT_TRUE(app_->wait_for(kUiCommandEvent, 2));
  const std::vector<std::string_view> sent = {kUiCommandEvent,       kRuntimeStateEvent,   kServerMessageEvent,
                                              kAiChatInfoEvent,      kAiChatReplyEvent,    kLoginRequestRejectedEvent,
                                              kOpenOrdersTotalEvent, kClientMenuDataEvent, kUiCommandEvent};
  EXPECT_EQ(app_->names(), std::vector<std::string>(sent.begin(), sent.end()));
  EXPECT_EQ(app_->payloads(kUiCommandEvent), (std::vector<std::string>{R"({"Lock":false})", R"({"Lock":true})"}));
}

// Each feature name has its own 900-second window. "usb" reports even though "remote_management"
// was just reported. After 899 s the window is still closed. At 900 s it reports again and the
// window starts over, so the very next call is refused.
TEST_F(ClientTest, FeatureBlockedReportsOncePer900Seconds) {
  locked([this](Client& c) {
    EXPECT_TRUE(c.should_report_feature_blocked("remote_management"));
    EXPECT_FALSE(c.should_report_feature_blocked("remote_management"));
    EXPECT_TRUE(c.should_report_feature_blocked("usb"));
    clock_->advance(899s);
    EXPECT_FALSE(c.should_report_feature_blocked("remote_management"));
    clock_->advance(1s);
    EXPECT_TRUE(c.should_report_feature_blocked("remote_management"));
    EXPECT_FALSE(c.should_report_feature_blocked("remote_management"));
  });
}

TEST_F(ClientTest, ServerAdministratorMatch) {
  // The stored digest is the hex text of the password's SHA-256. The check hashes the given
  // password and compares it with this text.
  const std::string digest = types::crypto::to_hex(types::crypto::sha256(std::string_view("s3cret")));
  locked([&](Client& c) {
    EXPECT_FALSE(c.matches_server_admin("boss", "s3cret"));  // none known
    c.server_push.server_admin_name = "boss";
    c.server_push.server_admin_password_digest = digest;
    EXPECT_TRUE(c.has_server_admin());
    EXPECT_TRUE(c.matches_server_admin("boss", "s3cret"));
    // Both the name and the password must match exactly: a changed case in the name fails, and so
    // does a trailing space after the password.
    EXPECT_FALSE(c.matches_server_admin("Boss", "s3cret"));  // names byte for byte
    EXPECT_FALSE(c.matches_server_admin("boss", "s3cret "));
    std::string upper = digest;
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    // The comparison is plain text, so an upper-case hex digest of the same hash fails, and the
    // lower-case form is the one that matches.
    c.server_push.server_admin_password_digest = upper;  // an upper-case digest never matches
    EXPECT_FALSE(c.matches_server_admin("boss", "s3cret"));
    // An empty digest counts as no administrator at all.
    c.server_push.server_admin_password_digest.clear();
    EXPECT_FALSE(c.has_server_admin());
  });
}

// The system's temporary folder is `folder` while it lives.
class TemporaryFolderIs {
 public:
  // Keeps the previous TMPDIR so the destructor can put it back, or remove the variable if none
  // was set.
  explicit TemporaryFolderIs(const std::filesystem::path& folder) {
    if (const char* old = ::getenv("TMPDIR")) saved_ = old;
    ::setenv("TMPDIR", folder.c_str(), 1);
  }
  ~TemporaryFolderIs() {
    if (saved_) {
      ::setenv("TMPDIR", saved_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }
  // Copying is deleted so that only one object restores TMPDIR.
  TemporaryFolderIs(const TemporaryFolderIs&) = delete;
  TemporaryFolderIs& operator=(const TemporaryFolderIs&) = delete;

 private:
  std::optional<std::string> saved_;
};

// The program builds the machine's environment more than once (the engine's,
// the game-account service's); the leftovers of earlier updates are start-up's
// to remove, once, so building it leaves them alone.
TEST_F(ClientTest, TheMachineEnvironmentLeavesTheLeftoversOfEarlierUpdatesToStartUp) {
  // A leftover from an earlier update is placed in a folder that is made the temporary folder for
  // this test.
  const std::filesystem::path leftover = config_dir_ / "vq-update-41-bundle.bin";
  std::ofstream(leftover) << "earlier update";
  TemporaryFolderIs temp(config_dir_);
  asio::io_context io;
  // The environment is built twice, as the program does. Running the io_context afterwards lets
  // any work the builds queued finish before the check.
  for (int built = 0; built < 2; ++built) (void)ClientEnvironment::linux_defaults(io.get_executor(), io.get_executor());
  io.run();  // whatever building them left to run
  EXPECT_TRUE(std::filesystem::exists(leftover));
}

}  // namespace
}  // namespace quorvanta::engine::testing
