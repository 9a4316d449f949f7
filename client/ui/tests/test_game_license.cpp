// Lent games as real child processes (the stand-in game: exits at once, runs
// until killed, forks a child and exits, or starts the game detached and
// exits), over an engine that records what would go to the cafe server.
#include "quorvanta/ui/game_license/game_licenses.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include "fake_app.hpp"
#include "quorvanta/async/runtime.hpp"
#include "quorvanta/platform/fake_processes.hpp"
#include "quorvanta/platform/processes.hpp"
#include "quorvanta/types/client_server/command.hpp"
#include "quorvanta/types/codec.hpp"
#include "quorvanta/types/crypto/credentials.hpp"
#include "quorvanta/types/json/write.hpp"
#include "quorvanta/types/text_form.hpp"
#include "quorvanta/ui/commands/game_license_commands.hpp"
#include "temp_dir.hpp"

namespace quorvanta::ui::game_license {
namespace {

namespace cs = types::client_server;
namespace gl = types::game_license;
using namespace std::chrono_literals;

constexpr const char* kGame = QV_TEST_GAME_PATH;
constexpr const char* kProtocolPassword = "protocol-pw";
constexpr const char* kPassword = "S3cr3t \"pass\"";

// Waits for a condition that the code under test brings about on its own
// threads (and its sanitized child processes, slow to start and end on a
// loaded machine): a generous budget, spent only when the test fails.
bool eventually_true(const std::function<bool()>& condition) {
  const auto give_up = std::chrono::steady_clock::now() + 60s;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// What the engine would send, and the gate it answers.
class RecordingEngine final : public EngineHandle {
 public:
  asio::awaitable<std::optional<ClientDisplayMode>> display_mode() override { co_return std::nullopt; }
  asio::awaitable<FilePortAddress> file_port_address() override {
    co_return FilePortAddress{"127.0.0.1", 0, kProtocolPassword};
  }
  asio::awaitable<LaunchGate> launch_gate() override {
    std::lock_guard lock(mutex);
    co_return gate;
  }
  asio::awaitable<Expected<std::vector<std::uint8_t>, std::string>> exchange(cs::Command command) override {
    std::lock_guard lock(mutex);
    if (const auto* release = command.get_if<cs::commands::ReleaseGameLicense>()) releases.push_back(release->value);
    if (const auto* beat = command.get_if<cs::commands::GameLicenseHeartbeat>()) heartbeats.push_back(beat->value);
    if (command.get_if<cs::commands::RequestGameLicense>()) co_return reply;
    if (!link_up) co_return unexpected(std::string("connection not ready"));
    co_return std::vector<std::uint8_t>{};
  }
  std::vector<gl::GameLicenseReleaseData> released() {
    std::lock_guard lock(mutex);
    return releases;
  }
  std::size_t heartbeat_count(std::int64_t license_id) {
    std::lock_guard lock(mutex);
    return static_cast<std::size_t>(std::count_if(heartbeats.begin(), heartbeats.end(),
                                                  [&](const auto& beat) { return beat.license_id == license_id; }));
  }

  std::mutex mutex;
  LaunchGate gate{false, true, false};
  bool link_up = true;
  Expected<std::vector<std::uint8_t>, std::string> reply = std::vector<std::uint8_t>{};
  std::vector<gl::GameLicenseReleaseData> releases;
  std::vector<gl::GameLicenseHeartbeatData> heartbeats;
};

class RecordingEvents final : public engine::EventSink {
 public:
  Expected<void, std::string> emit(std::string_view event, std::string payload_json) override {
    std::lock_guard lock(mutex_);
    events_.emplace_back(std::string(event), std::move(payload_json));
    return {};
  }
  std::size_t count(std::string_view event, const std::string& payload) const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count_if(events_.begin(), events_.end(), [&](const auto& e) {
      return e.first == event && e.second == payload;
    }));
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> events_;
};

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

// Gone, or ended and waiting to be reaped.
bool process_gone(std::uint32_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return true;
  char buffer[512];
  const ssize_t n = ::read(fd, buffer, sizeof buffer);
  ::close(fd);
  if (n <= 0) return true;
  const std::string text(buffer, static_cast<std::size_t>(n));
  const auto close_paren = text.rfind(')');
  return close_paren != std::string::npos && close_paren + 2 < text.size() && text[close_paren + 2] == 'Z';
}

// A zombie of ours is still listed under /proc: reaped means no entry at all.
bool reaped(std::uint32_t pid) { return !std::filesystem::exists("/proc/" + std::to_string(pid)); }

class GameLicenseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Logout ends lent games by name too, machine-wide: each test process
    // runs its own copy of the game so that tests running side by side never
    // end each other's games.
    game_ = (dir_.path() / ("qvgame" + std::to_string(::getpid()))).string();
    std::filesystem::copy_file(kGame, game_);
    ::setenv("QV_TEST_GAME_ARGS", args_file().c_str(), 1);
    Services services;
    services.executor = runtime_.executor();
    services.blocking = runtime_.blocking_executor();
    services.processes = platform::make_linux_process_table();
    services.terminate_pid = [this](std::uint32_t pid) {
      {
        std::lock_guard lock(terminated_mutex_);
        terminated_.push_back(pid);
      }
      ::kill(static_cast<pid_t>(pid), SIGKILL);
    };
    services.timings.heartbeat_second = 2ms;
    licenses_ = GameLicenses::create(std::move(services));
  }
  void TearDown() override {
    runtime_.join();  // no task uses the fixture any more
    for (const pid_t pid : strays_) ::kill(pid, SIGKILL);
    for (const pid_t pid : strays_) ::waitpid(pid, nullptr, 0);
    ::unsetenv("QV_TEST_GAME_ARGS");
  }

