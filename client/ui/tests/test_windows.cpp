#include <gtest/gtest.h>

#include "fake_app.hpp"
#include "quorvanta/ui/windows/geometry_guard.hpp"
#include "quorvanta/ui/windows/windows.hpp"

namespace quorvanta::ui::windows {
namespace {

using namespace quorvanta::ui::testing;

// The guard thread that the first application starts must not tick into these tests.
const bool kQuietGuardForTestWindows = (set_geometry_guard_interval(std::chrono::hours(24)), true);

class WindowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    (void)kQuietGuardForTestWindows;
    KIOSK_ENFORCE.store(true);
    GUARD_TARGET.clear();
    app->primary = make_monitor(1920, 1080, {0, 0}, {0, 25}, {1920, 1055});
  }
  std::shared_ptr<FakeApp> app = std::make_shared<FakeApp>();
  LogCapture log;
};

TEST_F(WindowsTest, FreshLockWindowIsBuiltHiddenThenCoversThePrimaryMonitor) {
  switch_window(app, WindowOpts::idle());

  ASSERT_EQ(app->built.size(), 1U);
  const webview::WindowConfig& config = app->built[0];
  EXPECT_EQ(config.label, "idle");
  EXPECT_EQ(config.url, "/idle");
  EXPECT_EQ(config.title, "");
  EXPECT_FALSE(config.visible);
  EXPECT_TRUE(config.transparent);
  EXPECT_FALSE(config.decorations);
  EXPECT_FALSE(config.resizable);
  EXPECT_TRUE(config.always_on_top);
  EXPECT_FALSE(config.fullscreen);
  EXPECT_FALSE(config.inner_size.has_value());

  auto window = app->window("idle");
  EXPECT_EQ(window->position, (PhysicalPosition{0, 0}));
  EXPECT_EQ(window->size, (PhysicalSize{1920, 1080}));
  EXPECT_TRUE(window->visible);
  EXPECT_EQ(window->focus_count, 1);
  EXPECT_EQ(window->title, "");
  // Placed before it is shown, shown before it is focused.
  const auto& calls = window->calls;
  auto at = [&](const char* name) { return std::find(calls.begin(), calls.end(), name) - calls.begin(); };
  EXPECT_LT(at("position"), at("show"));
  EXPECT_LT(at("show"), at("focus"));
}

TEST_F(WindowsTest, SessionPresetsOnTheLockWindow) {
  switch_window(app, WindowOpts::idle());
  auto window = app->window("idle");

  apply_window_opts(app, *window, WindowOpts::online_desktop(), false);
  EXPECT_EQ(window->size, (PhysicalSize{640, 1055}));
  EXPECT_EQ(window->position, (PhysicalPosition{1280, 25}));
  EXPECT_FALSE(window->always_on_top);
  EXPECT_EQ(window->title, "Quorvanta Online");

  apply_window_opts(app, *window, WindowOpts::online_game(), false);
  EXPECT_EQ(window->size, (PhysicalSize{1920, 1080}));
  EXPECT_EQ(window->position, (PhysicalPosition{0, 0}));

  // The guard keeps the label of the window the options went to.
  auto target = GUARD_TARGET.load();
  ASSERT_TRUE(target);
  EXPECT_EQ(target->window_label, "idle");
  EXPECT_EQ(target->opts.label, "online");
  EXPECT_EQ(target->generation, ACTIVE_GENERATION.load());
}

TEST_F(WindowsTest, DeferredRevealConfiguresWithoutShowing) {
  auto window = app->add_window("idle", false);
  apply_window_opts(app, *window, WindowOpts::online_desktop(), true);
  EXPECT_EQ(window->size, (PhysicalSize{640, 1055}));
  EXPECT_FALSE(window->visible);
  EXPECT_EQ(window->focus_count, 0);

  reveal_active_window(*app, WindowOpts::online_desktop());
  EXPECT_TRUE(window->visible);
  EXPECT_EQ(window->focus_count, 1);
}

TEST_F(WindowsTest, KioskGuardsRefuseCloseAndRefocusOnlyWhileEnforced) {
  switch_window(app, WindowOpts::idle());
  auto idle = app->window("idle");
  ASSERT_EQ(idle->hooks.size(), 1U);

  EXPECT_TRUE(idle->close());
  EXPECT_NE(app->get_window("idle"), nullptr);

  idle->always_on_top = false;
  idle->fire(webview::WindowEventKind::Unfocused);
  EXPECT_TRUE(idle->always_on_top);
  EXPECT_EQ(idle->focus_count, 2);

  KIOSK_ENFORCE.store(false);
  idle->fire(webview::WindowEventKind::Unfocused);
  EXPECT_EQ(idle->focus_count, 2);
}

