/*
 * Tests the window commands. parse_display_mode and choose_preset are checked directly. The
 * commands prepare_window, lock_system, reveal_window, set_shutdown_guard and exit_app run through
 * a Dispatcher backed by a fake app, engine and presentation backend. A call is answered once the
 * task executor runs, but window and kiosk changes wait until app->drain() runs the work queued
 * for the main thread. KIOSK_ENFORCE, ALLOW_QUIT, GUARD_TARGET and PREV_OPTS are globals, so SetUp
 * resets them before each test.
 */
#include <gtest/gtest.h>

#include "command_fixtures.hpp"
#include "quorvanta/ui/commands/window_commands.hpp"
#include "quorvanta/ui/kiosk/quit_blocker.hpp"
#include "quorvanta/ui/windows/geometry_guard.hpp"
#include "quorvanta/ui/windows/windows.hpp"

namespace quorvanta::ui::commands {
namespace {

using namespace quorvanta::ui::testing;
using nlohmann::json;
using windows::WindowOpts;

// Runs at static initialisation, before any test, and stretches the geometry guard's interval to a
// day. The comma expression yields true so the result can be stored in a constant.
const bool kQuietGuardForTestWindowCommands = (windows::set_geometry_guard_interval(std::chrono::hours(24)), true);

// Parsing trims surrounding blanks and ignores ASCII case. Empty or blank text, an unknown word,
// "games" and a non-ASCII letter all give no mode.
TEST(DisplayMode, Parsing) {
  struct Row {
    std::optional<std::string> text;
    std::optional<ClientDisplayMode> mode;
  };
  const Row rows[] = {
      {std::nullopt, std::nullopt},
      {"Game", ClientDisplayMode::Game},
      {"game", ClientDisplayMode::Game},
      {"  DESKTOP \t", ClientDisplayMode::Desktop},
      {"Desktop", ClientDisplayMode::Desktop},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"Tablet", std::nullopt},
      {"games", std::nullopt},
      {"DESKTÖP", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text.value_or("(none)"));
    EXPECT_EQ(parse_display_mode(row.text), row.mode);
  }
}

// A locked session always gets the idle preset, whatever the mode. Unlocked, Desktop gets
// online_desktop, while Game or no mode gets online_game.
TEST(DisplayMode, PresetChoice) {
  EXPECT_EQ(choose_preset(true, std::nullopt), WindowOpts::idle());
  EXPECT_EQ(choose_preset(true, ClientDisplayMode::Desktop), WindowOpts::idle());
  EXPECT_EQ(choose_preset(false, ClientDisplayMode::Desktop), WindowOpts::online_desktop());
  EXPECT_EQ(choose_preset(false, ClientDisplayMode::Game), WindowOpts::online_game());
  EXPECT_EQ(choose_preset(false, std::nullopt), WindowOpts::online_game());
}

class WindowCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    (void)kQuietGuardForTestWindowCommands;
    windows::KIOSK_ENFORCE.store(true);
    windows::GUARD_TARGET.clear();
    kiosk::PREV_OPTS.clear();
    kiosk::install_presentation_backend(presentation);
    quit_blocker::ALLOW_QUIT.store(true);
    // The fake primary monitor is 1920x1080, and its last two arguments place a 1920x1055 area at
    // (0,25).
    app->primary = make_monitor(1920, 1080, {0, 0}, {0, 25}, {1920, 1055});
    app->state().manage(std::make_shared<AppState>(AppState{engine, app}));
    register_window_commands(dispatcher);
    window = app->add_window("idle");
  }
  void TearDown() override { kiosk::install_presentation_backend(nullptr); }

  // invoke must accept the command. tasks.run() then runs the executor's queued work so the answer
  // is filled, but main-thread work still waits for app->drain().
  Answer call(const std::string& name, const json& args) {
    Answer answer;
    EXPECT_TRUE(dispatcher.invoke(name, args, answer.responder()));
    tasks.run();
    return answer;
  }

  std::shared_ptr<FakeApp> app = std::make_shared<FakeApp>();
  std::shared_ptr<FakeEngine> engine = std::make_shared<FakeEngine>();
  std::shared_ptr<FakePresentation> presentation = std::make_shared<FakePresentation>();
  TestTasks tasks;
  Dispatcher dispatcher{app, tasks.executor()};
  std::shared_ptr<FakeWindow> window;
};

