// Ending lent games at logout.
#include <string>
#include <vector>

#include "game_license_fixture.hpp"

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
  strays_.push_back(foreign);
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

}  // namespace
}  // namespace quorvanta::ui::game_license