  std::string args_file() const { return (dir_.path() / "args.txt").string(); }
  std::vector<std::string> game_args() const {
    std::ifstream in(args_file());
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  gl::GameLicenseGrantData grant(std::int64_t id, std::string launch_template, std::string username = "lender") {
    gl::GameLicenseGrantData g;
    g.license_id = id;
    g.provider_key = "steam";
    g.executable_path = game_;
    g.launch_args_template = std::move(launch_template);
    g.lease_token = "lease-" + std::to_string(id);
    const std::string plain = R"({"username":")" + username + R"(","password":"S3cr3t \"pass\""})";
    g.credentials_ciphertext = *types::crypto::encrypt_with_key(plain, kProtocolPassword);
    g.watch_process_name = game_name();
    g.heartbeat_interval_seconds = 5;
    return g;
  }

  template <class T>
  T run(asio::awaitable<T> task) {
    std::promise<T> done;
    auto future = done.get_future();
    asio::co_spawn(runtime_.executor(), std::move(task), [&done](std::exception_ptr error, T value) {
      if (error) {
        done.set_exception(error);
      } else {
        done.set_value(std::move(value));
      }
    });
    return future.get();
  }

  Expected<LaunchedLicense, std::string> launch(gl::GameLicenseGrantData g) {
    return run(licenses_->decode_and_launch(engine_, std::move(g), std::string()));
  }

  std::vector<gl::GameLicenseReleaseData> releases_of(std::int64_t id) {
    std::vector<gl::GameLicenseReleaseData> found;
    for (auto& r : engine_->released()) {
      if (r.license_id == id) found.push_back(r);
    }
    return found;
  }

  std::string game_name() const { return std::filesystem::path(game_).filename().string(); }
  void watch(const LaunchedLicense& launched) {
    licenses_->spawn_license_watcher(engine_, events_,
                                     WatchRequest{launched.license_id, launched.lease_token,
                                                  static_cast<std::int64_t>(launched.process_pid), game_name(),
                                                  launched.executable_path, 5});
  }

  std::vector<std::uint32_t> terminated() {
    std::lock_guard lock(terminated_mutex_);
    return terminated_;
  }

  // A watched name longer than the kernel keeps, unique to this test process.
  std::string lent_name() const { return "G" + std::to_string(::getpid()) + "-lent-game.exe"; }

  // A process of the test's own that takes `name` as its kernel name, under
  // `uid` when given; it runs until the test ends.
  pid_t start_named(const std::string& name, std::optional<uid_t> uid = std::nullopt) {
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
      // Raw system calls only: the sanitizers' wrappers of prctl and write
      // take locks that another thread may have held at the fork, and the
      // child would wait for them forever.
      if (uid && ::syscall(SYS_setresuid, *uid, *uid, *uid) != 0) ::_exit(1);
      ::syscall(SYS_prctl, PR_SET_NAME, name.c_str(), 0, 0, 0);
      const char byte = 1;
      (void)::syscall(SYS_write, ready[1], &byte, 1);
      for (;;) ::pause();
    }
    ::close(ready[1]);
    if (pid > 0) strays_.push_back(pid);
    pollfd ready_to_read{ready[0], POLLIN, 0};
    char byte = 0;
    const bool named = pid > 0 && ::poll(&ready_to_read, 1, 60'000) == 1 && ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    return named ? pid : -1;
  }

  // A lent game whose launcher starts the game detached and ends, watched by
  // its name; beside it, two processes of that name that are not the game:
  // one started before the launch, one of another user started after it.
  struct Detached {
    LaunchedLicense launched;
    pid_t game = -1;
    pid_t earlier = -1;
    pid_t other_user = -1;
  };
  Detached lend_detached(std::int64_t id) {
    Detached d;
    const std::string name = lent_name();
    const std::string pid_file = (dir_.path() / ("game-" + std::to_string(id) + ".pid")).string();
    // It may start in the launch's own clock tick: it is not the game all the same.
    d.earlier = start_named(name);
    auto g = grant(id, "detach " + name + " " + pid_file);
    g.watch_process_name = name;
    auto launched = launch(g);
    EXPECT_TRUE(launched) << launched.error();
    if (!launched) return d;
    d.launched = *launched;
    d.other_user = start_named(name, 65534);
    EXPECT_GT(d.earlier, 0);
    EXPECT_GT(d.other_user, 0);
    licenses_->spawn_license_watcher(engine_, events_,
                                     WatchRequest{id, g.lease_token, static_cast<std::int64_t>(launched->process_pid),
                                                  name, launched->executable_path, 5});
    // The launcher ends once the game runs under its name.
    EXPECT_TRUE(eventually_true([&] { return reaped(launched->process_pid); }));
    EXPECT_TRUE(eventually_true([&] { return std::filesystem::exists(pid_file); }));
    std::ifstream(pid_file) >> d.game;
    if (d.game > 0) strays_.push_back(d.game);
    return d;
  }

  testing::TempDir dir_;
  std::string game_;
  async::Runtime runtime_{async::RuntimeOptions{2, 4}};
  std::shared_ptr<RecordingEngine> engine_ = std::make_shared<RecordingEngine>();
  std::shared_ptr<RecordingEvents> events_ = std::make_shared<RecordingEvents>();
  std::shared_ptr<GameLicenses> licenses_;
  std::mutex terminated_mutex_;
  std::vector<std::uint32_t> terminated_;
  std::vector<pid_t> strays_;
};

