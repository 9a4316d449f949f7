// Watching lent games: heartbeats while the game or what it handed over to
// runs, one release when it has ended.
#include <asio/io_context.hpp>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "game_license_fixture.hpp"
#include "quorvanta/platform/fake_processes.hpp"
#include "quorvanta/types/json/write.hpp"

namespace quorvanta::ui::game_license {
namespace {

// Starts nothing: each start runs the test's step (which writes the process
// table) and answers the process id it gives.
class ScriptedStarter final : public GameStarter {
 public:
  explicit ScriptedStarter(std::function<std::uint32_t()> start) : start_(std::move(start)) {}
  Expected<std::uint32_t, std::string> start_program(const std::vector<std::string>&, const std::string&) override {
    return start_();
  }
  Expected<std::uint32_t, std::string> open_bundle(const std::string&, const std::vector<std::string>&) override {
    return start_();
  }

 private:
  std::function<std::uint32_t()> start_;
};

TEST_F(GameLicenseTest, DeathReleasesOnceWithOneEvent) {
  // A game that ends at once, and one that is killed while watched.
  const auto quick = launch(grant(31, "exit"));
  ASSERT_TRUE(quick);
  watch(*quick);
  const auto killed = launch(grant(32, "run"));
  ASSERT_TRUE(killed);
  watch(*killed);
  ASSERT_TRUE(eventually_true([&] { return engine_->heartbeat_count(32) >= 2; }));
  ::kill(static_cast<pid_t>(killed->process_pid), SIGKILL);

  for (const std::int64_t id : {31, 32}) {
    ASSERT_TRUE(eventually_true([&] { return events_->count(kProcessDiedEvent, std::to_string(id)) == 1; })) << id;
    const auto released = releases_of(id);
    ASSERT_EQ(released.size(), 1U) << id;
    EXPECT_EQ(released[0].reason, "process_died");
    EXPECT_TRUE(released[0].session_still_active);
  }
  EXPECT_TRUE(licenses_->watched().empty());
  EXPECT_TRUE(licenses_->lent().empty());
  EXPECT_TRUE(eventually_true([&] { return reaped(killed->process_pid); }));
  // Nothing more arrives later: a further heartbeat period changes nothing.
  const std::size_t beats = engine_->heartbeat_count(32);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(engine_->heartbeat_count(32), beats);
  EXPECT_EQ(events_->count(kProcessDiedEvent, "32"), 1U);
  EXPECT_EQ(releases_of(32).size(), 1U);
}

TEST_F(GameLicenseTest, AliveByItsOwnProcessesNotBySameNamedOnes) {
  // An unrelated process with the game's name, started outside the service.
  const pid_t unrelated = ::fork();
  if (unrelated == 0) {
    ::execl(game_.c_str(), game_.c_str(), "run", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // A game whose process forks and ends: the fork keeps it alive.
  const auto forked = launch(grant(41, "fork"));
  ASSERT_TRUE(forked);
  watch(*forked);
  // The fork runs (under the game's name) before the next launch, so it
  // cannot stand for the next game either.
  ASSERT_TRUE(eventually_true([&] { return reaped(forked->process_pid); }));
  const auto alone = launch(grant(42, "run"));
  ASSERT_TRUE(alone);
  watch(*alone);
  const std::size_t beats = engine_->heartbeat_count(41);
  ASSERT_TRUE(eventually_true([&] { return engine_->heartbeat_count(41) > beats + 2; }));
  EXPECT_TRUE(releases_of(41).empty());

  ::kill(static_cast<pid_t>(alone->process_pid), SIGKILL);
  ASSERT_TRUE(eventually_true([&] { return releases_of(42).size() == 1; }));
  EXPECT_EQ(releases_of(42)[0].reason, "process_died");
  EXPECT_FALSE(process_gone(static_cast<std::uint32_t>(unrelated)));
  licenses_->terminate_on_logout(engine_, events_, false);  // ends the fork of game 41
  ASSERT_TRUE(eventually_true([&] { return releases_of(41).size() == 1; }));
}

// Start times count in clock ticks of 10 ms: a process of the launch's own
// tick may have started just before the launch. One that bears the watched
// name is the game's only when it started after the launch began, for the
// watcher and for logout alike; so for a watcher of a process this service
// did not start, from the tick after the watcher's start.
TEST_F(GameLicenseTest, ASameNamedProcessOfTheLaunchTickIsTheGameOnlyWhenStartedAfterTheLaunch) {
  static constexpr std::uint32_t kOwn = 100;
  static constexpr std::uint32_t kLauncher = 200;
  static constexpr std::uint32_t kNamed = 300;
  static constexpr std::uint32_t kUser = 1000;
  static constexpr std::uint64_t kTick = 500;  // the launch's, and the watcher's
  const std::string name = "Lent.exe";
  struct Case {
    const char* name;
    bool launched_here;  // else a watcher for a process the service did not start
    bool named_before;   // the named process already runs when the launch (or watcher) begins
    std::uint64_t named_start;
    bool the_game;
  };
  const std::vector<Case> cases = {
      {"ran before, an earlier tick", true, true, kTick - 1, false},
      {"ran before, the launch's tick", true, true, kTick, false},
      {"started after, the launch's tick", true, false, kTick, true},
      {"started after, a later tick", true, false, kTick + 1, true},
      {"not ours: the watcher's tick", false, true, kTick, false},
      {"not ours: a later tick", false, true, kTick + 1, true},
  };
  auto process = [](std::uint32_t pid, std::string process_name, std::uint64_t start) {
    platform::ProcessEntry entry;
    entry.pid = pid;
    entry.name = process_name;
    entry.comm = process_name;
    entry.start_ticks = start;
    entry.uid = kUser;
    entry.session_id = pid;
    return entry;
  };
  struct Ended {
    std::mutex mutex;
    std::vector<std::uint32_t> pids;
  };
  std::int64_t id = 1000;
  for (const auto& c : cases) {
    // Once watched, and once ended by logout with its launcher still running.
    for (const bool by_logout : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (by_logout ? ", logout" : ", watcher"));
      ++id;
      auto table = std::make_shared<platform::fakes::FakeProcessTable>(kOwn);
      table->set_now_ticks(kTick);
      table->put(process(kOwn, "client", 1));
      if (c.named_before) table->put(process(kNamed, name, c.named_start));
      const auto ended = std::make_shared<Ended>();
      Services services;
      services.executor = runtime_.executor();
      services.blocking = runtime_.blocking_executor();
      services.processes = table;
      services.starter = std::make_shared<ScriptedStarter>([table, c, &name, &process] {
        // The launcher hands the game to a process of the watched name.
        if (!c.named_before) table->put(process(kNamed, name, c.named_start));
        table->put(process(kLauncher, "launcher", kTick));
        return kLauncher;
      });
      services.terminate_pid = [table, ended](std::uint32_t pid) {
        std::lock_guard lock(ended->mutex);
        ended->pids.push_back(pid);
        table->remove(pid);
      };
      services.timings.heartbeat_second = 2ms;
      const auto licenses = GameLicenses::create(std::move(services));
      auto g = grant(id, "run");
      g.watch_process_name = name;
      if (c.launched_here) {
        const auto launched = run(licenses->decode_and_launch(engine_, g, std::string()));
        ASSERT_TRUE(launched) << launched.error();
      } else {
        table->put(process(kLauncher, "launcher", kTick - 10));
      }
      if (!by_logout) table->remove(kLauncher);  // the launcher ends: only the name is left
      licenses->spawn_license_watcher(engine_, events_, WatchRequest{id, g.lease_token, kLauncher, name, game_, 5});
      if (by_logout) {
        licenses->terminate_on_logout(engine_, events_, true);
        ASSERT_TRUE(eventually_true([&] { return releases_of(id).size() == 1; }));
        std::lock_guard lock(ended->mutex);
        EXPECT_EQ(std::count(ended->pids.begin(), ended->pids.end(), kNamed), c.the_game ? 1 : 0);
      } else {
        ASSERT_TRUE(eventually_true([&] { return !releases_of(id).empty() || engine_->heartbeat_count(id) > 0; }));
        EXPECT_EQ(engine_->heartbeat_count(id) > 0, c.the_game);
        EXPECT_EQ(releases_of(id).empty(), c.the_game);
        licenses->stop_watcher(id);
      }
    }
  }
}

// The launcher starts the game detached and ends: the game, found by its cut
// kernel name, keeps the lease until it ends; the same name on a process of
// another user, or on one started before the launch, keeps nothing alive.
TEST_F(GameLicenseTest, ALauncherThatStartsTheGameDetachedKeepsTheLeaseWhileTheGameRuns) {
  const Detached lent = lend_detached(91);
  ASSERT_GT(lent.game, 0);
  const std::size_t beats = engine_->heartbeat_count(91);
  ASSERT_TRUE(eventually_true([&] { return engine_->heartbeat_count(91) > beats + 3; }));
  EXPECT_TRUE(releases_of(91).empty());

  ::kill(lent.game, SIGKILL);
  ASSERT_TRUE(eventually_true([&] { return events_->count(kProcessDiedEvent, "91") == 1; }));
  const auto released = releases_of(91);
  ASSERT_EQ(released.size(), 1U);
  EXPECT_EQ(released[0].reason, "process_died");
  EXPECT_TRUE(licenses_->lent().empty());
  EXPECT_FALSE(process_gone(static_cast<std::uint32_t>(lent.earlier)));
  EXPECT_FALSE(process_gone(static_cast<std::uint32_t>(lent.other_user)));
}

// Whatever started a task (a command, the logout event) may let go of the
// service before the task first runs: the task still runs to its end.
TEST_F(GameLicenseTest, TasksRunToTheirEndAfterTheLastOtherHolderLetsGo) {
  struct Case {
    const char* name;
    std::int64_t id;
    std::function<void(GameLicenses&)> start;
    const char* reason;
  };
  auto missing = grant(203, "run");
  missing.executable_path = (dir_.path() / "missing-game").string();
  // Process 4242 has ended: the fake process table lists nothing.
  const std::vector<Case> cases = {
      {"watcher", 201,
       [&](GameLicenses& licenses) {
         licenses.spawn_license_watcher(engine_, events_, WatchRequest{201, "lease-201", 4242, "", "", 5});
       },
       "process_died"},
      {"logout", 202,
       [&](GameLicenses& licenses) {
         licenses.spawn_license_watcher(engine_, events_, WatchRequest{202, "lease-202", 4242, "", "", 5});
         licenses.terminate_on_logout(engine_, events_, true);
       },
       "logout"},
      {"server grant", 203,
       [&](GameLicenses& licenses) { licenses.launch_server_grant(engine_, events_, types::to_json_text(missing)); },
       "spawn_failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    asio::io_context tasks;  // runs nothing until the service has been let go of
    Services services;
    services.executor = tasks.get_executor();
    services.blocking = tasks.get_executor();
    services.processes = std::make_shared<platform::fakes::FakeProcessTable>();
    auto licenses = GameLicenses::create(std::move(services));
    c.start(*licenses);
    licenses.reset();
    tasks.run();  // returns once every task has ended
    const auto released = releases_of(c.id);
    ASSERT_EQ(released.size(), 1U);
    EXPECT_EQ(released[0].reason, c.reason);
  }
}

}  // namespace
}  // namespace quorvanta::ui::game_license
