// Termination of real child processes: the /proc table and the pidfd
// signaller, with short waits. A guard around the signaller refuses (and
// records) any pid the test did not start, so a fault can never reach
// another process of the machine.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <mutex>
#include <thread>

#include "quorvanta/machine/termination.hpp"
#include "quorvanta/platform/processes.hpp"
#include "quorvanta/test_support/waits.hpp"
#include "scan_fixture.hpp"
#include "termination_fakes.hpp"

extern char** environ;  // NOLINT

namespace quorvanta::machine {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test_support::eventually;
using test_support::kLeastWait;

// A started program, reaped by a thread of its own as soon as it ends; the
// pid is never signalled by the test after it was reaped. One still running
// when the test lets go of it, whatever way the test ends, is killed and
// reaped then.
class Child {
 public:
  explicit Child(std::vector<std::string> argv) {
    std::vector<char*> args;
    for (auto& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    if (::posix_spawn(&pid_, args[0], nullptr, nullptr, args.data(), environ) != 0) pid_ = 0;
    if (pid_ > 0) reaper_ = std::thread([this] { reap(); });
  }
  ~Child() {
    {
      std::lock_guard lock(mutex_);
      if (pid_ > 0 && !reaped_) ::kill(pid_, SIGKILL);
    }
    if (reaper_.joinable()) reaper_.join();
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  std::uint32_t pid() const { return static_cast<std::uint32_t>(pid_); }
  // The signal that ended it, 0 for a normal exit; none while it runs.
  std::optional<int> ended_by(std::chrono::milliseconds within) {
    std::unique_lock lock(mutex_);
    if (!ended_.wait_for(lock, within, [this] { return reaped_; })) return std::nullopt;
    return signal_;
  }

 private:
  void reap() {
    siginfo_t info{};
    // Waits without reaping, so the pid stays ours until the lock is held.
    while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    std::lock_guard lock(mutex_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    signal_ = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    reaped_ = true;
    ended_.notify_all();
  }

  pid_t pid_ = 0;
  std::mutex mutex_;
  std::condition_variable ended_;
  bool reaped_ = false;
  int signal_ = 0;
  std::thread reaper_;
};

class GuardedSignaller final : public platform::ProcessSignaller {
 public:
  GuardedSignaller() : real_(platform::make_linux_process_signaller()) {}
  void allow(std::uint32_t pid) {
    std::lock_guard lock(mutex_);
    allowed_.insert(pid);
  }
  Expected<void, std::string> send(std::uint32_t pid, std::uint64_t start_ticks, int signal_number) override {
    {
      std::lock_guard lock(mutex_);
      sent_.emplace_back(pid, signal_number);
      if (!allowed_.contains(pid)) return unexpected(std::string("test guard: not started by the test"));
    }
    return real_->send(pid, start_ticks, signal_number);
  }
  std::vector<std::pair<std::uint32_t, int>> sent() const {
    std::lock_guard lock(mutex_);
    return sent_;
  }

 private:
  std::unique_ptr<platform::ProcessSignaller> real_;
  mutable std::mutex mutex_;
  std::set<std::uint32_t> allowed_;
  std::vector<std::pair<std::uint32_t, int>> sent_;
};

// The real table, seen from a stand-in for the client.
class TableAs final : public platform::ProcessTable {
 public:
  explicit TableAs(std::uint32_t own) : real_(platform::make_linux_process_table()), own_(own) {}
  std::vector<platform::ProcessEntry> list() override { return real_->list(); }
  std::optional<platform::ProcessEntry> find(std::uint32_t pid) override { return real_->find(pid); }
  std::uint32_t own_pid() override { return own_ != 0 ? own_ : real_->own_pid(); }
  std::uint64_t now_ticks() override { return real_->now_ticks(); }

 private:
  std::unique_ptr<platform::ProcessTable> real_;
  std::uint32_t own_;
};

std::string program(const char* name) {
  for (const char* dir : {"/usr/bin/", "/bin/"}) {
    if (fs::exists(std::string(dir) + name)) return std::string(dir) + name;
  }
  return name;
}

// Waits until the process runs `name` (posix_spawn may return before exec).
bool runs(std::uint32_t pid, const std::string& name) {
  auto table = platform::make_linux_process_table();
  return eventually([&] {
    const auto entry = table->find(pid);
    return entry && entry->name == name;
  });
}

// What the test's stand-ins run: they never end by themselves, however slow
// the machine, only when the test ends them.
constexpr const char* kForever = "infinity";

bool gone_from_proc(std::uint32_t pid) {
  return !fs::exists("/proc/" + std::to_string(pid) + "/stat");
}

constexpr TerminationTimings kShort{300ms, 300ms};

class RealTermination : public ::testing::Test {
 protected:
  AppTerminator terminator(std::uint32_t own = 0) {
    return AppTerminator(std::make_shared<TableAs>(own), signaller_, windows_, runner_.handle(), kShort);
  }
  std::shared_ptr<GuardedSignaller> signaller_ = std::make_shared<GuardedSignaller>();
  std::shared_ptr<testing::FakeDesktopWindows> windows_ = std::make_shared<testing::FakeDesktopWindows>();
  DelayedTaskRunner runner_{2};
};

TEST_F(RealTermination, ProcessEndingOnTermGetsNoKill) {
  Child child({program("sleep"), kForever});
  ASSERT_TRUE(runs(child.pid(), "sleep"));
  signaller_->allow(child.pid());
  const auto apps = terminator();
  apps.terminate_pid(child.pid());
  EXPECT_EQ(child.ended_by(kLeastWait), SIGTERM);
  ASSERT_TRUE(runner_.wait_idle(kLeastWait));
  EXPECT_EQ(signaller_->sent(), (std::vector<std::pair<std::uint32_t, int>>{{child.pid(), SIGTERM}}));
  EXPECT_TRUE(gone_from_proc(child.pid()));

  // The client itself, 0 and a pid nobody holds: nothing is signalled.
  apps.terminate_pid(static_cast<std::uint32_t>(::getpid()));
  apps.terminate_pid(0);
  apps.terminate_pid(child.pid());  // reaped: unknown now
  ASSERT_TRUE(runner_.wait_idle(kLeastWait));
  EXPECT_EQ(signaller_->sent().size(), 1U);
}

TEST_F(RealTermination, ProcessIgnoringTermIsKilledAfterTheWait) {
  Child child({program("sh"), "-c", "trap '' TERM; exec " + program("sleep") + " " + kForever});
  ASSERT_TRUE(runs(child.pid(), "sleep"));
  signaller_->allow(child.pid());
  const auto started = std::chrono::steady_clock::now();
  terminator().terminate_pid(child.pid());
  EXPECT_EQ(child.ended_by(kLeastWait), SIGKILL);
  EXPECT_GE(std::chrono::steady_clock::now() - started, kShort.survivor_wait);
  ASSERT_TRUE(runner_.wait_idle(kLeastWait));
  EXPECT_EQ(signaller_->sent(),
            (std::vector<std::pair<std::uint32_t, int>>{{child.pid(), SIGTERM}, {child.pid(), SIGKILL}}));
  EXPECT_TRUE(gone_from_proc(child.pid()));
}

TEST_F(RealTermination, SweepSparesAProtectedNameAndTheClientsAncestors) {
  // Removed however the test ends, once the programs started from it have ended.
  const ScanFixture folder;
  ASSERT_FALSE(folder.root.empty());
  const fs::path xvfb = folder.root / "Xvfb";
  fs::copy_file(program("sleep"), xvfb);
  fs::permissions(xvfb, fs::perms::owner_all);
  {
    // The stand-in client and, beside it, an application and a program named
    // like the X server: all children of this test.
    Child client({program("sleep"), kForever});
    Child app({program("sleep"), kForever});
    Child server({xvfb.string(), kForever});
    ASSERT_TRUE(runs(client.pid(), "sleep"));
    ASSERT_TRUE(runs(app.pid(), "sleep"));
    ASSERT_TRUE(runs(server.pid(), "Xvfb"));
    for (const auto pid : {client.pid(), app.pid(), server.pid()}) signaller_->allow(pid);
    windows_->set({testing::window(server.pid(), "Xvfb"), testing::window(app.pid(), "sleep")});

    const auto apps = terminator(client.pid());
    const auto ancestors = apps.ancestor_pids();
    EXPECT_TRUE(ancestors.contains(client.pid()));
    EXPECT_TRUE(ancestors.contains(static_cast<std::uint32_t>(::getpid())));
    EXPECT_TRUE(ancestors.contains(static_cast<std::uint32_t>(::getppid())));
    EXPECT_EQ(apps.terminate_target_pids(), (std::vector<std::uint32_t>{app.pid()}));

    apps.terminate_running_apps();
    EXPECT_EQ(app.ended_by(kLeastWait), SIGTERM);
    // Both sweeps and their checks are over.
    std::this_thread::sleep_for(kShort.sweep_gap + kShort.survivor_wait);
    ASSERT_TRUE(runner_.wait_idle(kLeastWait));
    EXPECT_EQ(server.ended_by(0ms), std::nullopt);
    EXPECT_EQ(client.ended_by(0ms), std::nullopt);
    EXPECT_EQ(signaller_->sent(), (std::vector<std::pair<std::uint32_t, int>>{{app.pid(), SIGTERM}}));
  }
}

}  // namespace
}  // namespace quorvanta::machine
