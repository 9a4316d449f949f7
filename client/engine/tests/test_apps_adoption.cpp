// The engine's view of the running applications kept current from outside:
// the states a server Ping carries for this session, the foreground watcher,
// and the clock the heartbeat answers set.
#include <gtest/gtest.h>

#include <set>

#include "server_command_fixture.hpp"

namespace quorvanta::engine::testing {
namespace {

// The exec path is derived from the name ("a" gives "/opt/a"), and the start time of -4 lets tests
// check that a negative start is stored as 0.
cs::RunningAppState state(std::string name, bool active, bool live, bool user_owned) {
  cs::RunningAppState s;
  s.app_name = std::move(name);
  s.app_exec = "/opt/" + s.app_name;
  s.is_active = active;
  s.live = live;
  s.user_owned = user_owned;
  s.run_time = 30;
  s.start_time = -4;
  return s;
}

TEST_F(ServerCommandTest, PingAdoptsTheServersStatesOfThisSession) {
  struct Case {
    const char* name;
    std::optional<std::string> ours;
    std::optional<std::string> theirs;
    std::vector<cs::RunningAppState> states;
    std::optional<std::string> foreground;  // none: nothing adopted
  };
  // Foreground choice: the active state first, else the first live one, else the first in the
  // list; ids compare after trimming, so " s-1\t" matches "s-1", but a mismatched, missing or
  // blank engine session, or an empty list, adopts nothing.
  const Case cases[] = {
      {"active first", "s-1", " s-1\t", {state("a", false, true, true), state("b", true, false, false)}, "b"},
      {"else live", "s-1", "s-1", {state("a", false, false, true), state("b", false, true, true)}, "b"},
      {"else the first", "s-1", "s-1", {state("a", false, false, true), state("b", false, false, true)}, "a"},
      {"other session", "s-1", "s-2", {state("a", true, true, true)}, std::nullopt},
      {"no engine session", std::nullopt, "s-1", {state("a", true, true, true)}, std::nullopt},
      {"blank engine session", "  ", "  ", {state("a", true, true, true)}, std::nullopt},
      {"empty list", "s-1", "s-1", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a cleared app state, so nothing carries over and the refresh time
    // visibly moves from 0 to the clock's now.
    locked([&c](Client& client) {
      client.session.session_id = c.ours;
      client.apps.foreground_app.reset();
      client.apps.running_app_states.clear();
      client.apps.pre_login_sigs.clear();
      client.apps.last_apps_refresh_at = 0;
    });
    cs::PingInfo info;
    info.session_info.session_id = c.theirs;
    info.running_apps = c.states;
    process(cs::commands::Ping{types::Box<cs::PingInfo>(info)});
    const auto foreground = locked([](Client& client) { return client.apps.foreground_app; });
    if (!c.foreground) {
      EXPECT_FALSE(foreground.has_value());
      EXPECT_TRUE(locked([](Client& client) { return client.apps.running_app_states.empty(); }));
      continue;
    }
    ASSERT_TRUE(foreground.has_value());
    EXPECT_EQ(foreground->name, *c.foreground);
    EXPECT_EQ(foreground->start_time, 0U);  // a negative start is 0
    EXPECT_EQ(locked([](Client& client) { return client.apps.running_app_states.size(); }), c.states.size());
    EXPECT_EQ(locked([](Client& client) { return client.apps.last_apps_refresh_at; }), clock_->now());
    // Expected pre-login signatures are those of states not owned by the user: for "active first"
    // only b's.
    std::set<cs::AppSignature> not_owned;
    for (const auto& s : c.states) {
      if (!s.user_owned) not_owned.insert(cs::app_signature(s));
    }
    EXPECT_EQ(locked([](Client& client) { return client.apps.pre_login_sigs; }), not_owned);
    const auto snapshot = locked([](Client& client) {
      // The snapshot has its own mutex, taken here inside the client lock.
      std::lock_guard lock(client.apps.apps_snapshot->mutex);
      return client.apps.apps_snapshot->value;
    });
    EXPECT_EQ(snapshot.running_apps.size(), c.states.size());
    EXPECT_EQ(snapshot.baseline_signatures, not_owned);
    EXPECT_EQ(snapshot.window_signatures.size(), c.states.size());
    ASSERT_TRUE(snapshot.foreground_app.has_value());
    EXPECT_EQ(snapshot.foreground_app->name, *c.foreground);
  }
}

TEST_F(ServerCommandTest, ForegroundWatcherStoresOnlyDuringAnOnlineUnlockedConnectedSession) {
  cs::AppInfo front;
  front.name = "Firefox";
  front.pid = 40;
  {
    std::lock_guard lock(seams_->mutex);
    seams_->foreground = front;
  }
  auto foreground = [this] { return locked([](Client& c) { return c.apps.foreground_app; }); };
  auto wait_foreground = [&](const std::string& name) {
    return eventually([&] {
      const auto now = foreground();
      return now && now->name == name;
    });
  };
  // Started once; the same watcher runs through every case below.
  Client::start_foreground_watcher(handle_);

  // Each missing condition keeps it inactive: no query, nothing stored.
  struct Case {
    const char* name;
    bool connected;
    bool locked_state;
    std::optional<std::string> session;
    Client::Status status;
  };
  const Case inactive[] = {
      {"disconnected", false, false, "s-1", Client::Status::Online},
      {"locked", true, true, "s-1", Client::Status::Online},
      {"no session", true, false, std::nullopt, Client::Status::Online},
      {"paused", true, false, "s-1", Client::Status::Paused},
  };
  for (const Case& c : inactive) {
    SCOPED_TRACE(c.name);
    locked([&c](Client& client) {
      client.link.connected = c.connected;
      client.session.locked = c.locked_state;
      client.session.session_id = c.session;
      client.session.status = c.status;
    });
    // Waiting past one idle period lets any query already under way finish before the count is
    // taken; the next 100ms must add none.
    std::this_thread::sleep_for(40ms);  // past one idle period
    const int queries = seams_->foreground_queries.load();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(seams_->foreground_queries.load(), queries);
    EXPECT_FALSE(foreground().has_value());
  }

  // Active: the first answer is stored at once.
  locked([](Client& client) {
    client.link.connected = true;
    client.session.locked = false;
    client.session.session_id = "s-1";
    client.session.status = Client::Status::Online;
  });
  ASSERT_TRUE(wait_foreground("Firefox"));
  // The same pid is not stored again (a value changed meanwhile stays).
  locked([](Client& client) { client.apps.foreground_app->name = "kept"; });
  std::this_thread::sleep_for(80ms);
  EXPECT_EQ(foreground()->name, "kept");
  // A new pid is.
  front.name = "Steam";
  front.pid = 41;
  {
    std::lock_guard lock(seams_->mutex);
    seams_->foreground = front;
  }
  ASSERT_TRUE(wait_foreground("Steam"));
  // After an inactive spell the same pid counts as new again.
  locked([](Client& client) { client.session.locked = true; });
  std::this_thread::sleep_for(80ms);
  locked([](Client& client) {
    client.apps.foreground_app->name = "stale";
    client.session.locked = false;
  });
  ASSERT_TRUE(wait_foreground("Steam"));
}

// Runs three heartbeats against a server whose time is an hour ahead of the engine's clock, so
// each one sees the same large offset and tests can check that repeated tries are suppressed.
class ClockPermissionTest : public ServerCommandTest {
 protected:
  void three_heartbeats_an_hour_ahead() {
    connect();
    server_->script(
        [this](ScriptedServer& s) { s.sync.server_time = static_cast<std::int64_t>(clock_->now()) + 3600; });
    for (int i = 0; i < 3; ++i) {
      // Each ping runs under the client lock and must succeed for the clock checks that follow to
      // mean anything.
      auto sent = run([](ClientHandle h) -> asio::awaitable<Expected<void, std::string>> {
        auto c = co_await h->lock();
        co_return co_await c->send_ping();
      }(handle_));
      ASSERT_TRUE(sent.has_value());
    }
  }
};

TEST_F(ClockPermissionTest, WithoutTheRightTheClockIsNotTouchedAndThatIsSaidOnce) {
  may_set_clock_ = false;
  three_heartbeats_an_hour_ahead();
  // Without the right, the setter is never called, the warning appears once over three heartbeats,
  // and no adjustment is logged.
  EXPECT_TRUE(clock_setter_->calls().empty());
  EXPECT_EQ(log_->count("WARN clock_sync: failed to set OS clock: this process lacks CAP_SYS_TIME"), 1U);
  EXPECT_EQ(log_->count("adjusting OS clock"), 0U);
}

TEST_F(ClockPermissionTest, ASystemRefusalStopsFurtherTries) {
  clock_setter_->refuse = true;
  three_heartbeats_an_hour_ahead();
  // One refused call, then none on the next two heartbeats.
  EXPECT_EQ(clock_setter_->calls().size(), 1U);
  EXPECT_EQ(log_->count("WARN clock_sync: failed to set OS clock: settimeofday failed"), 1U);
}

TEST_F(ServerCommandTest, CacheRefreshKeepsTheForegroundWhenTheWatcherFoundNone) {
  // Puts the given foreground into the snapshot, zeroes the refresh time, refreshes the cache, and
  // returns the client's foreground afterwards.
  const auto refresh = [this](std::optional<cs::AppInfo> front) {
    locked([&front](Client& client) {
      {
        std::lock_guard lock(client.apps.apps_snapshot->mutex);
        client.apps.apps_snapshot->value.foreground_app = std::move(front);
      }
      client.apps.last_apps_refresh_at = 0;
      client.refresh_running_apps_cache();
    });
    return locked([](Client& client) { return client.apps.foreground_app; });
  };
  cs::AppInfo game;
  game.name = "game";
  game.pid = 42;
  ASSERT_TRUE(refresh(game).has_value());
  // A snapshot without a foreground leaves the previously stored one in place, name and pid
  // intact.
  const auto kept = refresh(std::nullopt);
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->name, "game");
  EXPECT_EQ(kept->pid, 42U);
}

}  // namespace
}  // namespace quorvanta::engine::testing