TEST_F(WindowsTest, OnlineWindowRefusesCloseWithoutRefocusOtherLabelsClose) {
  switch_window(app, WindowOpts::online_game());
  auto online = app->window("online");
  EXPECT_TRUE(online->close());
  EXPECT_NE(app->get_window("online"), nullptr);
  const int focused = online->focus_count;
  online->fire(webview::WindowEventKind::Unfocused);
  EXPECT_EQ(online->focus_count, focused);

  WindowOpts other = WindowOpts::online_game();
  other.label = "desktop";
  switch_window(app, other);
  EXPECT_TRUE(app->window("desktop")->hooks.empty());
  EXPECT_TRUE(app->window("desktop")->close());
  EXPECT_EQ(app->get_window("desktop"), nullptr);
}

TEST_F(WindowsTest, SecondSwitchReusesTheWindowAndDemotesTheOthers) {
  auto other = app->add_window("main");
  other->always_on_top = true;
  switch_window(app, WindowOpts::idle());
  switch_window(app, WindowOpts::idle());
  EXPECT_EQ(app->built.size(), 1U);
  EXPECT_EQ(app->window("idle")->hooks.size(), 1U);
  EXPECT_FALSE(other->always_on_top);
  EXPECT_TRUE(app->window("idle")->always_on_top);
}

TEST_F(WindowsTest, FailedDemotionAndFailedBuildAreLogged) {
  auto other = app->add_window("main");
  other->fail_always_on_top = true;
  deactivate_non_target_windows(*app, "idle");
  app->fail_build = true;
  switch_window(app, WindowOpts::idle());
  EXPECT_EQ(log.sink->messages(logging::Level::Error),
            (std::vector<std::string>{"[window-switch] set_always_on_top(false) failed [main]: always-on-top refused",
                                      "Pencere oluşturulamadı [idle]: boom"}));
}

TEST_F(WindowsTest, NoMonitorSkipsPlacementWithAWarning) {
  app->primary.reset();
  auto window = app->add_window("online");
  window->monitor.reset();
  apply_window_opts(app, *window, WindowOpts::online_game(), false);
  WindowOpts desktop = WindowOpts::online_desktop();
  desktop.label = "desktop";
  desktop.placement = WindowPlacement::Free;
  apply_window_opts(app, *window, desktop, false);
  EXPECT_EQ(log.sink->messages(logging::Level::Warn),
            (std::vector<std::string>{"[window-switch] online position skipped: no monitor",
                                      "[window-switch] desktop position skipped: no monitor"}));
  EXPECT_TRUE(window->visible);  // the rest of the application goes on
}

TEST_F(WindowsTest, FullScreenOptionsStopAfterTheFullScreenStep) {
  auto window = app->add_window("online");
  WindowOpts opts = WindowOpts::online_game();
  opts.fullscreen = true;
  apply_window_geometry(*app, *window, opts);
  EXPECT_EQ(window->calls, (std::vector<std::string>{"fullscreen"}));
  EXPECT_TRUE(window->fullscreen);
}

TEST_F(WindowsTest, FreeWindowsOfOtherLabels) {
  auto window = app->add_window("panel");
  window->monitor = make_monitor(1920, 1080, {}, {}, {}, 2.0);
  WindowOpts opts;
  opts.label = "panel";
  opts.size = LogicalSize{300, 200};
  apply_window_geometry(*app, *window, opts);
  ASSERT_EQ(window->logical_positions.size(), 1U);
  EXPECT_EQ(window->logical_positions[0], (LogicalPosition{960 - 300 - 12, 540 - 200 - 60}));

  window->logical_positions.clear();
  opts.center = true;
  apply_window_geometry(*app, *window, opts);
  EXPECT_TRUE(window->logical_positions.empty());
  EXPECT_EQ(window->position, (PhysicalPosition{(1920 - 600) / 2, (1080 - 400) / 2}));
}

TEST_F(WindowsTest, FindActiveWindowPrefersTheFirstVisible) {
  EXPECT_EQ(find_active_window(*app), nullptr);
  auto hidden = app->add_window("a", false);
  EXPECT_EQ(find_active_window(*app), hidden);
  auto shown = app->add_window("b", true);
  EXPECT_EQ(find_active_window(*app), shown);
}

}  // namespace
}  // namespace quorvanta::ui::windows