TEST_F(GameLicenseTest, LaunchPutsTheAccountIntoTheArgumentsAndReapsTheGame) {
  const auto launched = launch(grant(7, "exit --user={USERNAME} {PASSWORD} \"{EXECUTABLE}\"", "{PASSWORD} x"));
  ASSERT_TRUE(launched) << launched.error();
  EXPECT_EQ(launched->username, "{PASSWORD} x");
  EXPECT_EQ(launched->executable_path, game_);
  ASSERT_TRUE(eventually_true([&] { return game_args().size() == 4; }));
  EXPECT_EQ(game_args(), (std::vector<std::string>{"exit", "--user={PASSWORD} x", "S3cr3t pass", game_}));
  // Exited at once, and reaped by us: no zombie left.
  EXPECT_TRUE(eventually_true([&] { return reaped(launched->process_pid); }));
  // The page's answer names the account, never its password.
  const std::string answer = commands::license_response_json(LicenseOutcome{*launched, std::nullopt});
  EXPECT_EQ(answer.find("S3cr3t"), std::string::npos);
  EXPECT_EQ(answer.rfind(R"({"kind":"launched","license_id":7,"lease_token":"lease-7",)", 0), 0U) << answer;
}

TEST_F(GameLicenseTest, FailedStartsReleaseTheLeaseAsSpawnFailed) {
  struct Case {
    std::string executable;
    std::string failure_prefix;
  };
  const std::vector<Case> cases = {
      {"   ", "executable_missing"},
      {"C:\\games\\start.bat", "unsupported_launcher_on_platform"},
      {(dir_.path() / "missing-game").string(), "spawn: "},
      {(dir_.path() / "missing.sh").string(), ""},  // /bin/sh starts, and fails on its own later
  };
  std::int64_t id = 100;
  for (const auto& c : cases) {
    auto g = grant(++id, "run {USERNAME}");
    g.executable_path = c.executable;
    const auto launched = launch(g);
    if (c.failure_prefix.empty()) {
      ASSERT_TRUE(launched) << launched.error();
      EXPECT_TRUE(releases_of(id).empty());
      continue;
    }
    ASSERT_FALSE(launched) << c.executable;
    EXPECT_EQ(launched.error().rfind(c.failure_prefix, 0), 0U) << launched.error();
    const auto released = releases_of(id);
    ASSERT_EQ(released.size(), 1U) << c.executable;
    EXPECT_EQ(released[0].reason, "spawn_failed");
    EXPECT_FALSE(released[0].session_still_active);
    EXPECT_EQ(released[0].lease_token, "lease-" + std::to_string(id));
  }
}

