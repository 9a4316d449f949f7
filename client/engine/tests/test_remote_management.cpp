// Remote management on an engine linked to the test cafe server: the signed
// offer, the handshake with the test remote-management service (its exact
// bytes, refusals, limits), the stream and clipboard task it starts (through
// recording seams) and the control messages that steer or stop it.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "quorvanta/engine/offer_check.hpp"
#include "quorvanta/machine/report_queue.hpp"
#include "quorvanta/test_support/handshake_listener.hpp"
#include "quorvanta/test_support/unserved_port.hpp"
#include "server_command_fixture.hpp"

namespace quorvanta::engine::testing {
namespace {

namespace rm = types::remote_management;
using Msg = rm::RemoteControlMessage;

constexpr const char* kPassword = "rm-password";
constexpr const char* kMac = "aa:bb:cc:dd:ee:0f";

std::span<const std::uint8_t> span_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// What the stream seam was asked, one line per call.
struct StreamLog {
  std::mutex mutex;
  std::vector<std::string> lines;
  void note(std::string line) {
    std::lock_guard lock(mutex);
    lines.push_back(std::move(line));
  }
  std::vector<std::string> taken() {
    std::lock_guard lock(mutex);
    return std::exchange(lines, {});
  }
};

class FakeStream final : public RemoteStreamHandle {
 public:
  FakeStream(std::shared_ptr<StreamLog> log, std::uint64_t session, rm::RemoteMode mode)
      : log_(std::move(log)), session_(session), full_control_(mode == rm::RemoteMode::FullControl) {}
  void stop() override { log_->note("stop " + std::to_string(session_)); }
  std::uint64_t session_id() const override { return session_; }
  void apply_control(const Msg& message) override {
    log_->note("control " + std::to_string(session_) + " " + std::string(message.variant_name()));
    if (const auto* mode = std::get_if<Msg::SetMode>(&message.as_variant())) {
      full_control_ = mode->value == rm::RemoteMode::FullControl;
    }
  }
  bool full_control() const override { return full_control_; }

 private:
  std::shared_ptr<StreamLog> log_;
  std::uint64_t session_;
  std::atomic<bool> full_control_;
};

class RemoteManagementTest : public ServerCommandTest {
 protected:
  void SetUp() override {
    ServerCommandTest::SetUp();
    ClientEnvironment env = with_seams(environment());
    env.start_remote_stream = [log = streams_](RemoteStreamStart start) -> std::shared_ptr<RemoteStreamHandle> {
      log->note("start " + start.host + " " + std::to_string(start.udp_port) + " " + std::to_string(start.session_id) +
                " " + std::string(types::enum_name(start.preset.mode)));
      return std::make_shared<FakeStream>(log, start.session_id, start.preset.mode);
    };
    env.read_clipboard_text = [this]() -> std::optional<std::string> {
      std::lock_guard lock(clipboard_mutex_);
      return clipboard_;
    };
    env.timings.rm_handshake_timeout = 300ms;
    env.timings.clipboard_sync_period = 5ms;
    handle_ = Client::new_shared(std::move(env));
    locked([](Client& c) {
      c.identity.protocol_password = kPassword;
      c.identity.mac_address = kMac;
      c.identity.server_host = "127.0.0.1";
    });
  }

  cs::RemoteManagementOffer offer(std::uint64_t session, std::uint8_t nonce) const {
    cs::RemoteManagementOffer o;
    o.stream_tcp_port = listener_.port();
    o.stream_udp_port = 40'000;
    o.session_id = session;
    o.expires_at = clock_->now() + 30;
    o.nonce.fill(nonce);
    o.preset.mode = rm::RemoteMode::FullControl;
    sign(o);
    return o;
  }
  static void sign(cs::RemoteManagementOffer& o, std::string_view mac = kMac) {
    const auto tag = hmac_sig(span_of(kPassword), cs::offer_signed_bytes(o, mac));
    o.sig.assign(tag.begin(), tag.end());
  }

  void set_clipboard(std::optional<std::string> text) {
    std::lock_guard lock(clipboard_mutex_);
    clipboard_ = std::move(text);
  }
  std::vector<std::string> clipboard_sent() const {
    std::vector<std::string> out;
    for (const auto& r : server_->received_of<cs::commands::RemoteClipboardSync>()) {
      const auto& sync = r.body.command.get_if<cs::commands::RemoteClipboardSync>()->value;
      out.push_back(std::to_string(sync.session_id) + " " + sync.text);
    }
    return out;
  }
  bool stream_running() {
    return locked([](Client& c) { return c.activities.remote_stream != nullptr; });
  }