TEST_F(WindowCommandsTest, PrepareLockedWithoutModeReadsTheEngineAndEntersTheKiosk) {
  window->visible = false;
  Answer answer = call("prepare_window", {{"locked", true}});
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.payload, "true");
  // With no displayMode, the engine's mode is read once.
  EXPECT_EQ(engine->reads, 1);
  // Answered before the main thread has done anything.
  EXPECT_TRUE(quit_blocker::ALLOW_QUIT.load());
  // Before drain, the answer has come back but quit is still allowed and the options are
  // untouched.
  EXPECT_EQ(presentation->options, 0U);

  app->drain();
  EXPECT_FALSE(quit_blocker::ALLOW_QUIT.load());
  // 0x3fa is the options value the lock applies through the presentation backend, and the same
  // value is expected on every lock in this file.
  EXPECT_EQ(presentation->options, 0x3faU);
  EXPECT_EQ(window->size, (PhysicalSize{1920, 1080}));
  EXPECT_FALSE(window->visible);  // deferred: reshaped, not shown
  EXPECT_EQ(window->focus_count, 0);
  EXPECT_TRUE(windows::KIOSK_ENFORCE.load());
}

TEST_F(WindowCommandsTest, PrepareUnlockedDesktopInCapitalsWithBlanks) {
  call("prepare_window", {{"locked", false}, {"displayMode", "  DESKTOP "}});
  EXPECT_FALSE(windows::KIOSK_ENFORCE.load());  // before the hand-over runs
  app->drain();
  EXPECT_EQ(engine->reads, 0);
  // The desktop preset takes the right third of the monitor: 1920/3 = 640 wide at x = 1920 − 640 =
  // 1280, with the 1055 height and the y of 25 from the monitor's area.
  EXPECT_EQ(window->size, (PhysicalSize{640, 1055}));
  EXPECT_EQ(window->position, (PhysicalPosition{1280, 25}));
  EXPECT_EQ(window->focus_count, 0);
  EXPECT_TRUE(quit_blocker::ALLOW_QUIT.load());
  EXPECT_EQ(presentation->options, 0U);  // default options: never locked before
}

TEST_F(WindowCommandsTest, UnusableModeFallsBackToTheEngine) {
  engine->mode = ClientDisplayMode::Desktop;
  // "Tablet" does not parse, so the engine's mode is read. Its Desktop gives the 640-wide preset.
  call("prepare_window", {{"locked", false}, {"displayMode", "Tablet"}});
  app->drain();
  EXPECT_EQ(engine->reads, 1);
  EXPECT_EQ(window->size, (PhysicalSize{640, 1055}));

  engine->mode.reset();
  call("prepare_window", {{"locked", false}, {"displayMode", "Tablet"}});
  app->drain();
  // With no engine mode either, the game preset fills the whole 1920x1080 monitor.
  EXPECT_EQ(window->size, (PhysicalSize{1920, 1080}));
}

TEST_F(WindowCommandsTest, LockSystemShowsAndFocusesAtOnce) {
  window->visible = false;
  call("lock_system", {{"locked", true}});
  app->drain();
  // Unlike prepare_window, lock_system shows and focuses the window.
  EXPECT_TRUE(window->visible);
  EXPECT_EQ(window->focus_count, 1);
  EXPECT_EQ(presentation->options, 0x3faU);
}

