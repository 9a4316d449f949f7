#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <thread>

#include "quorvanta/machine/apps_watcher.hpp"
#include "quorvanta/platform/fakes_desktop.hpp"

namespace quorvanta::machine {
namespace {

namespace cs = types::client_server;

constexpr std::uint64_t kT0 = 1'700'000'000;

cs::WindowedAppsInfo win(std::uint32_t pid, std::string name, std::string title = "t") {
  return cs::WindowedAppsInfo{pid, name, "/usr/bin/" + name, std::move(title), std::nullopt};
}
cs::AppSignature sig(const std::string& name) {
  return cs::app_signature(name, "/usr/bin/" + name);
}
std::optional<cs::AppInfo> front(std::uint32_t pid) {
  cs::AppInfo info;
  info.pid = pid;
  return info;
}

// Drives ticks one second apart unless told otherwise.
struct Watcher {
  cs::AppsSnapshot snapshot;
  std::uint64_t last = 0;
  void tick(const std::vector<cs::WindowedAppsInfo>& windows, std::optional<cs::AppInfo> fg, std::uint64_t now) {
    apps_watcher_tick(snapshot, windows, fg, now, last);
    last = now;
  }
  const cs::RunningAppState& app(const std::string& name) const { return snapshot.running_apps.at(sig(name)); }
};

TEST(AppsWatcher, NewApplicationsAreTheUsersUnlessOpenAtLoginOrAtThePreviousTick) {
  struct Case {
    const char* what;
    std::set<cs::AppSignature> baseline;
    std::set<cs::AppSignature> previous;
    bool user_owned;
  };
  const Case cases[] = {
      {"first tick, nothing known", {}, {}, true},
      {"in session, not open at login", {sig("other")}, {sig("game")}, true},
      {"in session, open at login", {sig("game")}, {}, false},
      {"outside a session, had a window just before", {}, {sig("game")}, false},
      {"outside a session, new", {}, {sig("other")}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Watcher w;
    w.snapshot.baseline_signatures = c.baseline;
    w.snapshot.window_signatures = c.previous;
    w.tick({win(5, "game")}, std::nullopt, kT0);
    const auto& game = w.app("game");
    EXPECT_EQ(game.user_owned, c.user_owned);
    EXPECT_EQ(game.start_time, static_cast<std::int64_t>(kT0));
    EXPECT_TRUE(game.live);
    EXPECT_TRUE(game.is_windowed);
    EXPECT_FALSE(game.is_unknown);
    EXPECT_FALSE(game.icon);
    EXPECT_EQ(game.run_time, 0U);  // the first tick counts no time
    EXPECT_EQ(w.snapshot.window_signatures, (std::set<cs::AppSignature>{sig("game")}));
  }
}

TEST(AppsWatcher, OpenAtLoginBecomesTheUsersOnceInFrontAndStays) {
  Watcher w;
  w.snapshot.baseline_signatures = {sig("mail")};
  w.tick({win(3, "mail")}, front(9), kT0);
  w.tick({win(3, "mail")}, front(9), kT0 + 1);
  EXPECT_FALSE(w.app("mail").user_owned);
  w.tick({win(3, "mail")}, front(3), kT0 + 2);
  EXPECT_TRUE(w.app("mail").user_owned);
  EXPECT_TRUE(w.app("mail").is_active);
  w.tick({win(3, "mail")}, front(9), kT0 + 3);
  EXPECT_TRUE(w.app("mail").user_owned);
  EXPECT_FALSE(w.app("mail").is_active);
}

TEST(AppsWatcher, CountsOncePerWindowAndUseOnlyInFront) {
  Watcher w;
  const std::vector<cs::WindowedAppsInfo> windows{win(5, "game", "lobby"), win(6, "term"), win(5, "game", "match")};
  w.tick(windows, front(5), kT0);
  w.tick(windows, front(5), kT0 + 1);
  w.tick(windows, front(5), kT0 + 2);
  const auto& game = w.app("game");
  EXPECT_EQ(game.run_time, 4U);  // two windows, two seconds
  EXPECT_EQ(game.used_time, 4U);
  EXPECT_EQ(game.session_run_time, 4U);
  EXPECT_EQ(game.session_used_time, 4U);
  EXPECT_EQ(game.app_title, "match");  // the last window processed
  EXPECT_TRUE(game.is_active);
  const auto& term = w.app("term");
  EXPECT_EQ(term.run_time, 2U);
  EXPECT_EQ(term.used_time, 0U);
  EXPECT_FALSE(term.is_active);
  EXPECT_EQ(w.snapshot.foreground_app, front(5));
}

TEST(AppsWatcher, ClockStepsBackAddNothingAndForwardStepsAddTheirWidth) {
  Watcher w;
  w.tick({win(5, "game")}, std::nullopt, kT0);
  w.tick({win(5, "game")}, std::nullopt, kT0 - 3600);
  EXPECT_EQ(w.app("game").run_time, 0U);
  w.tick({win(5, "game")}, std::nullopt, kT0 - 3600);  // same second
  EXPECT_EQ(w.app("game").run_time, 0U);
  w.tick({win(5, "game")}, std::nullopt, kT0 - 3600 + 90);
  EXPECT_EQ(w.app("game").run_time, 90U);
}

TEST(AppsWatcher, ClosedApplicationsKeepTheirEntryAndContinueWhenReopened) {
  Watcher w;
  w.tick({win(5, "game"), win(6, "term")}, front(5), kT0);
  w.tick({win(5, "game"), win(6, "term")}, front(5), kT0 + 10);
  w.tick({win(6, "term")}, front(6), kT0 + 20);  // the game's window closed
  const auto& closed = w.app("game");
  EXPECT_FALSE(closed.is_windowed);
  EXPECT_FALSE(closed.live);
  EXPECT_FALSE(closed.is_active);
  EXPECT_EQ(closed.run_time, 10U);
  EXPECT_EQ(closed.used_time, 10U);

  w.tick({win(5, "game")}, std::nullopt, kT0 + 30);  // no listed window of the term; no front
  EXPECT_FALSE(w.app("term").live);
  EXPECT_EQ(w.app("game").run_time, 20U);
  EXPECT_EQ(w.app("game").used_time, 10U);
  EXPECT_EQ(w.app("game").start_time, static_cast<std::int64_t>(kT0));
  EXPECT_FALSE(w.snapshot.foreground_app);

  w.tick({}, front(5), kT0 + 31);  // a failing lister counts as no windows
  for (const auto& [s, state] : w.snapshot.running_apps) {
    EXPECT_FALSE(state.live || state.is_windowed || state.is_active);
  }
  EXPECT_TRUE(w.snapshot.window_signatures.empty());
}

TEST(AppsWatcher, CountersStopAtTheLargestValue) {
  Watcher w;
  w.tick({win(5, "game")}, front(5), kT0);
  auto& game = w.snapshot.running_apps.at(sig("game"));
  game.run_time = std::numeric_limits<std::uint64_t>::max() - 1;
  game.session_used_time = std::numeric_limits<std::uint64_t>::max();
  w.tick({win(5, "game")}, front(5), kT0 + 5);
  EXPECT_EQ(game.run_time, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(game.session_used_time, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(game.used_time, 5U);
}

TEST(AppsWatcherThread, TicksUntilStoppedAndHoldsTheMutexOnlyToApply) {
  platform::fakes::FakeDesktopWindows desktop;
  desktop.set_windows({platform::DesktopWindow{1, 5, "game", "/usr/bin/game", "Level 1"}});
  std::mutex mutex;
  cs::AppsSnapshot snapshot;
  std::atomic<std::uint64_t> clock{kT0};
  AppsWatcherOptions options;
  options.period = std::chrono::milliseconds(1);
  options.unix_now = [&] { return clock.fetch_add(1); };
  std::jthread thread([&](std::stop_token stop) {
    run_apps_watcher(
        mutex, snapshot, desktop, [] { return front(5); }, stop, options);
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  bool counted = false;
  while (!counted && std::chrono::steady_clock::now() < deadline) {
    {
      std::lock_guard lock(mutex);
      const auto found = snapshot.running_apps.find(sig("game"));
      counted = found != snapshot.running_apps.end() && found->second.used_time >= 3;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_TRUE(counted);
  thread.request_stop();
  thread.join();
  std::lock_guard lock(mutex);
  EXPECT_EQ(snapshot.running_apps.at(sig("game")).app_title, "Level 1");
  EXPECT_EQ(snapshot.foreground_app, front(5));
}

TEST(AppsWatcherThread, AStopEndsTheWaitBetweenTicks) {
  platform::fakes::FakeDesktopWindows desktop;
  std::mutex mutex;
  cs::AppsSnapshot snapshot;
  AppsWatcherOptions options;
  options.period = std::chrono::hours(1);
  std::jthread thread([&](std::stop_token stop) { run_apps_watcher(mutex, snapshot, desktop, {}, stop, options); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (desktop.list_calls() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  const auto asked = std::chrono::steady_clock::now();
  thread.request_stop();
  thread.join();
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(5));
  EXPECT_EQ(desktop.list_calls(), 1);
}

}  // namespace
}  // namespace quorvanta::machine