  test_support::HandshakeListener listener_;
  std::shared_ptr<StreamLog> streams_ = std::make_shared<StreamLog>();
  std::mutex clipboard_mutex_;
  std::optional<std::string> clipboard_;
};

TEST_F(RemoteManagementTest, HandshakeBytesThenStreamClipboardAndControl) {
  connect();
  set_clipboard("hello");
  process(cs::commands::RemoteManagement{offer(0x0102030405060708, 0xab)});

  // One request of 62 bytes: length 58, session id, client nonce, signature length 32, signature.
  ASSERT_EQ(listener_.requests().size(), 1U);
  const std::vector<std::uint8_t> request = listener_.requests()[0];
  ASSERT_EQ(request.size(), 62U);
  EXPECT_EQ(std::vector<std::uint8_t>(request.begin(), request.begin() + 12),
            (std::vector<std::uint8_t>{0, 0, 0, 58, 1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(request[28], 0);
  EXPECT_EQ(request[29], 32);
  std::vector<std::uint8_t> message{1, 2, 3, 4, 5, 6, 7, 8};
  message.insert(message.end(), 16, 0xab);
  message.insert(message.end(), request.begin() + 12, request.begin() + 28);
  message.insert(message.end(), kMac, kMac + 17);
  const auto tag = hmac_sig(span_of(kPassword), message);
  EXPECT_EQ(std::vector<std::uint8_t>(request.begin() + 30, request.end()),
            std::vector<std::uint8_t>(tag.begin(), tag.end()));
  EXPECT_TRUE(listener_.wait_for_client_close(kLeastWait));
  EXPECT_EQ(streams_->taken(), std::vector<std::string>{"start 127.0.0.1 40000 72623859790382856 FullControl"});
  EXPECT_EQ(log_->count("DEBUG RemoteManagement control+stream started"), 1U);

  // The clipboard: sent once per change, never empty or above 65,536 bytes.
  ASSERT_TRUE(server_->wait_for<cs::commands::RemoteClipboardSync>(1));
  set_clipboard(std::string(65'537, 'x'));
  set_clipboard(std::nullopt);
  set_clipboard("");
  set_clipboard(std::string(65'536, 'y'));
  ASSERT_TRUE(server_->wait_for<cs::commands::RemoteClipboardSync>(2));
  set_clipboard(std::string(65'537, 'x'));
  set_clipboard("world");
  ASSERT_TRUE(server_->wait_for<cs::commands::RemoteClipboardSync>(3));
  const auto sent = clipboard_sent();
  EXPECT_EQ(sent.size(), 3U);
  EXPECT_EQ(sent[0], "72623859790382856 hello");
  EXPECT_EQ(sent[1].size(), std::string("72623859790382856 ").size() + 65'536);
  EXPECT_EQ(sent[2], "72623859790382856 world");

  // Control messages of this session reach the stream; others are dropped.
  const std::uint64_t ours = 0x0102030405060708;
  process(cs::commands::RemoteMgmtControl{{ours, Msg(Msg::SetMaxFps{10})}});
  process(cs::commands::RemoteMgmtControl{{ours + 1, Msg(Msg::SetMaxFps{10})}});
  process(cs::commands::RemoteMgmtControl{{ours + 1, Msg(Msg::StopSession{})}});
  EXPECT_EQ(streams_->taken(), std::vector<std::string>{"control 72623859790382856 SetMaxFps"});
  EXPECT_TRUE(stream_running());
  process(cs::commands::RemoteMgmtControl{{ours, Msg(Msg::StopSession{})}});
  EXPECT_EQ(streams_->taken(), std::vector<std::string>{"stop 72623859790382856"});
  EXPECT_FALSE(stream_running());
  EXPECT_FALSE(locked([](Client& c) { return static_cast<bool>(c.activities.clipboard_sync_task); }));
  EXPECT_EQ(log_->count("DEBUG RemoteManagement stream stopped by server"), 1U);
}

TEST_F(RemoteManagementTest, TheClipboardGoesToTheServerOnlyInFullControl) {
  connect();
  set_clipboard("secret");
  cs::RemoteManagementOffer viewing = offer(5, 5);
  viewing.preset.mode = rm::RemoteMode::ViewOnly;
  sign(viewing);
  process(cs::commands::RemoteManagement{viewing});
  ASSERT_TRUE(stream_running());
  // Many clipboard periods in view-only: nothing is sent.
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(clipboard_sent().empty());

  // The operator takes full control: the clipboard follows.
  process(cs::commands::RemoteMgmtControl{{5, Msg(Msg::SetMode{rm::RemoteMode::FullControl})}});
  ASSERT_TRUE(server_->wait_for<cs::commands::RemoteClipboardSync>(1));
  EXPECT_EQ(clipboard_sent(), std::vector<std::string>{"5 secret"});

  // Back to view-only: a later change is not sent.
  process(cs::commands::RemoteMgmtControl{{5, Msg(Msg::SetMode{rm::RemoteMode::ViewOnly})}});
  std::this_thread::sleep_for(100ms);  // a pass of the task already under way ends
  set_clipboard("later");
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(clipboard_sent(), std::vector<std::string>{"5 secret"});
}

TEST_F(RemoteManagementTest, ANewSessionReplacesTheOldOneAndLogoutStopsIt) {
  connect();
  start_session();
  process(cs::commands::RemoteManagement{offer(1, 1)});
  process(cs::commands::RemoteManagement{offer(2, 2)});
  EXPECT_EQ(streams_->taken(), (std::vector<std::string>{"start 127.0.0.1 40000 1 FullControl", "stop 1",
                                                         "start 127.0.0.1 40000 2 FullControl"}));
  process(cs::commands::Logout{cs::LogoutData{}});
  EXPECT_EQ(streams_->taken(), std::vector<std::string>{"stop 2"});
  EXPECT_FALSE(stream_running());
}

TEST_F(RemoteManagementTest, RefusedOffersNeverReachTheServiceNorTouchTheStream) {
  connect();
  const cs::RemoteManagementOffer first = offer(5, 5);
  process(cs::commands::RemoteManagement{first});
  ASSERT_EQ(listener_.connections(), 1U);
  streams_->taken();

  struct Case {
    const char* what;
    void (*change)(cs::RemoteManagementOffer&);
  };
  const Case cases[] = {
      {"the same offer again", [](cs::RemoteManagementOffer&) {}},
      {"one signature byte changed", [](cs::RemoteManagementOffer& o) { o.sig[3] ^= 1; }},
      {"udp port changed after signing", [](cs::RemoteManagementOffer& o) { o.stream_udp_port = 1; }},
      {"signed for another MAC",
       [](cs::RemoteManagementOffer& o) {
         o.nonce.fill(7);
         sign(o, "AA:BB:CC:DD:EE:0F");
       }},
      {"expired a second ago",
       [](cs::RemoteManagementOffer& o) {
         o.nonce.fill(8);
         o.expires_at = 1'700'000'000 - 1;
         sign(o);
       }},
  };
  std::size_t refused = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    cs::RemoteManagementOffer o = first;
    c.change(o);
    process(cs::commands::RemoteManagement{o});
    EXPECT_EQ(log_->count("WARN RemoteManagement offer invalid"), ++refused);
    EXPECT_EQ(listener_.connections(), 1U);
    EXPECT_TRUE(streams_->taken().empty());
    EXPECT_TRUE(stream_running());
  }
  // Its last valid second still counts; a fresh nonce for the same session works.
  cs::RemoteManagementOffer last_second = offer(5, 9);
  last_second.expires_at = clock_->now();
  sign(last_second);
  process(cs::commands::RemoteManagement{last_second});
  EXPECT_EQ(listener_.connections(), 2U);
}

TEST_F(RemoteManagementTest, FailedHandshakesLeaveTheRunningStreamAlone) {
  connect();
  process(cs::commands::RemoteManagement{offer(3, 3)});
  ASSERT_TRUE(stream_running());
  streams_->taken();

  struct Case {
    const char* what;
    std::function<void(test_support::HandshakeListener&)> script;
    const char* error;  // none: accepted
  };
  const Case cases[] = {
      {"rejected with a reason", [](auto& l) { l.reject("busy"); }, "rm handshake rejected: busy"},
      {"rejected without one",
       [](auto& l) {
         l.reply_raw({0, 0, 0, 1, 0});
       },
       "rm handshake rejected: "},
      {"invalid bytes in the reason",
       [](auto& l) {
         l.reply_raw({0, 0, 0, 3, 2, 'a', 0xff});
       },
       "rm handshake rejected: a\xef\xbf\xbd"},
      {"reply length 0",
       [](auto& l) {
         l.reply_raw({0, 0, 0, 0});
       },
       "rm handshake response invalid length"},
      {"reply length 4097",
       [](auto& l) {
         l.reply_raw({0, 0, 0x10, 0x01, 1});
       },
       "rm handshake response invalid length"},
      {"no answer", [](auto& l) { l.stay_silent(); }, "rm handshake timeout"},
      {"accepted with extra bytes",
       [](auto& l) {
         l.reply_raw({0, 0, 0, 3, 1, 9, 9});
       },
       nullptr},
  };
  std::uint8_t nonce = 10;
  std::uint64_t session = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    log_->clear();
    c.script(listener_);
    process(cs::commands::RemoteManagement{offer(++session, ++nonce)});
    EXPECT_TRUE(listener_.wait_for_client_close(kLeastWait));
    if (c.error != nullptr) {
      EXPECT_EQ(log_->count(std::string("ERROR RemoteManagement failed: ") + c.error), 1U);
      EXPECT_TRUE(streams_->taken().empty());
      EXPECT_TRUE(stream_running());
    } else {
      EXPECT_EQ(log_->count("ERROR RemoteManagement failed"), 0U);
      EXPECT_EQ(streams_->taken(), (std::vector<std::string>{
                                       "stop 3", "start 127.0.0.1 40000 " + std::to_string(session) + " FullControl"}));
    }
  }

  // Nothing listens on the port: the connection is refused.
  log_->clear();
  cs::RemoteManagementOffer closed = offer(99, 99);
  const test_support::UnservedPort unserved;
  ASSERT_NE(unserved.port(), 0) << "no loopback port could be held";
  closed.stream_tcp_port = unserved.port();
  sign(closed);
  process(cs::commands::RemoteManagement{closed});
  EXPECT_EQ(log_->count("ERROR RemoteManagement failed: rm tcp connect: "), 1U);
  EXPECT_TRUE(streams_->taken().empty());
}

// The findings waiting in the process-wide report queue (installed here when
// no engine of this process started one), taken out.
std::vector<std::string> take_findings() {
  machine::install_report_queue(std::make_shared<machine::ReportQueue>());
  auto queue = machine::report_queue();
  std::vector<std::string> out;
  for (;;) {
    machine::PollOutcome got = queue->poll();
    if (got.kind != machine::PollOutcome::Kind::Ready) break;
    out.push_back(got.finding->finding.category + " " +
                  std::to_string(static_cast<int>(got.finding->finding.severity)) + " " + got.finding->finding.detail);
    queue->complete(*got.finding);
  }
  return out;
}

TEST_F(RemoteManagementTest, AFailedStartReportsFeatureBlockedOncePerWindow) {
  connect();
  take_findings();
  listener_.stay_silent();
  process(cs::commands::RemoteManagement{offer(1, 1)});
  EXPECT_EQ(take_findings(), std::vector<std::string>{"feature_blocked 1 remote_management: rm handshake timeout"});
  // Within 900 s of that report no other is made.
  clock_->advance(600s);
  listener_.accept();
  process(cs::commands::RemoteManagement{offer(2, 2)});
  clock_->advance(299s);
  listener_.reject("busy");
  process(cs::commands::RemoteManagement{offer(3, 3)});
  EXPECT_TRUE(take_findings().empty());
  // Past the window the next failure reports again; a refused offer changes nothing.
  clock_->advance(1s);
  cs::RemoteManagementOffer forged = offer(4, 4);
  forged.sig[0] ^= 1;
  process(cs::commands::RemoteManagement{forged});
  listener_.reply_raw({0, 0, 0, 0});
  process(cs::commands::RemoteManagement{offer(5, 5)});
  EXPECT_EQ(take_findings(),
            std::vector<std::string>{"feature_blocked 1 remote_management: rm handshake response invalid length"});
}

TEST_F(RemoteManagementTest, RequestBytesAreFixed) {
  std::array<std::uint8_t, 16> nonce{};
  std::array<std::uint8_t, 16> client_nonce{};
  nonce.fill(0x11);
  client_nonce.fill(0x22);
  const auto request = rm_handshake_request(span_of("pw"), span_of("m"), 258, nonce, client_nonce);
  ASSERT_EQ(request.size(), 62U);
  std::vector<std::uint8_t> head{0, 0, 0, 58, 0, 0, 0, 0, 0, 0, 1, 2};
  head.insert(head.end(), 16, 0x22);
  head.push_back(0);
  head.push_back(32);
  EXPECT_EQ(std::vector<std::uint8_t>(request.begin(), request.begin() + 30), head);
  std::vector<std::uint8_t> signed_bytes{0, 0, 0, 0, 0, 0, 1, 2};
  signed_bytes.insert(signed_bytes.end(), 16, 0x11);
  signed_bytes.insert(signed_bytes.end(), 16, 0x22);
  signed_bytes.push_back('m');
  const auto tag = hmac_sig(span_of("pw"), signed_bytes);
  EXPECT_TRUE(std::equal(tag.begin(), tag.end(), request.begin() + 30));
}

}  // namespace
}  // namespace quorvanta::engine::testing
