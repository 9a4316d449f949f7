/*
 * Tests reading process facts from /proc and signalling processes. The parsers for a stat line, a
 * status file and the boot time are fed fixed texts, including names with blanks and parentheses
 * and a set of malformed lines. The process table and the signaller then run against real children
 * started through SleepChild, which the test reaps itself. That lets the checks cover a child that
 * has ended but is not yet reaped, and a pid whose start time does not match.
 */
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <thread>

#include "quorvanta/platform/processes.hpp"

extern char** environ;  // NOLINT

namespace quorvanta::platform {
namespace {

// A field list after the name: state S, ppid 1, pgrp 1234, session 1234, then
// zeros up to utime 150, stime 50, ... starttime 987654, vsize, rss 300.
constexpr const char* kStatTail =
    " S 1 1234 1234 0 -1 4194560 100 0 0 0 150 50 0 0 20 0 1 0 987654 10000000 300 18446744073709551615 1 1 0 0 0 "
    "0 0 0 0 0 0 0 17 3 0 0 0 0 0\n";

TEST(ProcStat, NameWithBlanksAndParenthesesIsReadUpToTheLastOne) {
  struct Case {
    const char* comm;
  };
  // Each name is wrapped as in /proc, pid then the name in parentheses then the fixed tail, so the
  // parser must take the name up to the last ')'; an empty name and one that is only ')' are
  // included.
  for (const Case c : {Case{"sleep"}, Case{"Web Content"}, Case{"a) b) (c"}, Case{")"}, Case{""}}) {
    const std::string text = std::string("1234 (") + c.comm + ")" + kStatTail;
    const auto stat = parse_proc_stat(text);
    ASSERT_TRUE(stat) << c.comm;
    EXPECT_EQ(stat->comm, c.comm);
    EXPECT_EQ(stat->pid, 1234U);
    EXPECT_EQ(stat->state, 'S');
    EXPECT_EQ(stat->parent_pid, 1U);
    // Session is the fourth field after the name, after state, parent pid and process group.
    EXPECT_EQ(stat->session_id, 1234U);
    EXPECT_EQ(stat->user_ticks, 150U);
    EXPECT_EQ(stat->system_ticks, 50U);
    EXPECT_EQ(stat->start_ticks, 987654U);
    EXPECT_EQ(stat->resident_pages, 300U);
  }
}

TEST(ProcStat, BrokenTextsAreRefused) {
  // Refused: empty text, a name without parentheses, no pid, a pid with a letter in it, a line cut
  // short, and a shorter line with -1 where the parent pid goes.
  for (const std::string& text : {std::string(""), std::string("1234 sleep S 1"), std::string("(sleep)") + kStatTail,
                                  std::string("12x4 (sleep)") + kStatTail, std::string("1234 (sleep) S 1 2 3\n"),
                                  std::string("1234 (sleep) S -1 1234 1234 0 -1 0 0 0 0 0 1 1 0 0 20 0 1 0 5 1 1\n")}) {
    EXPECT_FALSE(parse_proc_stat(text)) << text;
  }
}

TEST(ProcStatus, RealUidAndBootTime) {
  // The Uid line lists four ids; the first, 1000, is returned even though the second is 0.
  EXPECT_EQ(parse_status_uid("Name:\tbash\nUmask:\t0022\nState:\tS (sleeping)\nUid:\t1000\t0\t1000\t1000\nGid:\t5\n"),
            1000U);
  // A status text with no Uid line gives nothing.
  EXPECT_FALSE(parse_status_uid("Name:\tbash\nGid:\t5\t5\t5\t5\n"));
  EXPECT_EQ(parse_boot_time("cpu  1 2 3\nintr 5\nctxt 99\nbtime 1765670000\nprocesses 12\n"), 1765670000U);
  // A btime line without a number gives nothing.
  EXPECT_FALSE(parse_boot_time("cpu  1 2 3\nbtime\n"));
}

// A child `sleep` that the test reaps itself.
class SleepChild {
 public:
  SleepChild() {
    char arg0[] = "sleep";
    char arg1[] = "30";
    char* argv[] = {arg0, arg1, nullptr};
    // posix_spawnp looks sleep up on the search path; 30 seconds outlasts each test that uses it.
    EXPECT_EQ(::posix_spawnp(&pid_, "sleep", nullptr, nullptr, argv, environ), 0);
  }
  // Kills and reaps the child unless the test already waited for it, so no zombie is left behind.
  ~SleepChild() {
    if (!reaped_) {
      ::kill(pid_, SIGKILL);
      wait();
    }
  }
  SleepChild(const SleepChild&) = delete;
  SleepChild& operator=(const SleepChild&) = delete;

  std::uint32_t pid() const { return static_cast<std::uint32_t>(pid_); }
  // The signal that ended it.
  int wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    reaped_ = true;
    // The signal number when a signal ended the child, else 0.
    return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  }
  bool alive() const {
    int status = 0;
    // waitpid with WNOHANG returns 0 while the child still runs.
    return ::waitpid(pid_, &status, WNOHANG) == 0;
  }