TEST_F(GameLicenseTest, CredentialFailuresStartNothingAndReleaseNothing) {
  auto undecryptable = grant(11, "run");
  undecryptable.credentials_ciphertext = "AAAA";
  auto malformed = grant(12, "run");
  malformed.credentials_ciphertext = *types::crypto::encrypt_with_key(R"({"username":"a"})", kProtocolPassword);
  EXPECT_EQ(launch(undecryptable).error(), "decrypt_credentials_failed");
  EXPECT_EQ(launch(malformed).error(), "parse_credentials_malformed");
  EXPECT_TRUE(engine_->released().empty());
  EXPECT_FALSE(std::filesystem::exists(args_file()));
}

TEST_F(GameLicenseTest, LockedScreenStartsNothing) {
  engine_->gate = LaunchGate{true, false, false};
  const auto launched = launch(grant(21, "run {USERNAME}"));
  ASSERT_FALSE(launched);
  EXPECT_EQ(launched.error(), kLaunchRefusedLocked);
  const auto released = releases_of(21);
  ASSERT_EQ(released.size(), 1U);
  EXPECT_EQ(released[0].reason, "spawn_failed");
  // A request is not even sent.
  const gl::GameLicenseRequestData request{"steam", {}, game_, "Game", false};
  const auto requested = run(licenses_->request(engine_, request));
  EXPECT_EQ(requested.error(), kLaunchRefusedLocked);
  // A staff login opens the gate of an unlocked screen only.
  engine_->gate = LaunchGate{true, false, true};
  EXPECT_FALSE(launch(grant(22, "run")));
  EXPECT_FALSE(std::filesystem::exists(args_file()));
}

TEST_F(GameLicenseTest, RequestAnswersAndFailures) {
  struct Case {
    const char* name;
    Expected<std::vector<std::uint8_t>, std::string> reply;
    std::string failure;
  };
  gl::GameLicenseDenialData denial{"steam", "no_free_account", "Alle Konten belegt", true, "/usr/bin/steam"};
  cs::Command denied = cs::commands::GameLicenseDenied{denial};
  cs::Command other = cs::commands::ReleaseGameLicense{gl::GameLicenseReleaseData{}};
  const std::vector<Case> cases = {
      {"link", unexpected(std::string("client_response_timeout")), "client_response_timeout"},
      {"empty", std::vector<std::uint8_t>{}, "empty_response"},
      {"garbage", std::vector<std::uint8_t>{0xff, 0xff, 0xff}, "decode grant/denial: "},
      {"other", types::encode_to_bytes(other), "unexpected_response"},
      {"denied", types::encode_to_bytes(denied), ""},
  };
  for (const auto& c : cases) {
    engine_->reply = c.reply;
    const gl::GameLicenseRequestData request{"steam", {}, game_, "Game", false};
    const auto outcome = run(licenses_->request(engine_, request));
    if (c.failure.empty()) {
      ASSERT_TRUE(outcome && outcome->denied) << c.name;
      EXPECT_EQ(commands::license_response_json(*outcome),
                R"({"kind":"denied","provider_key":"steam","reason_code":"no_free_account",)"
                R"("localized_message":"Alle Konten belegt","allow_user_login_fallback":true,)"
                R"("fallback_executable_path":"/usr/bin/steam"})");
    } else {
      ASSERT_FALSE(outcome) << c.name;
      EXPECT_EQ(outcome.error().rfind(c.failure, 0), 0U) << outcome.error();
    }
  }
  EXPECT_TRUE(engine_->released().empty());
  EXPECT_FALSE(std::filesystem::exists(args_file()));
}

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
  strays_.push_back(unrelated);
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

