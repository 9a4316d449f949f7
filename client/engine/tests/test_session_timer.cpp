#include <algorithm>
#include <atomic>
#include <stdexcept>

#include "engine_fixture.hpp"
#include "quorvanta/async/task.hpp"

namespace quorvanta::engine::testing {
namespace {

class SessionTimerTest : public EngineTest {
 protected:
  // A running member session of `total` seconds with `used` already used.
  void start_session(std::uint32_t total, std::uint64_t used) {
    locked([&](Client& c) {
      c.session.session_id = "s-1";
      c.session.user_type = Client::UserType::Member;
      c.session.total_seconds = total;
      c.session.time_limited = total != 0;
      c.session.status = Client::Status::Online;
      c.session.locked = false;
      c.session.session_segments = {{clock_->now() - used, clock_->now()}};
    });
  }

  template <class P>
  bool wait_until(P predicate, std::chrono::milliseconds limit = kLeastWait) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!locked(predicate)) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(2ms);
    }
    return true;
  }

  // The elapsed seconds of the latest tick event.
  std::string last_tick() const {
    const auto ticks = app_->payloads(kRuntimeStateEvent);
    for (auto it = ticks.rbegin(); it != ticks.rend(); ++it) {
      if (it->find("timer_tick") != std::string::npos) return *it;
    }
    return {};
  }
  void wait_ticks(std::size_t more) {
    const std::size_t now = app_->named(kRuntimeStateEvent).size();
    ASSERT_TRUE(app_->wait_for(kRuntimeStateEvent, now + more));
  }
};

TEST_F(SessionTimerTest, TicksAndEndsATimeLimitedSessionAtZero) {
  attach_app();
  start_session(10, 4);
  spawn_session_timer(handle_);
  wait_ticks(2);
  EXPECT_EQ(last_tick(), R"({"type":"timer_tick","elapsed_seconds":4,"clock_hms":"12:34:56","clock_unix_ms":)" +
                             std::to_string(clock_->ms.load()) + "}");
  EXPECT_EQ(locked([](Client& c) { return c.session.status; }), Client::Status::Online);

  clock_->advance(6s);
  ASSERT_TRUE(wait_until([](Client& c) { return c.session.status == Client::Status::Idle; }));
  locked([](Client& c) {
    EXPECT_TRUE(c.session.locked);
    EXPECT_FALSE(c.session.session_id);
  });
  EXPECT_EQ(app_->named(kGameLicenseSessionEndingEvent).size(), 1U);
  // Ticks go on after the logout, at 0; none of the ended session's comes
  // after the lock-screen state. (Waited for by content: the logout's own
  // states may still be on their way when the engine reads Idle.)
  ASSERT_TRUE(app_->wait_for_payload(kRuntimeStateEvent, R"({"type":"timer_tick","elapsed_seconds":0,)"));
  const auto states = app_->payloads(kRuntimeStateEvent);
  const auto lock_screen = std::find_if(states.begin(), states.end(), [](const std::string& p) {
    return p.starts_with(R"({"type":"server_sync","kiosk_mode":true,)");
  });
  ASSERT_NE(lock_screen, states.end());
  for (auto it = lock_screen; it != states.end(); ++it) {
    if (it->starts_with(R"({"type":"timer_tick",)")) {
      EXPECT_NE(it->find(R"("elapsed_seconds":0,)"), std::string::npos) << *it;
    }
  }
}

TEST_F(SessionTimerTest, WithoutLimitOrHandle) {
  start_session(0, 100);  // no limit: never ended by the timer
  spawn_session_timer(handle_);
  clock_->advance(10000s);
  // A tick has counted the time, and had its chance to end the session.
  EXPECT_TRUE(wait_until([](Client& c) { return c.get_used_seconds() == 10100U; }))
      << locked([](Client& c) { return c.get_used_seconds(); });
  EXPECT_EQ(locked([](Client& c) { return c.session.status; }), Client::Status::Online);

  // Without an application handle nothing is sent, but a session still ends.
  start_session(60, 30);
  clock_->advance(30s);
  ASSERT_TRUE(wait_until([](Client& c) { return c.session.status == Client::Status::Idle; }));
}

TEST_F(SessionTimerTest, PausedTimeIsNotBilled) {
  attach_app();
  start_session(3600, 100);
  spawn_session_timer(handle_);
  wait_ticks(1);
  const auto set_status = [this](Client::Status status) {
    run([](ClientHandle h, Client::Status s) -> asio::awaitable<void> {
      auto c = co_await h->lock();
      co_await c->set_status(s);
    }(handle_, status));
  };
  clock_->advance(20s);  // used while Online
  set_status(Client::Status::Paused);
  wait_ticks(1);
  clock_->advance(300s);  // paused
  wait_ticks(2);
  EXPECT_NE(last_tick().find(R"("elapsed_seconds":120,)"), std::string::npos) << last_tick();
  set_status(Client::Status::Online);
  clock_->advance(5s);
  ASSERT_TRUE(wait_until([](Client& c) { return c.get_used_seconds() == 125; }));
  wait_ticks(2);
  EXPECT_NE(last_tick().find(R"("elapsed_seconds":125,)"), std::string::npos) << last_tick();
  EXPECT_EQ(locked([](Client& c) { return c.get_remaining_seconds(); }), 3600U - 125U);
  EXPECT_EQ(locked([](Client& c) { return c.session.session_segments.size(); }), 2U);
}

