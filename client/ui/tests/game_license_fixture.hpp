// The lent-game tests' fixture: games run as real child processes of the
// test (the stand-in game exits at once, runs until killed, forks a child and
// exits, or starts the game detached and exits), over an engine that records
// what would go to the cafe server. Every process a test starts, however far
// down, ends with the test.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fake_app.hpp"
#include "quorvanta/async/runtime.hpp"
#include "quorvanta/platform/processes.hpp"
#include "quorvanta/test_support/descendants.hpp"
#include "quorvanta/types/client_server/command.hpp"
#include "quorvanta/types/crypto/credentials.hpp"
#include "quorvanta/ui/game_license/game_licenses.hpp"
#include "temp_dir.hpp"

namespace quorvanta::ui::game_license {

namespace cs = types::client_server;
namespace gl = types::game_license;
using namespace std::chrono_literals;

inline constexpr const char* kGame = QV_TEST_GAME_PATH;
inline constexpr const char* kProtocolPassword = "protocol-pw";

// Waits for a condition that the code under test brings about on its own
// threads (and its sanitized child processes, slow to start and end on a
// loaded machine): a generous budget, spent only when the test fails.
inline bool eventually_true(const std::function<bool()>& condition) {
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
    return static_cast<std::size_t>(std::count_if(
        events_.begin(), events_.end(), [&](const auto& e) { return e.first == event && e.second == payload; }));
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> events_;
};

// Gone, or ended and waiting to be reaped.
inline bool process_gone(std::uint32_t pid) {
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
inline bool reaped(std::uint32_t pid) {
  return !std::filesystem::exists("/proc/" + std::to_string(pid));
}

class GameLicenseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // What the games fork and leave, and detached games, come to this
    // process rather than to init, so TearDown can end them.
    ASSERT_TRUE(descendants_.adopting());
    // Logout ends lent games by name too, machine-wide: each test process
    // runs its own copy of the game so that tests running side by side never
    // end each other's games.
    game_ = (dir_.path() / ("qvgame" + std::to_string(::getpid()))).string();
    std::filesystem::copy_file(kGame, game_);
    ::setenv("QV_TEST_GAME_ARGS", args_file().c_str(), 1);
    // Should this process die before TearDown, its games end with it.
    ::setenv("QV_TEST_GAME_OWNER", std::to_string(::getpid()).c_str(), 1);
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
  // Also after a failed assertion: every process the test started, however
  // far down, ends here.
  void TearDown() override {
    runtime_.join();  // no task uses the fixture any more, nor reaps a game
    // A watcher left waiting (a test that failed before its game ended) is
    // woken, to be destroyed with the runtime rather than kept by its stop
    // signal.
    if (licenses_) {
      for (const std::int64_t id : licenses_->watched()) licenses_->stop_watcher(id);
    }
    descendants_.end_all();
    ::unsetenv("QV_TEST_GAME_ARGS");
    ::unsetenv("QV_TEST_GAME_OWNER");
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
    licenses_->spawn_license_watcher(
        engine_, events_,
        WatchRequest{launched.license_id, launched.lease_token, static_cast<std::int64_t>(launched.process_pid),
                     game_name(), launched.executable_path, 5});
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
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
      // Raw system calls only: the sanitizers' wrappers of prctl and write
      // take locks that another thread may have held at the fork, and the
      // child would wait for them forever.
      if (uid && ::syscall(SYS_setresuid, *uid, *uid, *uid) != 0) ::_exit(1);
      // It dies with the test process, however that ends (set after the
      // user change, which clears it).
      ::syscall(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
      if (::syscall(SYS_getppid) != parent) ::_exit(1);
      ::syscall(SYS_prctl, PR_SET_NAME, name.c_str(), 0, 0, 0);
      const char byte = 1;
      (void)::syscall(SYS_write, ready[1], &byte, 1);
      for (;;) ::pause();
    }
    ::close(ready[1]);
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
    return d;
  }

  // A watched game, what a game forked and left running, a detached game, and
  // same-named processes of the test's own.
  void start_every_kind() {
    const auto forked = launch(grant(1, "fork"));
    ASSERT_TRUE(forked);
    ASSERT_TRUE(eventually_true([&] { return reaped(forked->process_pid); }));  // its fork runs on
    const auto running = launch(grant(2, "run"));
    ASSERT_TRUE(running);
    watch(*running);
    ASSERT_GT(lend_detached(3).game, 0);
  }

  test_support::Descendants descendants_;  // first made, last gone
  testing::TempDir dir_;
  std::string game_;
  async::Runtime runtime_{async::RuntimeOptions{2, 4}};
  std::shared_ptr<RecordingEngine> engine_ = std::make_shared<RecordingEngine>();
  std::shared_ptr<RecordingEvents> events_ = std::make_shared<RecordingEvents>();
  std::shared_ptr<GameLicenses> licenses_;
  std::mutex terminated_mutex_;
  std::vector<std::uint32_t> terminated_;
};

}  // namespace quorvanta::ui::game_license