// Logout ends the detached game by its name, and nothing else of that name.
TEST_F(GameLicenseTest, LogoutEndsTheDetachedGameAndNoOtherProcessOfItsName) {
  const Detached lent = lend_detached(92);
  ASSERT_GT(lent.game, 0);
  ASSERT_TRUE(eventually_true([&] { return engine_->heartbeat_count(92) >= 1; }));
  licenses_->terminate_on_logout(engine_, events_, true);
  ASSERT_TRUE(eventually_true([&] { return releases_of(92).size() == 1; }));
  EXPECT_EQ(releases_of(92)[0].reason, "logout");
  EXPECT_TRUE(eventually_true([&] { return process_gone(static_cast<std::uint32_t>(lent.game)); }));
  const auto ended = terminated();
  EXPECT_NE(std::find(ended.begin(), ended.end(), static_cast<std::uint32_t>(lent.game)), ended.end());
  EXPECT_EQ(std::find(ended.begin(), ended.end(), static_cast<std::uint32_t>(lent.earlier)), ended.end());
  EXPECT_EQ(std::find(ended.begin(), ended.end(), static_cast<std::uint32_t>(lent.other_user)), ended.end());
  EXPECT_FALSE(process_gone(static_cast<std::uint32_t>(lent.earlier)));
  EXPECT_FALSE(process_gone(static_cast<std::uint32_t>(lent.other_user)));
}

TEST_F(GameLicenseTest, LogoutEndsEveryLentGameRevokedOnesToo) {
  const auto first = launch(grant(51, "run"));
  const auto revoked = launch(grant(52, "run"));
  ASSERT_TRUE(first && revoked);
  watch(*first);
  watch(*revoked);
  // The server took 52 back: its heartbeats stop, the game stays lent.
  licenses_->stop_watcher(52);
  EXPECT_EQ(licenses_->watched(), (std::vector<std::int64_t>{51}));
  EXPECT_EQ(licenses_->lent(), (std::vector<std::int64_t>{51, 52}));

  licenses_->terminate_on_logout(engine_, events_, true);
  EXPECT_TRUE(licenses_->lent().empty());
  for (const auto* launched : {&*first, &*revoked}) {
    EXPECT_TRUE(eventually_true([&] { return process_gone(launched->process_pid); })) << launched->license_id;
    EXPECT_TRUE(eventually_true([&] {
      return events_->count(kProcessDiedEvent, std::to_string(launched->license_id)) == 1;
    }));
  }
  ASSERT_TRUE(eventually_true([&] { return releases_of(51).size() == 1; }));
  EXPECT_EQ(releases_of(51)[0].reason, "logout");
  EXPECT_TRUE(releases_of(51)[0].session_still_active);
  // The revoked lease is no longer ours to release.
  EXPECT_TRUE(releases_of(52).empty());
  // A second logout has nothing left to do.
  licenses_->terminate_on_logout(engine_, events_, false);
  EXPECT_EQ(events_->count(kProcessDiedEvent, "51"), 1U);
}