// The wall clock stepped while a session runs (the server's clock sync, a
// time service) moves neither the used nor the remaining time: only time that
// really passed counts, an hour's step does not end a session with an hour
// left, and the session still ends when its time has really passed.
TEST_F(SessionTimerTest, ClockStepsAreNeitherBilledNorGivenAway) {
  attach_app();
  start_session(3600, 100);
  spawn_session_timer(handle_);
  wait_ticks(1);
  struct Case {
    const char* name;
    std::chrono::seconds step;
    std::chrono::seconds passes;
    std::uint32_t used;
  };
  const Case cases[] = {
      {"an hour forward", 3600s, 5s, 105},
      {"two hours back", -7200s, 10s, 115},
      {"a day forward", 86400s, 1s, 116},
  };
  for (const auto& c : cases) {
    clock_->step(c.step);
    clock_->advance(c.passes);
    EXPECT_TRUE(wait_until([&](Client& client) { return client.get_used_seconds() == c.used; }))
        << c.name << ": " << locked([](Client& client) { return client.get_used_seconds(); });
    EXPECT_TRUE(app_->wait_for_payload(kRuntimeStateEvent, R"("elapsed_seconds":)" + std::to_string(c.used) + ","))
        << c.name;
    locked([&](Client& client) {
      EXPECT_EQ(client.get_remaining_seconds(), 3600U - c.used) << c.name;
      EXPECT_EQ(client.session.status, Client::Status::Online) << c.name;
    });
  }

  clock_->advance(std::chrono::seconds(3600 - 116));
  ASSERT_TRUE(wait_until([](Client& c) { return c.session.status == Client::Status::Idle; }));
}

// A timer that fails is logged and started again after the restart delay,
// and so is one that fails a second time.
TEST_F(SessionTimerTest, AFailedTimerIsLoggedAndStartedAgain) {
  std::atomic<int> runs{0};
  on_long_lived_run_ = [&runs](std::string_view task) {
    if (task == "session timer" && ++runs <= 2) throw std::runtime_error("injected");
  };
  attach_app();
  start_session(100, 4);
  spawn_session_timer(handle_);
  spawn_session_timer(handle_);  // kept once: a second spawn adds no timer
  wait_ticks(2);                 // only the third run ticks
  EXPECT_EQ(runs.load(), 3);
  EXPECT_EQ(log_->count("ERROR session timer failed: exception: injected; restarting in 10 ms"), 2U);
  EXPECT_EQ(locked([](Client& c) { return c.session.status; }), Client::Status::Online);
}

// The timer notes an expired session, lets go of the lock, and takes it again
// to log out. A login that gets the lock in between starts a newer session;
// the timer must not end that one.
TEST_F(SessionTimerTest, NeverEndsANewerSession) {
  auto held = run([](ClientHandle h) -> asio::awaitable<ClientGuard> { co_return co_await h->lock(); }(handle_));
  held->session.session_id = "old";
  held->session.user_type = Client::UserType::Member;
  held->session.total_seconds = 60;
  held->session.time_limited = true;
  held->session.status = Client::Status::Online;
  held->session.session_segments = {{clock_->now() - 60, clock_->now()}};

  spawn_session_timer(handle_);
  std::this_thread::sleep_for(50ms);  // the timer's tick now waits for the lock

  // Queued behind the timer: starts a fresh session as soon as it gets the lock.
  std::atomic<bool> replaced{false};
  async::spawn(
      runtime_.executor(),
      [](ClientHandle h, std::uint64_t now, std::atomic<bool>* done) -> asio::awaitable<void> {
        auto c = co_await h->lock();
        c->reset_session();
        c->session.session_id = "new";
        c->session.user_type = Client::UserType::Member;
        c->session.total_seconds = 3600;
        c->session.time_limited = true;
        c->session.session_segments = {{now, now}};
        *done = true;
      }(handle_, clock_->now(), &replaced),
      nullptr);
  std::this_thread::sleep_for(50ms);
  held.unlock();

  ASSERT_TRUE(wait_until([&](Client&) { return replaced.load(); }));
  std::this_thread::sleep_for(100ms);  // several more ticks
  locked([](Client& c) {
    EXPECT_EQ(c.session.status, Client::Status::Online);
    EXPECT_EQ(c.session.session_id, "new");
  });
}

}  // namespace
}  // namespace quorvanta::engine::testing
