// Ending lent games at logout, and the fixture's own promise: nothing a test
// starts outlives it.
#include <spawn.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "game_license_fixture.hpp"

extern char** environ;  // NOLINT: the process environment, as POSIX declares it

namespace quorvanta::ui::game_license {
namespace {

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
    EXPECT_TRUE(
        eventually_true([&] { return events_->count(kProcessDiedEvent, std::to_string(launched->license_id)) == 1; }));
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
  licenses_->spawn_license_watcher(engine_, events_,
                                   WatchRequest{61, "lease-61", static_cast<std::int64_t>(::getpid()), "explorer.exe",
                                                "/opt/quorvanta/quorvanta-client", 5});
  licenses_->stop_watcher(61);
  licenses_->spawn_license_watcher(engine_, events_, WatchRequest{62, "lease-62", foreign, "", "", 5});
  licenses_->terminate_on_logout(engine_, events_, false);
  ASSERT_TRUE(eventually_true([&] { return events_->count(kProcessDiedEvent, "61") == 1; }));
  ASSERT_TRUE(eventually_true([&] { return releases_of(62).size() == 1; }));
  EXPECT_TRUE(terminated().empty());
  EXPECT_FALSE(process_gone(static_cast<std::uint32_t>(foreign)));
  EXPECT_TRUE(releases_of(61).empty());
}

// Run by the test below, each in a test process of its own: one fails, one
// is killed (as at CTest's time limit), while every kind of process this
// fixture starts runs.
TEST_F(GameLicenseTest, DISABLED_FailsWhileItsGamesRun) {
  start_every_kind();
  if (HasFatalFailure()) return;
  ADD_FAILURE() << "failing while the games run, on purpose";
}
TEST_F(GameLicenseTest, DISABLED_IsKilledWhileItsGamesRun) {
  start_every_kind();
  if (!HasFatalFailure()) ::kill(::getpid(), SIGKILL);
}

// Reads `fd` to its end, which comes once every process holding its other
// end has ended (or closed it); false when that takes too long. The budget
// holds a whole sanitized test process on a loaded machine.
bool read_to_end(int fd, std::string& text) {
  const auto give_up = std::chrono::steady_clock::now() + 120s;
  for (;;) {
    pollfd readable{fd, POLLIN, 0};
    const int ready = ::poll(&readable, 1, 100);
    if (ready > 0) {
      char chunk[4096];
      const ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n == 0) return true;
      if (n > 0) text.append(chunk, static_cast<std::size_t>(n));
    }
    if (std::chrono::steady_clock::now() > give_up) return false;
  }
}

// The environment of this process with TMPDIR set to `folder`.
std::vector<std::string> environment_with_tmpdir(const std::filesystem::path& folder) {
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (std::string_view(*entry).rfind("TMPDIR=", 0) != 0) env.emplace_back(*entry);
  }
  env.push_back("TMPDIR=" + folder.string());
  return env;
}

// Nothing a test of this fixture starts outlives it, whether it fails or its
// process is killed. Its output goes to a pipe, as under CTest, which waits
// until every process holding the pipe has ended.
TEST_F(GameLicenseTest, NothingOutlivesAFailedOrKilledTest) {
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  // The killed test cannot remove its own folder: the tests get a temporary
  // folder of this one's, removed with it, rather than the machine's.
  const testing::TempDir children_tmp;
  std::vector<std::string> env = environment_with_tmpdir(children_tmp.path());
  std::vector<char*> envp;
  for (auto& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  for (const std::string test : {"DISABLED_FailsWhileItsGamesRun", "DISABLED_IsKilledWhileItsGamesRun"}) {
    SCOPED_TRACE(test);
    int out[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
    std::string filter = "--gtest_filter=GameLicenseTest." + test;
    std::string disabled = "--gtest_also_run_disabled_tests";
    std::vector<char*> argv{const_cast<char*>(self.c_str()), filter.data(), disabled.data(), nullptr};
    pid_t child = 0;
    const int spawned = ::posix_spawn(&child, self.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) ::close(out[0]);
    ASSERT_EQ(spawned, 0);
    std::string output;
    const bool ended = read_to_end(out[0], output);
    ::close(out[0]);
    if (!ended) ::kill(child, SIGKILL);  // what it left is ended by TearDown
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(ended) << output;
    if (test.find("Fails") != std::string::npos) {
      EXPECT_NE(output.find("failing while the games run, on purpose"), std::string::npos) << output;
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << output;
    } else {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << output;
      // Its fixture's folder was made, and left, in ours.
      EXPECT_FALSE(std::filesystem::is_empty(children_tmp.path()));
    }
    // What the killed one left came to this process: it has ended as well.
    EXPECT_TRUE(eventually_true([] { return test_support::Descendants::running().empty(); }));
  }
}

}  // namespace
}  // namespace quorvanta::ui::game_license