TEST_F(WindowCommandsTest, RevealAfterPrepareLeavesTheKioskFlagsAlone) {
  call("prepare_window", {{"locked", true}});
  app->drain();
  const auto options_before = presentation->history.size();
  quit_blocker::ALLOW_QUIT.store(false);
  window->visible = false;
  window->position = PhysicalPosition{7, 7};
  Answer answer = call("reveal_window", {{"locked", true}});
  EXPECT_EQ(answer.payload, "true");
  app->drain();
  EXPECT_TRUE(window->visible);
  EXPECT_EQ(window->focus_count, 1);
  EXPECT_EQ(window->position, (PhysicalPosition{0, 0}));
  // Reveal shows the window, focuses it and moves it to (0,0). It adds no presentation changes and
  // leaves ALLOW_QUIT as the test set it.
  EXPECT_EQ(presentation->history.size(), options_before);
  EXPECT_FALSE(quit_blocker::ALLOW_QUIT.load());
  EXPECT_TRUE(windows::KIOSK_ENFORCE.load());
}

TEST_F(WindowCommandsTest, LockUnlockTwiceRestoresTheOptionsFromBeforeTheFirstLock) {
  // The options from before the first lock are restored after each unlock, so 0x5 comes back in
  // both rounds.
  presentation->options = 0x5;  // the system's options at start
  for (int round = 0; round < 2; ++round) {
    call("lock_system", {{"locked", true}});
    app->drain();
    EXPECT_EQ(presentation->options, 0x3faU);
    call("lock_system", {{"locked", false}});
    app->drain();
    EXPECT_EQ(presentation->options, 0x5U);
  }
  // Two rounds of one lock and one unlock make four activations.
  EXPECT_EQ(presentation->activations, 4);
}

TEST_F(WindowCommandsTest, NoWindowStillSwitchesTheKiosk) {
  // Even with the idle window removed, the kiosk state still switches.
  app->remove("idle");
  call("prepare_window", {{"locked", true}});
  app->drain();
  EXPECT_FALSE(quit_blocker::ALLOW_QUIT.load());
  EXPECT_EQ(presentation->options, 0x3faU);
}

TEST_F(WindowCommandsTest, AFailedHandOverRejectsAfterTheFlagWasWritten) {
  app->loop_gone = true;
  Answer answer = call("prepare_window", {{"locked", false}, {"displayMode", "Game"}});
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.failure(), webview::kMainThreadGone);
  // KIOSK_ENFORCE was true from SetUp and is now false, so the command wrote it before the
  // hand-over to the main thread failed.
  EXPECT_FALSE(windows::KIOSK_ENFORCE.load());
  Answer reveal = call("reveal_window", {{"locked", true}});
  EXPECT_EQ(reveal.failure(), webview::kMainThreadGone);
}

TEST_F(WindowCommandsTest, ShutdownGuardAnswersNullAndChangesNothing) {
  for (bool enabled : {true, false}) {
    Answer answer = call("set_shutdown_guard", {{"enabled", enabled}});
    EXPECT_EQ(answer.payload, "null");
  }
  // Both values answer null, queue no main-thread work and leave ALLOW_QUIT as it was.
  EXPECT_TRUE(app->queue.empty());
  EXPECT_TRUE(quit_blocker::ALLOW_QUIT.load());
}

TEST_F(WindowCommandsTest, ExitAppEndsTheProcessWithoutAnswering) {
  std::vector<int> statuses;
  // The recorder replaces the process end so the test survives. It is removed again right after
  // the call.
  set_end_process([&](int status) { statuses.push_back(status); });
  Answer answer = call("exit_app", json::object());
  set_end_process(nullptr);
  EXPECT_EQ(statuses, (std::vector<int>{0}));
  // exit_app ends with status 0 and never answers the page.
  EXPECT_FALSE(answer.answered);
  EXPECT_EQ(engine->reads, 0);
}

}  // namespace
}  // namespace quorvanta::ui::commands
