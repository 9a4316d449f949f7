/*
 * Tests the geometry guard. After apply_window_opts records a window's target, each
 * geometry_guard_tick compares the window on a FakeApp with a target worked out from the primary
 * monitor. When the window has drifted past the tolerance, the tick sets its size and then its
 * position. The fake window logs each setter in calls, so an empty list means the tick left the
 * window alone. SetUp clears GUARD_TARGET and gives every test a 1920x1080 primary monitor and one
 * window labelled idle; the last test instead starts the guard's own thread and counts the ticks
 * it hands to the app's queue.
 */
#include <gtest/gtest.h>

#include "fake_app.hpp"
#include "quorvanta/ui/windows/geometry_guard.hpp"

namespace quorvanta::ui::windows {
namespace {

using namespace quorvanta::ui::testing;

// Runs during static initialisation, before any test, so the guard's interval is already a day
// when the tests run; the comma expression makes the call's result the value true.
const bool kQuietGuardForTestGeometryGuard = (set_geometry_guard_interval(std::chrono::hours(24)), true);

class GeometryGuardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    (void)kQuietGuardForTestGeometryGuard;
    // Each test starts without a recorded target, and NothingWithoutTargetWindowOrMonitor depends
    // on this for its first tick.
    GUARD_TARGET.clear();
    // The work area starts 25 pixels down and is 1055 high, so the right third in
    // RightThirdFollowsAChangedWorkArea is 640x1055 until the monitor is replaced.
    app->primary = make_monitor(1920, 1080, {0, 0}, {0, 25}, {1920, 1055});
    window = app->add_window("idle");
  }
  // Applies `opts` to the window the way a window command does.
  void apply(const WindowOpts& opts) {
    apply_window_opts(app, *window, opts, false);
    // Dropping the setter calls made while applying leaves only what the next tick does.
    window->calls.clear();
  }
  std::shared_ptr<FakeApp> app = std::make_shared<FakeApp>();
  std::shared_ptr<FakeWindow> window;
  LogCapture log;
};

// With kGeometryGuardTolerance, a 2-pixel drift is left alone and a 3-pixel one is corrected, with
// size set before position.
TEST_F(GeometryGuardTest, LockWindowMovedThreePixelsIsPutBackTwoPixelsIsLeft) {
  apply(WindowOpts::idle());
  window->position = PhysicalPosition{2, 0};
  geometry_guard_tick(*app, kGeometryGuardTolerance);
  EXPECT_TRUE(window->calls.empty());

  window->position = PhysicalPosition{3, 0};
  geometry_guard_tick(*app, kGeometryGuardTolerance);
  EXPECT_EQ(window->calls, (std::vector<std::string>{"size", "position"}));
  EXPECT_EQ(window->position, (PhysicalPosition{0, 0}));
  const auto lines = log.sink->lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().target, "geometry_guard");
  EXPECT_EQ(lines.back().level, logging::Level::Info);
  EXPECT_EQ(lines.back().message, "label=idle correction requested: 1920x1080 at (3,0) → 1920x1080 at (0,0)");
}

// The right third is 1920 / 3 = 640 wide at x = 1920 - 640 = 1280; its height follows the work
// area, 1055 with the dock and 1080 once the monitor has none.
TEST_F(GeometryGuardTest, RightThirdFollowsAChangedWorkArea) {
  apply(WindowOpts::online_desktop());
  EXPECT_EQ(window->size, (PhysicalSize{640, 1055}));
  // The dock went away: the work area is the whole monitor now.
  app->primary = make_monitor(1920, 1080);
  window->monitor = app->primary;
  geometry_guard_tick(*app, kGeometryGuardTolerance);
  EXPECT_EQ(window->size, (PhysicalSize{640, 1080}));
  EXPECT_EQ(window->position, (PhysicalPosition{1280, 0}));
}

