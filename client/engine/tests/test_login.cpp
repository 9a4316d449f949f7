/*
 * Exercises the engine's login and logout paths against a scripted server and a recording app
 * listener. The LoginTest fixture attaches the app and connects, then scripts the server. The
 * script answers the menu request with menu_ and any user or card login with whatever answer_login
 * last stored. Tests drive perform_login, login_admin or handle_server_logout_inner through run on
 * the client handle. They then check the Client session under locked, the commands the server
 * received, and the app's events, their JSON payloads and their order.
 */
#include "engine_fixture.hpp"
#include "quorvanta/types/client_menu/client_menu_data.hpp"

namespace quorvanta::engine::testing {
namespace {

// Builds a prepaid member login that started 600 s before now and has used 600 of 3600 s, so the
// session sync should show 3000 remaining. The rx of "+1500" and tx of "12x" are expected by
// MemberLogin to become 1500 and 0 bytes. The plain password "hunter2" lets MemberLogin check that
// it never reaches the page.
cs::LoginData member_login(std::uint64_t now) {
  cs::LoginData login;
  login.total_seconds = 3600;
  login.user_type = cs::UserType::Member;
  login.username = "ada";
  types::general::Member m;
  m.id = "m-9";
  m.username = "ada";
  m.plain_password = "hunter2";
  login.member = m;
  login.session_id = "s-1";
  login.payment_type = cs::PaymentType::PrePaid;
  login.payment_method = "cash";
  // Unsigned arithmetic: with now below 600 this wraps, so SessionSegmentsFromTheLogin resets
  // start_time when it passes 0.
  login.start_time = now - 600;
  login.used_seconds = 600;
  login.rx = "+1500";
  login.tx = "12x";
  return login;
}

class LoginTest : public EngineTest {
 protected:
  // The server handler runs off the test thread, so it reads login_answer_ only under
  // answer_mutex_, the same lock that answer_login takes to replace it.
  void SetUp() override {
    EngineTest::SetUp();
    attach_app();
    connect();
    menu_.enable_ordering = true;
    server_->script([this](ScriptedServer& s) {
      s.on_request = [this](const cs::ClientServerData& body) -> std::optional<cs::ServerResponse> {
        // menu_ is encoded when the request arrives, not when the script is installed, so a test
        // can still change it before logging in.
        if (body.command.is<cs::commands::GetClientMenu>()) return ok_response("", types::encode_to_bytes(menu_));
        if (body.command.is<cs::commands::UserLogin>() || body.command.is<cs::commands::CardLogin>()) {
          std::lock_guard lock(answer_mutex_);
          return login_answer_;
        }
        // Every other command, Ping included, gets an empty ok answer.
        return ok_response("");
      };
    });
  }

  // The stored answer serves every later user or card login until replaced, so one answer can
  // drive several login calls.
  void answer_login(cs::ServerResponse response) {
    std::lock_guard lock(answer_mutex_);
    login_answer_ = std::move(response);
  }

  // Takes the client lock inside the coroutine and awaits perform_login with it held; run blocks
  // the test until the result is back.
  UserLoginResult login(cs::Command command = cs::commands::UserLogin{cs::UserLoginData{"ada", "pw"}}) {
    return run([](ClientHandle h, cs::Command cmd) -> asio::awaitable<UserLoginResult> {
      auto c = co_await h->lock();
      co_return co_await c->perform_login(std::move(cmd));
    }(handle_, std::move(command)));
  }
  // Makes the server answer the next login with data encoded as the ok payload, then logs in with
  // the default user command.
  UserLoginResult login_with(const cs::LoginData& data) {
    answer_login(ok_response("", types::encode_to_bytes(data)));
    return login();
  }
  // Calls the server-logout path directly with an empty LogoutData; terminate goes through
  // unchanged as its second argument.
  void logout(bool terminate = true) {
    run([](ClientHandle h, bool t) -> asio::awaitable<void> {
      auto c = co_await h->lock();
      cs::LogoutData data;  // named: g++ 12 destroys a temporary inside co_await twice
      co_await c->handle_server_logout_inner(std::move(data), t);
    }(handle_, terminate));
  }