 private:
  pid_t pid_ = 0;
  bool reaped_ = false;
};

TEST(LinuxProcessTable, OwnEntryMatchesWhatTheSystemSays) {
  auto table = make_linux_process_table();
  const auto own = table->find(table->own_pid());
  ASSERT_TRUE(own);
  EXPECT_EQ(own->pid, static_cast<std::uint32_t>(::getpid()));
  EXPECT_EQ(own->parent_pid, static_cast<std::uint32_t>(::getppid()));
  EXPECT_EQ(own->exe_path, std::filesystem::read_symlink("/proc/self/exe").string());
  // The name is the file name of the executable path, and comm is that name cut to 15 characters.
  EXPECT_EQ(own->name, std::filesystem::path(own->exe_path).filename().string());
  EXPECT_EQ(own->comm, own->name.substr(0, 15));
  EXPECT_EQ(own->uid, static_cast<std::uint32_t>(::getuid()));
  EXPECT_EQ(own->session_id, static_cast<std::uint32_t>(::getsid(0)));
  const auto now = static_cast<std::uint64_t>(std::time(nullptr));
  EXPECT_LE(own->start_time, now);
  EXPECT_GE(own->start_time + 600, now);  // this test started moments ago
  EXPECT_GT(own->resident_bytes, 0U);
  EXPECT_GT(own->start_ticks, 0U);

  const auto all = table->list();
  bool saw_own = false;
  bool saw_init = false;
  for (const auto& entry : all) {
    saw_own = saw_own || entry.pid == own->pid;
    // Init, pid 1, must appear with a parent pid that tests false.
    saw_init = saw_init || (entry.pid == 1 && !entry.parent_pid);
  }
  EXPECT_TRUE(saw_own);
  EXPECT_TRUE(saw_init);
}

TEST(LinuxProcessTable, ChildIsFoundWithItsFactsAndGoneAfterItEnds) {
  auto table = make_linux_process_table();
  std::uint32_t pid = 0;
  {
    SleepChild child;
    pid = child.pid();
    // posix_spawn returns before the exec may have happened.
    std::optional<ProcessEntry> entry;
    // Up to 200 tries 10 ms apart, until the entry carries the name sleep.
    for (int i = 0; i < 200; ++i) {
      entry = table->find(pid);
      if (entry && entry->name == "sleep") break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->name, "sleep");
    EXPECT_EQ(entry->comm, "sleep");
    EXPECT_EQ(entry->parent_pid, table->own_pid());
    EXPECT_FALSE(entry->exe_path.empty());

    // Ended but not reaped yet: no longer listed.
    ::kill(static_cast<pid_t>(pid), SIGKILL);
    siginfo_t info{};
    // WNOWAIT leaves the ended child unreaped as a zombie, which the table must not list.
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT), 0);
    EXPECT_FALSE(table->find(pid));
  }
  // By now the destructor has killed nothing new but reaped the child.
  EXPECT_FALSE(table->find(pid));
  // pid 0 and a value beyond any pid find nothing.
  EXPECT_FALSE(table->find(0));
  EXPECT_FALSE(table->find(4'000'000'000U));
}

// A process started after now_ticks() never has an earlier start, and one
// started before it never a later one.
TEST(LinuxProcessTable, NowTicksOrdersProcessStarts) {
  auto table = make_linux_process_table();
  const auto own = table->find(table->own_pid());
  ASSERT_TRUE(own);
  const std::uint64_t before = table->now_ticks();
  EXPECT_GE(before, own->start_ticks);
  SleepChild child;
  std::optional<ProcessEntry> entry;
  // Up to 200 tries 10 ms apart until the child appears; after is read only once it has.
  for (int i = 0; i < 200 && !entry; ++i) {
    entry = table->find(child.pid());
    if (!entry) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const std::uint64_t after = table->now_ticks();
  ASSERT_TRUE(entry);
  EXPECT_LE(before, entry->start_ticks);
  EXPECT_GE(after, entry->start_ticks);
}

TEST(LinuxProcessSignaller, SignalsOnlyTheProcessStartedAtTheGivenTime) {
  auto table = make_linux_process_table();
  auto signaller = make_linux_process_signaller();
  SleepChild child;
  const auto entry = table->find(child.pid());
  ASSERT_TRUE(entry);

  // A start time one tick off counts as a reused pid: no signal is sent and the child keeps
  // running.
  const auto reused = signaller->send(child.pid(), entry->start_ticks + 1, SIGTERM);
  ASSERT_FALSE(reused);
  EXPECT_EQ(reused.error(), "process gone: pid reused");
  EXPECT_TRUE(child.alive());

  // With the matching start time SIGTERM is delivered and ends the child.
  ASSERT_TRUE(signaller->send(child.pid(), entry->start_ticks, SIGTERM));
  EXPECT_EQ(child.wait(), SIGTERM);

  // Reaped: the pid names nothing now.
  const auto gone = signaller->send(child.pid(), entry->start_ticks, SIGKILL);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), "process gone");
  // pid 0, which kill() would take as the caller's process group, is refused as gone too.
  EXPECT_EQ(signaller->send(0, 0, SIGTERM).error(), "process gone");
}

}  // namespace
}  // namespace quorvanta::platform