// Each row sets one option that takes the window out of the guard's hands. The window is then
// moved to (500,500) and shrunk to 10x10, far past the tolerance, and still no setter may be
// called.
TEST_F(GeometryGuardTest, OptionsTheGuardLeavesAlone) {
  struct Row {
    const char* name;
    WindowOpts opts;
  };
  WindowOpts centred = WindowOpts::online_game();
  centred.center = true;
  WindowOpts maximized = WindowOpts::online_game();
  maximized.maximized = true;
  WindowOpts fullscreen = WindowOpts::online_game();
  fullscreen.fullscreen = true;
  WindowOpts free_panel = WindowOpts::online_game();
  free_panel.placement = WindowPlacement::Free;
  WindowOpts idle_not_covering = WindowOpts::idle();
  idle_not_covering.cover_primary = false;
  const Row rows[] = {{"centred", centred},
                      {"maximized", maximized},
                      {"full screen", fullscreen},
                      {"free window that is not the lock cover", free_panel},
                      {"lock window without cover", idle_not_covering}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    apply(row.opts);
    window->position = PhysicalPosition{500, 500};
    window->size = PhysicalSize{10, 10};
    geometry_guard_tick(*app, kGeometryGuardTolerance);
    EXPECT_TRUE(window->calls.empty());
  }
}

// Three ticks must do nothing: one before any target is recorded, one with no primary monitor, and
// one after the target window has been removed.
TEST_F(GeometryGuardTest, NothingWithoutTargetWindowOrMonitor) {
  geometry_guard_tick(*app, kGeometryGuardTolerance);  // no target yet
  EXPECT_TRUE(window->calls.empty());

  apply(WindowOpts::idle());
  app->primary.reset();
  window->position = PhysicalPosition{50, 50};
  geometry_guard_tick(*app, kGeometryGuardTolerance);
  EXPECT_TRUE(window->calls.empty());

  app->primary = make_monitor(1920, 1080);
  app->remove("idle");
  geometry_guard_tick(*app, kGeometryGuardTolerance);
  EXPECT_TRUE(window->calls.empty());
}

// Bumping ACTIVE_GENERATION after the apply makes the tick give way, even though the window has
// drifted 40 pixels.
TEST_F(GeometryGuardTest, NewerOptionsOnTheirWayWinOverTheTick) {
  apply(WindowOpts::idle());
  window->position = PhysicalPosition{40, 0};
  ACTIVE_GENERATION.fetch_add(1);  // another application is under way
  geometry_guard_tick(*app, kGeometryGuardTolerance);
  EXPECT_TRUE(window->calls.empty());
}

// The idle target covers the whole 1920x1080 monitor rather than just its work area, and the
// correction must not show the window.
TEST_F(GeometryGuardTest, HiddenWindowIsCorrectedLikeAVisibleOne) {
  apply(WindowOpts::idle());
  window->visible = false;
  window->size = PhysicalSize{100, 100};
  geometry_guard_tick(*app, kGeometryGuardTolerance);
  EXPECT_EQ(window->size, (PhysicalSize{1920, 1080}));
  EXPECT_FALSE(window->visible);
}

TEST_F(GeometryGuardTest, FailedCorrectionsAreWarnedWithLabelAndError) {
  apply(WindowOpts::idle());
  window->position = PhysicalPosition{40, 0};
  // The fake refuses set_size with the error size refused, and the Warn line carries that error
  // and the label as fields.
  window->fail_set_size = true;
  geometry_guard_tick(*app, kGeometryGuardTolerance);
  // The position is still set after the failed size.
  EXPECT_EQ(window->position, (PhysicalPosition{0, 0}));
  const auto lines = log.sink->lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().level, logging::Level::Warn);
  EXPECT_EQ(lines.back().message, "set_size failed");
  EXPECT_EQ(lines.back().fields.at("label"), "idle");
  EXPECT_EQ(lines.back().fields.at("error"), "size refused");
}

TEST(GeometryGuardThread, PostsTicksToTheMainThread) {
  auto app = std::make_shared<FakeApp>();
  // A 1 ms interval lets the spawned thread post ticks soon, and the loop waits up to about two
  // seconds for two of them to be queued.
  set_geometry_guard_interval(std::chrono::milliseconds(1));
  spawn_geometry_guard(app);
  set_geometry_guard_interval(std::chrono::hours(24));
  for (int i = 0; i < 2000 && app->queued() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_GE(app->queued(), 2U);
  app->loop_gone = true;  // the thread ignores failed hand-overs from now on
}

}  // namespace
}  // namespace quorvanta::ui::windows