  types::client_menu::ClientMenuData menu_;
  std::mutex answer_mutex_;
  // An empty ok answer has no login payload, so before any answer_login a login fails with
  // invalidLoginPayload.
  cs::ServerResponse login_answer_ = ok_response("");
};

// A refused login must leave the client Idle and locked, with no session id or segments, no
// heartbeat sent and no app event.
TEST_F(LoginTest, RefusalsLeaveTheEngineAsItWas) {
  struct Case {
    std::optional<cs::ServerResponse> answer;
    UserLoginResult result;
  };
  // The number after the colon is carried into the result; a negative seat reservation ends as 0,
  // not as a negative wait.
  const Case cases[] = {
      {error_response("", "loginDeviceLocked:30"), UserLoginResult::fail_locked(30)},
      {error_response("", "seatReserved:15"), UserLoginResult::fail_seat_reserved(15)},
      {error_response("", "seatReserved:-5"), UserLoginResult::fail_seat_reserved(0)},
      {error_response("", "invalidCredentials"), UserLoginResult::fail("invalidCredentials")},
      {ok_response(""), UserLoginResult::fail("invalidLoginPayload")},
      {ok_response("", types::Bytes{0xff, 0xff}), UserLoginResult::fail("invalidLoginPayload")},
  };
  for (const auto& c : cases) {
    answer_login(*c.answer);
    EXPECT_EQ(login(), c.result);
  }
  // The answer still stored is the last case's two 0xff bytes, so a card login is refused the same
  // way as a user login.
  EXPECT_EQ(login(cs::commands::CardLogin{cs::CardLoginData{"04A1B2C3"}}),
            UserLoginResult::fail("invalidLoginPayload"));
  disconnect();
  // After disconnect the login fails with serverNotConnected.
  EXPECT_EQ(login(), UserLoginResult::fail("serverNotConnected"));
  locked([](Client& c) {
    EXPECT_EQ(c.session.status, Client::Status::Idle);
    EXPECT_TRUE(c.session.locked);
    EXPECT_FALSE(c.session.session_id);
    EXPECT_TRUE(c.session.session_segments.empty());
  });
  EXPECT_TRUE(server_->received_of<cs::commands::Ping>().empty());
  EXPECT_TRUE(app_->events().empty());
}

// The single listed window becomes the pre-login signature set and the snapshot's baseline, from
// exactly one window listing.
TEST_F(LoginTest, MemberLogin) {
  windows_ = {cs::WindowedAppsInfo{7, "Terminal", "/usr/bin/xterm", "term", std::nullopt}};
  const std::uint64_t now = clock_->now();
  EXPECT_EQ(login_with(member_login(now)), UserLoginResult::success(false));

  locked([&](Client& c) {
    EXPECT_EQ(c.session.status, Client::Status::Online);
    EXPECT_FALSE(c.session.locked);
    EXPECT_EQ(c.session.session_id, "s-1");
    EXPECT_EQ(c.session.username, "ada");
    EXPECT_EQ(c.session.payment_type, Client::PaymentType::PrePaid);
    // With a start time and 600 used seconds, the one segment runs from now - 600 to now.
    EXPECT_EQ(c.session.session_segments, (SessionSegments{{now - 600, now}}));
    EXPECT_TRUE(c.session.time_limited);
    EXPECT_EQ(c.session.session_rx_bytes, 1500U);
    EXPECT_EQ(c.session.session_tx_bytes, 0U);
    EXPECT_EQ(c.apps.pre_login_sigs, (std::set<cs::AppSignature>{cs::app_signature("Terminal", "/usr/bin/xterm")}));
    std::lock_guard lock(c.apps.apps_snapshot->mutex);
    EXPECT_EQ(c.apps.apps_snapshot->value.baseline_signatures, c.apps.pre_login_sigs);
  });
  EXPECT_EQ(window_listings_.load(), 1);

  // The login, then the status heartbeat, then the menu.
  const auto received = server_->received();
  // Exactly three requests, in this order; a fourth, such as a second heartbeat, fails the test.
  ASSERT_EQ(received.size(), 3U);
  EXPECT_TRUE(received[0].body.command.is<cs::commands::UserLogin>());
  ASSERT_TRUE(received[1].body.command.is<cs::commands::Ping>());
  EXPECT_EQ(last_ping().session_info.status, cs::ClientStatus::Online);
  EXPECT_TRUE(received[2].body.command.is<cs::commands::GetClientMenu>());

  ASSERT_TRUE(app_->wait_for(kClientMenuDataEvent, 1));
  ASSERT_TRUE(app_->wait_for(kRuntimeStateEvent, 2));  // the login's and the heartbeat answer's
  EXPECT_EQ(app_->payloads(kUiCommandEvent), std::vector<std::string>{R"({"Lock":false})"});
  EXPECT_EQ(app_->payloads(kClientMenuDataEvent), std::vector<std::string>{types::to_json_text(menu_)});
  // Keeps the last runtime state that carries a session object; the heartbeat answer's state may
  // lack one.
  std::string session_sync;
  for (const auto& p : app_->payloads(kRuntimeStateEvent)) {
    if (p.find(R"("session":{)") != std::string::npos) session_sync = p;
  }
  EXPECT_TRUE(session_sync.starts_with(R"({"type":"server_sync","kiosk_mode":false,"session":{"mac_address":)"
                                       R"("aa:bb:cc:dd:ee:0f","session_id":"s-1","start_time":)" +
                                       std::to_string(now - 600) + R"(,"active_from":)" + std::to_string(now)))
      << session_sync;
  // 3600 total - 600 used gives the 3000 remaining.
  EXPECT_NE(session_sync.find(R"("used_seconds":600,"remaining_seconds":3000,"total_seconds":3600,)"
                              R"("status":"Online","user_type":"Member")"),
            std::string::npos);
  EXPECT_EQ(session_sync.find("hunter2"), std::string::npos);
  EXPECT_TRUE(session_sync.ends_with(R"(},"display_mode":"Desktop","has_server_admin":false,"display_name":""})"))
      << session_sync;
}

// The page must not get the menu, or the session state, before the unlock,
// however slow the listener is with the unlock.
TEST_F(LoginTest, MemberLoginEventsArriveInTheOrderSent) {
  // Holding the unlock command lets the test check that the menu and session state queue behind it
  // rather than overtake it.
  app_->hold(std::string(kUiCommandEvent));
  ASSERT_TRUE(login_with(member_login(clock_->now())).ok);
  let_runtime_catch_up(1);  // every worker but the held sender's
  app_->release();
  ASSERT_TRUE(app_->wait_for(kClientMenuDataEvent, 1));
  ASSERT_TRUE(app_->wait_for(kUiCommandEvent, 1));
  // The unlock, the heartbeat answer's state, the session's state, the menu.
  // (The heartbeat answer's shutdown guard goes out in place, not in turn.)
  auto names = app_->names();
  // Removed before comparing, since its position depends on when the heartbeat answer arrived.
  std::erase(names, std::string(kShutdownGuardEvent));
  const std::vector<std::string_view> sent = {kUiCommandEvent, kRuntimeStateEvent, kRuntimeStateEvent,
                                              kClientMenuDataEvent};
  ASSERT_EQ(names, std::vector<std::string>(sent.begin(), sent.end()));
  // The last state sent must be the session's, not the heartbeat answer's.
  EXPECT_NE(app_->payloads(kRuntimeStateEvent).back().find(R"("session":{"mac_address")"), std::string::npos);
}

// A card login reaches the server with its uid unchanged and, given the same member answer, brings
// the client Online.
TEST_F(LoginTest, CardHolderLogin) {
  answer_login(ok_response("", types::encode_to_bytes(member_login(clock_->now()))));
  EXPECT_EQ(login(cs::commands::CardLogin{cs::CardLoginData{"04A1B2C3"}}), UserLoginResult::success(false));
  const auto cards = server_->received_of<cs::commands::CardLogin>();
  ASSERT_EQ(cards.size(), 1U);
  EXPECT_EQ(cards[0].body.command.get_if<cs::commands::CardLogin>()->value.uid, "04A1B2C3");
  EXPECT_EQ(locked([](Client& c) { return c.session.status; }), Client::Status::Online);
  ASSERT_TRUE(app_->wait_for(kClientMenuDataEvent, 1));
}

// A cashier login opens an Admin session: the server's session id and total seconds are dropped
// and no segment is made.
TEST_F(LoginTest, CashierOpensAnAdministratorSession) {
  cs::LoginData data;
  data.user_type = cs::UserType::Cashier;
  data.username = "cashier-1";
  data.total_seconds = 600;
  data.session_id = "ignored";
  EXPECT_EQ(login_with(data), UserLoginResult::success(true));
  locked([](Client& c) {
    EXPECT_EQ(c.session.status, Client::Status::Admin);
    EXPECT_EQ(c.session.user_type, Client::UserType::Cashier);
    EXPECT_EQ(c.session.username, "cashier-1");
    EXPECT_FALSE(c.session.session_id);
    EXPECT_EQ(c.session.total_seconds, 0U);
    EXPECT_TRUE(c.session.session_segments.empty());
  });
  ASSERT_TRUE(app_->wait_for(kUiCommandEvent, 2));
  auto commands = app_->payloads(kUiCommandEvent);
  // Sorted because only the two commands are checked, not their order.
  std::sort(commands.begin(), commands.end());
  EXPECT_EQ(commands, (std::vector<std::string>{R"({"Lock":false})", R"({"UserLogin":true})"}));
  // The heartbeat that carries the new status has its own state, which may
  // come first: wait for the login's.
  const std::string admin_state = R"({"type":"server_sync","kiosk_mode":false,"session":null,"display_mode":"Desktop",)"
                                  R"("has_server_admin":false,"display_name":"seat-07"})";
  ASSERT_TRUE(app_->wait_for_payload(kRuntimeStateEvent, admin_state));
  const auto states = app_->payloads(kRuntimeStateEvent);
  EXPECT_NE(std::find(states.begin(), states.end(), admin_state), states.end());
  // Admin sessions fetch no menu and list no windows.
  EXPECT_TRUE(server_->received_of<cs::commands::GetClientMenu>().empty());
  EXPECT_EQ(window_listings_.load(), 0);
}

// A local admin login asks the server nothing but still sends one status heartbeat and two UI
// commands.
TEST_F(LoginTest, LocalAdministratorSession) {
  run([](ClientHandle h) -> asio::awaitable<void> {
    auto c = co_await h->lock();
    co_await c->login_admin();
  }(handle_));
  locked([](Client& c) {
    EXPECT_EQ(c.session.status, Client::Status::Admin);
    EXPECT_EQ(c.session.user_type, Client::UserType::Admin);
    EXPECT_EQ(c.session.username, "");
    EXPECT_FALSE(c.session.locked);
  });
  EXPECT_EQ(server_->received_of<cs::commands::Ping>().size(), 1U);
  ASSERT_TRUE(app_->wait_for(kUiCommandEvent, 2));
}

TEST_F(LoginTest, SessionSegmentsFromTheLogin) {
  const std::uint64_t now = clock_->now();
  cs::LoginData data = member_login(now);
  data.session_id.reset();  // no session id: no segment, both times now
  ASSERT_TRUE(login_with(data).ok);
  EXPECT_TRUE(locked([](Client& c) { return c.session.session_segments.empty(); }));
  EXPECT_TRUE(app_->wait_for_payload(kRuntimeStateEvent, R"("session_id":null,"start_time":)" + std::to_string(now) +
                                                             R"(,"active_from":)" + std::to_string(now)));

  data = member_login(now);
  // Given a start of 1000 and 600 used seconds, the segment is {1000, 1600}: its end is start plus
  // used, not now.
  data.start_time = 1000;
  ASSERT_TRUE(login_with(data).ok);
  EXPECT_EQ(locked([](Client& c) { return c.session.session_segments; }), (SessionSegments{{1000, 1600}}));

  // More used seconds than the clock shows: never a segment from 0, which
  // would bill decades and end a time-limited session at its first tick.
  clock_->ms = 500'000;  // 500 s after 1970
  // member_login(0) wraps start_time, which the next line discards.
  data = member_login(0);
  data.start_time.reset();
  data.used_seconds = 600;
  ASSERT_TRUE(login_with(data).ok);
  locked([](Client& c) {
    // With no start time and 600 used seconds against a clock at 500 s, the segment is clamped to
    // {500, 500}, and the remaining time stays the full 3600.
    EXPECT_EQ(c.session.session_segments, (SessionSegments{{500, 500}}));
    EXPECT_EQ(c.get_remaining_seconds(), 3600U);
  });

  data = member_login(500);
  // Zero total seconds means the session is not time-limited.
  data.total_seconds = 0;
  ASSERT_TRUE(login_with(data).ok);
  EXPECT_FALSE(locked([](Client& c) { return c.session.time_limited; }));
}

// A relogin must not list windows again or drop the running app states, the pre-login signatures
// or the snapshot's apps.
TEST_F(LoginTest, ReloginKeepsTheRunningApplications) {
  const auto sig = cs::app_signature("Game", "/g");
  locked([&](Client& c) {
    c.apps.running_app_states[sig] = cs::RunningAppState{};
    c.apps.pre_login_sigs = {sig};
    std::lock_guard lock(c.apps.apps_snapshot->mutex);
    c.apps.apps_snapshot->value.running_apps[sig] = cs::RunningAppState{};
  });
  cs::LoginData data = member_login(clock_->now());
  data.relogin = true;
  ASSERT_TRUE(login_with(data).ok);
  EXPECT_EQ(window_listings_.load(), 0);
  locked([&](Client& c) {
    EXPECT_EQ(c.apps.running_app_states.count(sig), 1U);
    EXPECT_EQ(c.apps.pre_login_sigs, std::set<cs::AppSignature>{sig});
    std::lock_guard lock(c.apps.apps_snapshot->mutex);
    EXPECT_EQ(c.apps.apps_snapshot->value.running_apps.count(sig), 1U);
  });
}

// Logout must terminate apps only when the server allows it, and send the session-ending notice
// before the Idle heartbeat.
TEST_F(LoginTest, LogoutOrder) {
  ASSERT_TRUE(login_with(member_login(clock_->now())).ok);
  ASSERT_TRUE(app_->wait_for(kClientMenuDataEvent, 1));
  locked([](Client& c) { c.server_push.terminate_apps_on_logout = true; });
  app_->clear();
  // Counted after the login so later checks see only the heartbeats caused by each logout.
  const std::size_t pings_before = server_->received_of<cs::commands::Ping>().size();

  logout();
  EXPECT_EQ(terminations_.load(), 1);
  locked([](Client& c) {
    EXPECT_EQ(c.session.status, Client::Status::Idle);
    EXPECT_TRUE(c.session.locked);
    EXPECT_FALSE(c.session.session_id);
    EXPECT_TRUE(c.session.session_segments.empty());
    EXPECT_TRUE(c.apps.pre_login_sigs.empty());
  });
  // The session-ending notice went out in place, before the status heartbeat.
  const auto ending = app_->named(kGameLicenseSessionEndingEvent);
  ASSERT_EQ(ending.size(), 1U);
  EXPECT_EQ(ending[0].payload, R"({"session_still_active":false})");
  const auto pings = server_->received_of<cs::commands::Ping>();
  ASSERT_EQ(pings.size(), pings_before + 1);
  // seq orders app events and server requests on one sequence, so the notice must come before the
  // heartbeat.
  EXPECT_LT(ending[0].seq, pings.back().seq);
  EXPECT_EQ(pings.back().body.command.get_if<cs::commands::Ping>()->value->session_info.status, cs::ClientStatus::Idle);
  ASSERT_TRUE(app_->wait_for(kUiCommandEvent, 1));
  EXPECT_EQ(app_->payloads(kUiCommandEvent), std::vector<std::string>{R"({"Lock":true})"});
  ASSERT_TRUE(app_->wait_for(kRuntimeStateEvent, 2));
  const auto states = app_->payloads(kRuntimeStateEvent);
  EXPECT_NE(std::find(states.begin(), states.end(),
                      R"({"type":"server_sync","kiosk_mode":true,"session":null,"has_server_admin":false,)"
                      R"("display_name":""})"),
            states.end());

  // Already Idle: no notice, but still a heartbeat and the lock-screen sync.
  app_->clear();
  locked([](Client& c) { c.server_push.terminate_apps_on_logout = false; });
  logout();
  EXPECT_TRUE(app_->named(kGameLicenseSessionEndingEvent).empty());
  EXPECT_EQ(server_->received_of<cs::commands::Ping>().size(), pings_before + 2);
  // Still 1, because terminate_apps_on_logout is now false even though terminate is passed as
  // true.
  EXPECT_EQ(terminations_.load(), 1);  // not allowed by the server
  ASSERT_TRUE(app_->wait_for(kRuntimeStateEvent, 1));
}

// A failed menu fetch must neither block the login nor reach the page.
TEST_F(LoginTest, MenuThatCannotBeFetchedIsDropped) {
  server_->script([this](ScriptedServer& s) {
    s.on_request = [this](const cs::ClientServerData& body) -> std::optional<cs::ServerResponse> {
      if (body.command.is<cs::commands::GetClientMenu>()) return error_response("", "noMenu");
      std::lock_guard lock(answer_mutex_);
      return login_answer_;
    };
  });
  ASSERT_TRUE(login_with(member_login(clock_->now())).ok);
  EXPECT_EQ(server_->received_of<cs::commands::GetClientMenu>().size(), 1U);
  ASSERT_TRUE(app_->wait_for(kRuntimeStateEvent, 1));
  // Gives a late menu event time to appear before checking it never does.
  std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(app_->named(kClientMenuDataEvent).empty());
  EXPECT_EQ(locked([](Client& c) { return c.session.status; }), Client::Status::Online);
}

}  // namespace
}  // namespace quorvanta::engine::testing