TEST_F(GameLicenseTest, LogoutNeverEndsTheClientProtectedOrForeignProcesses) {
  // A lent game recorded under the client's own pid and protected names, and
  // one under the pid of a process the service never started.
  const pid_t foreign = ::fork();
  if (foreign == 0) {
    ::execl(game_.c_str(), game_.c_str(), "run", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  strays_.push_back(foreign);
  licenses_->spawn_license_watcher(engine_, events_,
                                   WatchRequest{61, "lease-61", static_cast<std::int64_t>(::getpid()),
                                                "explorer.exe", "/opt/quorvanta/quorvanta-client", 5});
  licenses_->stop_watcher(61);
  licenses_->spawn_license_watcher(engine_, events_, WatchRequest{62, "lease-62", foreign, "", "", 5});
  licenses_->terminate_on_logout(engine_, events_, false);
  ASSERT_TRUE(eventually_true([&] { return events_->count(kProcessDiedEvent, "61") == 1; }));
  ASSERT_TRUE(eventually_true([&] { return releases_of(62).size() == 1; }));
  EXPECT_TRUE(terminated().empty());
  EXPECT_FALSE(process_gone(static_cast<std::uint32_t>(foreign)));
  EXPECT_TRUE(releases_of(61).empty());
}

TEST_F(GameLicenseTest, ServerGrantStartsAndWatchesUnlessLocked) {
  const std::string allowed = types::to_json_text(grant(71, "run --user={USERNAME}"));
  licenses_->launch_server_grant(engine_, events_, allowed);
  ASSERT_TRUE(eventually_true([&] { return licenses_->watched() == std::vector<std::int64_t>{71}; }));
  ASSERT_TRUE(eventually_true([&] { return game_args().size() == 2; }));
  EXPECT_EQ(game_args()[1], "--user=lender");
  ASSERT_TRUE(eventually_true([&] { return engine_->heartbeat_count(71) >= 1; }));
  licenses_->terminate_on_logout(engine_, events_, false);
  ASSERT_TRUE(eventually_true([&] { return releases_of(71).size() == 1; }));
  std::filesystem::remove(args_file());

  testing::LogCapture logs;
  engine_->gate = LaunchGate{true, false, false};
  licenses_->launch_server_grant(engine_, events_, types::to_json_text(grant(72, "run {PASSWORD}")));
  ASSERT_TRUE(eventually_true([&] { return releases_of(72).size() == 1; }));
  EXPECT_EQ(releases_of(72)[0].reason, "spawn_failed");
  licenses_->launch_server_grant(engine_, events_, R"({"license_id":73})");
  ASSERT_TRUE(eventually_true([&] {
    for (const auto& line : logs.sink->lines()) {
      if (line.message.find("server grant parse failed") != std::string::npos) return true;
    }
    return false;
  }));
  EXPECT_TRUE(licenses_->watched().empty());
  EXPECT_FALSE(std::filesystem::exists(args_file()));
  EXPECT_TRUE(releases_of(73).empty());
}

TEST_F(GameLicenseTest, ThePasswordStaysOutOfLogsAndTextForms) {
  testing::LogCapture logs;
  engine_->link_up = false;  // heartbeats fail and are logged
  const auto launched = launch(grant(81, "run {PASSWORD}"));
  ASSERT_TRUE(launched);
  watch(*launched);
  ASSERT_TRUE(eventually_true([&] { return engine_->heartbeat_count(81) >= 2; }));
  auto failing = grant(82, "run {PASSWORD}");
  failing.executable_path = (dir_.path() / "missing-game").string();
  EXPECT_FALSE(launch(failing));
  licenses_->terminate_on_logout(engine_, events_, false);
  ASSERT_TRUE(eventually_true([&] { return events_->count(kProcessDiedEvent, "81") == 1; }));
  ASSERT_FALSE(logs.sink->lines().empty());
  for (const auto& line : logs.sink->lines()) {
    EXPECT_EQ(line.message.find("S3cr3t"), std::string::npos) << line.message;
    EXPECT_EQ(line.message.find("lease-81"), std::string::npos) << line.message;
  }
  const std::string text = types::to_text_form(grant(83, "{PASSWORD}"));
  EXPECT_EQ(text.find("S3cr3t"), std::string::npos);
  EXPECT_EQ(text.find("lease-83"), std::string::npos);
}

}  // namespace
}  // namespace quorvanta::ui::game_license
