/*
 * Tests the app terminator: the name and pid rules that decide which processes may be signalled,
 * the terminate, sweep, active-window and hard-kill paths, the ancestor walk, and the delayed task
 * runner. Fakes stand in for the process table, for a signaller that records what it sends, and
 * for the desktop windows. A manual scheduler takes the place of real timing, so every signal and
 * every scheduled delay can be compared exactly. Termination runs as scheduled tasks: SIGTERM
 * first, then a check two seconds later that sends SIGKILL only if the same process survived. A
 * recording log sink captures warnings so their text can be checked.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <mutex>
#include <thread>

#include "quorvanta/logging/log.hpp"
#include "quorvanta/machine/termination.hpp"
#include "quorvanta/platform/fake_processes.hpp"
#include "termination_fakes.hpp"

namespace quorvanta::machine {
namespace {

using namespace std::chrono_literals;
using platform::ProcessEntry;
using platform::fakes::FakeProcessSignaller;
using platform::fakes::FakeProcessTable;
using testing::FakeDesktopWindows;
using testing::ManualScheduler;
using testing::window;
using Sent = FakeProcessSignaller::Sent;

TEST(ProtectedProcName, ProductAndDesktopNames) {
  struct Case {
    const char* name;
    bool is_protected;
  };
  // Names are compared without regard to case after a trailing '.exe' or '.EXE' is dropped. The
  // product's own names and desktop, session and system service names are protected, including
  // forms cut to the kernel's 15-byte command name.
  const Case cases[] = {
      {"Quorvanta-Server.exe", true},
      {"QUORVANTA WATCHDOG", true},
      {"quorvanta", true},
      {"quorvanta-client.EXE", true},
      {"quorvanta.Exe", false},   // only ".exe" and ".EXE" are removed
      {" quorvanta", false},      // no trimming
      {"quorvanta-watch", true},  // the kernel's 15 bytes of "quorvanta-watchdog"
      {"quorvanta-watchers", false},
      {"Xorg", true},
      {"Xvfb", true},
      {"Xwayland", true},
      {"gnome-shell", true},
      {"kwin_x11", true},
      {"plasmashell", true},
      {"xfce4-session", true},
      {"gdm3", true},
      {"dbus-daemon", true},
      {"systemd", true},
      {"systemd-logind", true},
      {"xdg-desktop-portal-gtk", true},
      {"xdg-desktop-por", true},  // cut by the kernel
      {"gnome-keyring-daemon", true},
      {"gnome-keyring-d", true},
      {"pipewire-pulse", true},
      {"wireplumber", true},
      {"sshd", true},
      {"agetty", true},
      {"steam", false},
      {"svchost.exe", false},  // the deny list is separate
      {"Xorgame", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_protected_proc_name(c.name), c.is_protected) << c.name;
}

TEST(TerminateCandidateAllowed, OwnAncestorsProtectedAndDenied) {
  // The own pid is 1000, and its ancestors are 1000, 900 and 1.
  const std::set<std::uint32_t> ancestors = {1000, 900, 1};
  struct Case {
    std::uint32_t pid;
    const char* name;
    bool allowed;
  };
  // Pid 0, the own pid and the ancestors are refused for any name. Deny-listed names such as
  // EXPLORER are refused regardless of case. Variants such as 'svchost.Exe' and 'explorer2' are
  // allowed, and so is 'quorvanta.Exe', whose suffix is not removed.
  const Case cases[] = {
      {0, "game", false},
      {1000, "game", false},
      {900, "game", false},
      {1, "game", false},
      {1100, "game", true},
      {1100, "svchost.exe", false},
      {1100, "EXPLORER", false},
      {1100, "Registry", false},
      {1100, "System Idle Process", false},
      {1100, "msedgewebview2.exe", false},
      {1100, "Xorg", false},
      {1100, "wayland", false},
      {1100, "quorvanta", false},
      {1100, "quorvanta.Exe", true},
      {1100, "svchost.Exe", true},
      {1100, "explorer2", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(terminate_candidate_allowed(c.pid, 1000, ancestors, c.name), c.allowed) << c.pid << " " << c.name;
  }
}

TEST(ExeFileStem, LastComponentWithoutItsLastExtension) {
  struct Case {
    const char* path;
    const char* stem;
  };
  // The stem is the part after the last '/' or '\' and before the last dot, unless that dot starts
  // the component, as in '.profile'. A trailing separator gives an empty stem.
  const Case cases[] = {
      {"C:\\Games\\foo.bar.exe", "foo.bar"},
      {"/Applications/Foo.app/Contents/MacOS/Foo", "Foo"},
      {".profile", ".profile"},
      {"/home/cafe/.profile", ".profile"},
      {"/usr/games/", ""},
      {"", ""},
      {"game.sh", "game"},
      {"a.b/c", "c"},
      {"mixed/sep\\x.y", "x"},
      {"trailing.", "trailing"},
  };
  for (const auto& c : cases) EXPECT_EQ(exe_file_stem(c.path), c.stem) << c.path;
}

// comm is the first 15 bytes of the name, as the kernel keeps it. start_ticks is the pid times 10,
// so a test can mark a reused pid by changing them. uid and session default to the desktop user
// 1000 and session 300.
ProcessEntry proc(std::uint32_t pid, std::optional<std::uint32_t> parent, std::string name, std::uint32_t uid = 1000,
                  std::uint32_t session = 300) {
  ProcessEntry entry;
  entry.pid = pid;
  entry.parent_pid = parent;
  entry.comm = name.substr(0, 15);
  entry.name = std::move(name);
  entry.exe_path = "/usr/bin/" + entry.name;
  entry.start_ticks = pid * 10ULL;
  entry.start_time = 1'765'670'000ULL + pid;
  entry.uid = uid;
  entry.session_id = session;
  return entry;
}

// Keeps each log line as its target plus its message. The mutex guards the list because tasks may
// log from other threads, and lines returns a copy.
class RecordingSink final : public logging::LogSink {
 public:
  bool enabled(logging::Level, std::string_view) const override { return true; }
  void write(const logging::LogRecord& record) override {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::string(record.target) + " " + record.message);
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// The client (1000) runs below a launcher (900) in the desktop session 300
// of user 1000; beside it a game launcher and two things a sweep leaves; its
// web view's helpers and a game below it.
class Termination : public ::testing::Test {
 protected:
  // The sink is installed before the table is filled so any warning the test causes is captured;
  // TearDown removes it again.
  void SetUp() override {
    logging::install_sinks({log_});
    table_->put(proc(1, std::nullopt, "systemd", 0, 1));
    table_->put(proc(300, 1, "xfce4-session", 1000, 300));
    table_->put(proc(900, 300, "launcher"));
    table_->put(proc(1000, 900, "quorvanta-client"));
    table_->put(proc(1001, 1000, "WebKitWebProcess"));
    table_->put(proc(1002, 1000, "WebKitNetworkProcess"));
    table_->put(proc(1100, 900, "steam"));
    table_->put(proc(1101, 900, "svchost.exe"));
    table_->put(proc(1102, 900, "Xvfb"));
    table_->put(proc(1103, 1000, "game"));
  }
  void TearDown() override { logging::install_sinks({}); }

  // Runs every scheduled task, including the delayed check, and returns all signals sent so far in
  // the test, not only those for this pid.
  std::vector<Sent> run_terminate_pid(std::uint32_t pid) {
    terminator_.terminate_pid(pid);
    scheduler_.run_all();
    return signaller_->sent();
  }

  std::shared_ptr<RecordingSink> log_ = std::make_shared<RecordingSink>();
  // The table's own pid is 1000, the client's.
  std::shared_ptr<FakeProcessTable> table_ = std::make_shared<FakeProcessTable>(1000);
  std::shared_ptr<FakeProcessSignaller> signaller_ = std::make_shared<FakeProcessSignaller>(*table_);
  std::shared_ptr<FakeDesktopWindows> windows_ = std::make_shared<FakeDesktopWindows>();
  ManualScheduler scheduler_;
  // Declared last, so the fakes it is given are built before it.
  AppTerminator terminator_{table_, signaller_, windows_, scheduler_.handle()};
};

TEST_F(Termination, NothingForZeroOwnOrUnknownPid) {
  terminator_.terminate_pid(0);
  terminator_.terminate_pid(1000);
  EXPECT_EQ(scheduler_.pending(), 0U);  // not even a task
  // An unknown pid gets a task, but the task finds nothing to signal and logs nothing.
  terminator_.terminate_pid(4242);
  scheduler_.run_all();
  EXPECT_TRUE(signaller_->sent().empty());
  EXPECT_TRUE(log_->lines().empty());
}

TEST_F(Termination, ProcessEndingOnTermGetsNoKill) {
  EXPECT_EQ(run_terminate_pid(1100), (std::vector<Sent>{{1100, SIGTERM}}));
  // A zero-delay task sends SIGTERM and a second task checks after 2000 ms. The process is gone by
  // then, so no SIGKILL follows.
  EXPECT_EQ(scheduler_.delays(), (std::vector{0ms, 2000ms}));
  EXPECT_TRUE(log_->lines().empty());
}

TEST_F(Termination, SurvivorOfTermIsKilledAfterTwoSeconds) {
  signaller_->ignore_term(1100);
  EXPECT_EQ(run_terminate_pid(1100), (std::vector<Sent>{{1100, SIGTERM}, {1100, SIGKILL}}));
  EXPECT_EQ(scheduler_.delays(), (std::vector{0ms, 2000ms}));
}

// The check compares start_ticks and name with the entry seen when SIGTERM was sent. A change in
// either means the pid now belongs to another process, so it is not killed.
TEST_F(Termination, PidTakenByAnotherProgramDuringTheWaitIsLeftAlone) {
  struct Case {
    std::uint32_t pid;
    std::function<void(ProcessEntry&)> change;
  };
  const Case cases[] = {
      {1600, [](ProcessEntry& e) { e.start_ticks += 1; }},
      {1601, [](ProcessEntry& e) { e.name = "other"; }},
  };
  for (const auto& c : cases) {
    table_->put(proc(c.pid, 900, "steam"));
    signaller_->ignore_term(c.pid);
    terminator_.terminate_pid(c.pid);
    // Runs only the SIGTERM task, leaving the check pending while the table entry is swapped.
    scheduler_.run_next();  // SIGTERM
    auto reused = proc(c.pid, 900, "steam");
    c.change(reused);
    table_->put(reused);
    scheduler_.run_all();
  }
  EXPECT_EQ(signaller_->sent(), (std::vector<Sent>{{1600, SIGTERM}, {1601, SIGTERM}}));
}

TEST_F(Termination, RefusedKillIsTheOneWarning) {
  signaller_->ignore_term(1100);
  signaller_->refuse_kill(1100);
  EXPECT_EQ(run_terminate_pid(1100), (std::vector<Sent>{{1100, SIGTERM}}));
  // A refused SIGKILL produces exactly one warning, naming the pid, the process name and the
  // system error.
  EXPECT_EQ(log_->lines(), (std::vector<std::string>{
                               "quorvanta_client::models::client terminate: pid=1100 steam survived; privileged kill "
                               "failed: kill failed: Operation not permitted"}));
}

TEST_F(Termination, TerminatePidNeverSignalsTheClientItsHelpersOrTheDesktop) {
  table_->put(proc(1200, 900, "Quorvanta-Server.exe"));
  table_->put(proc(1201, 900, "QUORVANTA WATCHDOG"));
  table_->put(proc(1202, 900, "quorvanta"));
  table_->put(proc(1203, 900, "gnome-shell"));
  table_->put(proc(1204, 900, "quorvanta-watch"));  // a cut kernel name
  table_->put(proc(1205, 1001, "bwrap"));           // the web view's sandbox
  table_->put(proc(1206, 900, "steam", 1001));      // another account
  table_->put(proc(1207, 1, "bash", 1000, 1207));   // a login shell
  table_->put(proc(1208, 1, "bash", 1000, 400));    // a shell of another session
  table_->put(proc(1209, 2, "kworker/0:1", 0, 0));  // a kernel thread
  // Refused here: a kernel thread and the init pid, the desktop session and the launcher ancestor,
  // and the client's web helpers and their sandbox. Protected and kernel-cut names are refused
  // too, as are another account's process and shells that lead their own session or belong to
  // another one.
  for (const std::uint32_t pid : {1U, 2U, 300U, 900U, 1001U, 1002U, 1102U, 1200U, 1201U, 1202U, 1203U, 1204U, 1205U,
                                  1206U, 1207U, 1208U, 1209U}) {
    EXPECT_TRUE(run_terminate_pid(pid).empty()) << pid;
  }
  EXPECT_TRUE(log_->lines().empty());
}

// With the client running as root, processes of uid 0 and of the desktop user are ended. The
// sampled system account uids 105, 61190 and 65534 are spared.
TEST_F(Termination, ClientRunningAsRootSparesSystemAccountsOnly) {
  table_->put(proc(1000, 900, "quorvanta-client", 0));
  table_->put(proc(1600, 1, "avahi-daemon", 105));
  table_->put(proc(1601, 1, "resolved-helper", 61190));
  table_->put(proc(1602, 1, "game", 65534));
  table_->put(proc(1603, 900, "game", 1000));
  table_->put(proc(1604, 900, "game", 0));
  for (const std::uint32_t pid : {1600U, 1601U, 1602U, 1603U, 1604U}) terminator_.terminate_pid(pid);
  scheduler_.run_all();
  EXPECT_EQ(signaller_->sent(), (std::vector<Sent>{{1603, SIGTERM}, {1604, SIGTERM}}));
}

TEST_F(Termination, TerminatePidEndsWhatOnlySweepsLeave) {
  table_->put(proc(1300, 900, "EXPLORER"));
  table_->put(proc(1301, 900, "quorvanta.Exe"));
  table_->put(proc(1302, 1200, "WebKitWebProcess"));  // another browser's
  table_->put(proc(1303, 1103, "bash"));              // a game's script, same session
  std::vector<Sent> expected;
  // terminate_pid ends names that only the sweep's deny list covers, another browser's web helper
  // and a child of the game. Each call adds one SIGTERM.
  for (const std::uint32_t pid : {1101U, 1300U, 1301U, 1302U, 1303U, 1103U}) {
    expected.push_back({pid, SIGTERM});
    EXPECT_EQ(run_terminate_pid(pid), expected);
  }
}

TEST_F(Termination, SweepTargetsSiblingsThenWindowsOnce) {
  // The client's siblings under launcher 900 are steam, the deny-listed svchost.exe and the
  // protected Xvfb. Among the windows, the ancestor, own, helper, protected, pid 0 and untracked
  // 7777 entries are skipped.
  table_->put(proc(1400, 1103, "game-helper"));
  windows_->set({window(1103, "game"), window(900, "launcher"), window(1400, "explorer"), window(1400, "Helper"),
                 window(1103, "game"), window(1100, "steam"), window(1102, "Xvfb"), window(1000, "quorvanta-client"),
                 window(1001, "Web"), window(0, "unknown"), window(7777, "gone")});
  // steam is the only sibling a sweep takes; the game comes from its window;
  // the helper's first window names a denied program, and a pid is judged
  // only once.
  EXPECT_EQ(terminator_.terminate_target_pids(), (std::vector<std::uint32_t>{1100, 1103}));

  // When listing windows fails, the sweep still returns the siblings.
  windows_->fail(true);
  EXPECT_EQ(terminator_.terminate_target_pids(), (std::vector<std::uint32_t>{1100}));
}

TEST_F(Termination, NoSiblingsWhenTheParentIsInitOrAServiceManager) {
  windows_->set({window(1103, "game")});
  // A user systemd as the parent counts as a service manager, so the sweep takes no siblings.
  // Reparenting the client to init has the same effect.
  table_->put(proc(900, 300, "systemd"));  // a user instance
  EXPECT_EQ(terminator_.terminate_target_pids(), (std::vector<std::uint32_t>{1103}));
  table_->put(proc(1000, 1, "quorvanta-client"));
  table_->put(proc(1600, 1, "steam"));
  EXPECT_EQ(terminator_.terminate_target_pids(), (std::vector<std::uint32_t>{1103}));
}

TEST_F(Termination, TwoSweepsFiveSecondsApartCatchALateProcess) {
  windows_->set({window(1103, "game")});
  terminator_.terminate_running_apps();
  // Up to 4999 ms only the first sweep has run. steamwebhelper appears before the second sweep at
  // 5000 ms, which catches it.
  scheduler_.run_until(4999ms);
  EXPECT_EQ(signaller_->sent(), (std::vector<Sent>{{1100, SIGTERM}, {1103, SIGTERM}}));
  table_->put(proc(1500, 900, "steamwebhelper"));
  scheduler_.run_all();
  EXPECT_EQ(signaller_->sent(), (std::vector<Sent>{{1100, SIGTERM}, {1103, SIGTERM}, {1500, SIGTERM}}));
  // Sweep, two terminations, their checks; the second sweep after 5 s, its one
  // termination and check.
  EXPECT_EQ(scheduler_.delays(), (std::vector{0ms, 0ms, 0ms, 2000ms, 2000ms, 5000ms, 0ms, 2000ms}));
}

TEST_F(Termination, AncestorsStopAtSixtyFiveOrACycle) {
  FakeProcessTable deep(10'000);
  // Builds a chain of 100 pids from 10000 downward; the walk keeps 65 of them, 10000 through 9936.
  for (std::uint32_t pid = 10'000; pid > 9'900; --pid) deep.put(proc(pid, pid - 1, "p"));
  // The no-op deleter lets a shared_ptr point at the stack table. deep is declared before
  // deep_terminator, so it outlives it.
  auto deep_table = std::shared_ptr<FakeProcessTable>(&deep, [](FakeProcessTable*) {});
  const AppTerminator deep_terminator(deep_table, signaller_, windows_, scheduler_.handle());
  const auto ancestors = deep_terminator.ancestor_pids();
  EXPECT_EQ(ancestors.size(), 65U);
  EXPECT_TRUE(ancestors.contains(10'000));
  EXPECT_TRUE(ancestors.contains(9'936));
  EXPECT_FALSE(ancestors.contains(9'935));

  EXPECT_EQ(terminator_.ancestor_pids(), (std::set<std::uint32_t>{1000, 900, 300, 1}));
  // Making 900 a child of 1000 closes a loop. The walk stops at a pid already seen, leaving just
  // the two.
  table_->put(proc(900, 1000, "launcher"));
  EXPECT_EQ(terminator_.ancestor_pids(), (std::set<std::uint32_t>{1000, 900}));
}

TEST_F(Termination, ActiveWindowPid) {
  struct Case {
    std::optional<platform::DesktopWindow> active;
    std::optional<std::uint32_t> pid;
  };
  // Only pid 0, the own pid, protected names and ancestors are filtered here. The pid is not
  // looked up in the table, so the absent 5555 and the deny-listed 1101 are returned.
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {window(0, "unknown"), std::nullopt},
      {window(1000, "quorvanta-client"), std::nullopt},
      {window(1102, "Xvfb"), std::nullopt},
      {window(900, "launcher"), std::nullopt},  // an ancestor
      {window(1103, "game"), 1103},
      {window(5555, "gone"), 5555},     // not in the table: terminate_pid finds nothing
      {window(1101, "svchost"), 1101},  // the deny list is for sweeps
  };
  for (const auto& c : cases) {
    windows_->set_active(c.active);
    EXPECT_EQ(terminator_.active_window_pid(), c.pid) << (c.active ? c.active->app_name : "none");
  }
  windows_->set_active(window(1103, "game"));
  // A failing window query yields no pid, even with a game window active.
  windows_->fail(true);
  EXPECT_EQ(terminator_.active_window_pid(), std::nullopt);
}

TEST_F(Termination, TerminateActiveApp) {
  // A protected active window leads to no signal; a game window leads to SIGTERM.
  windows_->set_active(window(1102, "Xvfb"));
  terminator_.terminate_active_app();
  scheduler_.run_all();
  EXPECT_TRUE(signaller_->sent().empty());
  windows_->set_active(window(1103, "game"));
  terminator_.terminate_active_app();
  scheduler_.run_all();
  EXPECT_EQ(signaller_->sent(), (std::vector<Sent>{{1103, SIGTERM}}));
}

// hard_kill sends SIGKILL at once without the SIGTERM step and returns true only when the signal
// went out. Gone, refused, protected and own pids all return false.
TEST_F(Termination, HardKill) {
  signaller_->refuse_kill(1101);
  EXPECT_TRUE(terminator_.hard_kill(1100));
  EXPECT_FALSE(terminator_.hard_kill(1100));  // gone now
  EXPECT_FALSE(terminator_.hard_kill(1101));  // refused
  EXPECT_FALSE(terminator_.hard_kill(1102));  // protected
  EXPECT_FALSE(terminator_.hard_kill(1000));
  EXPECT_EQ(signaller_->sent(), (std::vector<Sent>{{1100, SIGKILL}}));
}

// A single worker runs tasks by due time, not by submission order, so delays of 0, 20 and 60 ms
// give 1, 2, 3. handle() returns a callable that schedules like run_later. wait_idle waits up to 5
// s for the three tasks. The hour-long task is still pending when the runner leaves scope, and it
// never runs.
TEST(DelayedTaskRunner, RunsInDueOrderOnWorkersAndDropsPendingTasksWhenStopped) {
  std::mutex mutex;
  std::vector<int> order;
  bool on_caller = false;
  const auto caller = std::this_thread::get_id();
  auto record = [&](int n) {
    return [&, n] {
      std::lock_guard lock(mutex);
      order.push_back(n);
      // Becomes true if any task ran on the test thread.
      on_caller = on_caller || std::this_thread::get_id() == caller;
    };
  };
  bool dropped_ran = false;
  {
    DelayedTaskRunner runner(1);
    runner.run_later(60ms, record(3));
    runner.run_later(0ms, record(1));
    runner.handle()(20ms, record(2));
    ASSERT_TRUE(runner.wait_idle(5s));
    runner.run_later(1h, [&] { dropped_ran = true; });
  }
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  EXPECT_FALSE(on_caller);
  EXPECT_FALSE(dropped_ran);
}

}  // namespace
}  // namespace quorvanta::machine
