/*
 * Tests kiosk presentation and the quit blocker through fakes. enter_idle_presentation_mode saves
 * the backend's options at the first lock, activates the app and sets kKioskPresentation.
 * exit_presentation_mode sets the saved options back, or 0 when none were saved, and then
 * activates. Both calls, and install_quit_blocker, stop the process when made off the main thread.
 * The installed delegate answers quit requests from ALLOW_QUIT.
 */
#include <gtest/gtest.h>

#include "command_fixtures.hpp"
#include "quorvanta/ui/kiosk/presentation.hpp"
#include "quorvanta/ui/kiosk/quit_blocker.hpp"

namespace quorvanta::ui::kiosk {
namespace {

using namespace quorvanta::ui::testing;

class KioskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Clearing PREV_OPTS forgets options saved by an earlier test, so
    // UnlockWithoutLockSetsTheDefaultOptions really has no lock before it.
    PREV_OPTS.clear();
    install_presentation_backend(backend);
  }
  // Removing the backend keeps this fake, and any other backend a test installs, out of later
  // tests.
  void TearDown() override { install_presentation_backend(nullptr); }
  std::shared_ptr<FakePresentation> backend = std::make_shared<FakePresentation>();
};

TEST_F(KioskTest, KioskWordIsTheUnionOfTheEightOptions) {
  EXPECT_EQ(kKioskPresentation, 0x3faU);
  EXPECT_EQ(kKioskPresentation & (kAutoHideDock | kAutoHideMenuBar | kFullScreen), 0U);
}

// 0x40 is saved at the first lock and set back at every unlock, even after 0x2 was set in between.
// Two locks and two unlocks activate the app four times.
TEST_F(KioskTest, EveryUnlockRestoresTheOptionsFromBeforeTheFirstLock) {
  backend->options = 0x40;
  enter_idle_presentation_mode();
  EXPECT_EQ(backend->options, 0x3faU);
  exit_presentation_mode();
  EXPECT_EQ(backend->options, 0x40U);
  backend->options = 0x2;  // changed meanwhile: not remembered
  enter_idle_presentation_mode();
  exit_presentation_mode();
  EXPECT_EQ(backend->options, 0x40U);
  EXPECT_EQ(backend->activations, 4);
}

TEST_F(KioskTest, UnlockWithoutLockSetsTheDefaultOptions) {
  backend->options = 0x7;
  exit_presentation_mode();
  EXPECT_EQ(backend->options, 0U);
}

// Entering activates and then sets the options, while leaving sets them and then activates, as the
// order list shows.
TEST_F(KioskTest, EnteringActivatesBeforeSettingTheOptions) {
  std::vector<std::string> order;
  struct Ordered final : PresentationBackend {
    std::vector<std::string>* order;
    bool is_main_thread() const override { return true; }
    std::uint64_t presentation_options() const override { return 0; }
    void set_presentation_options(std::uint64_t) override { order->push_back("set"); }
    void activate() override { order->push_back("activate"); }
  };
  auto ordered = std::make_shared<Ordered>();
  ordered->order = &order;
  install_presentation_backend(ordered);
  enter_idle_presentation_mode();
  exit_presentation_mode();
  EXPECT_EQ(order, (std::vector<std::string>{"activate", "set", "set", "activate"}));
}

using KioskDeathTest = KioskTest;

// The #1 and #2 in the messages tell which of the two calls stopped the process.
TEST_F(KioskDeathTest, OffTheMainThreadStopsTheProcess) {
  backend->main_thread = false;
  EXPECT_DEATH(enter_idle_presentation_mode(), "Must be called on the main thread #1");
  EXPECT_DEATH(exit_presentation_mode(), "Must be called on the main thread #2");
}

// Counts every install but keeps only the first delegate, so a second install cannot replace it.
class FakeQuitSource final : public quit_blocker::QuitRequestSource {
 public:
  bool is_main_thread() const override { return main_thread; }
  void set_quit_delegate(std::function<quit_blocker::TerminateReply()> d) override {
    ++installs;
    if (!delegate) delegate = std::move(d);
  }
  bool main_thread = true;
  int installs = 0;
  std::function<quit_blocker::TerminateReply()> delegate;
};

// Installing twice must still leave a delegate. False in ALLOW_QUIT cancels the quit, true lets it
// go ahead now, and the two replies keep the values 0 and 1.
TEST(QuitBlocker, AnswersFromAllowQuit) {
  using quit_blocker::TerminateReply;
  FakeQuitSource source;
  quit_blocker::install_quit_blocker(source);
  quit_blocker::install_quit_blocker(source);
  ASSERT_TRUE(source.delegate);
  quit_blocker::ALLOW_QUIT.store(false);
  EXPECT_EQ(source.delegate(), TerminateReply::Cancel);
  quit_blocker::ALLOW_QUIT.store(true);
  EXPECT_EQ(source.delegate(), TerminateReply::Now);
  EXPECT_EQ(static_cast<int>(TerminateReply::Cancel), 0);
  EXPECT_EQ(static_cast<int>(TerminateReply::Now), 1);
}

TEST(QuitBlockerDeathTest, InstallingOffTheMainThreadStopsTheProcess) {
  FakeQuitSource source;
  source.main_thread = false;
  EXPECT_DEATH(quit_blocker::install_quit_blocker(source), "Must be called on the main thread");
}

}  // namespace
}  // namespace quorvanta::ui::kiosk
