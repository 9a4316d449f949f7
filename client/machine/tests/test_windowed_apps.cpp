#include <gtest/gtest.h>

#include "quorvanta/machine/foreground.hpp"
#include "quorvanta/machine/windowed_apps.hpp"
#include "quorvanta/platform/fakes_desktop.hpp"

namespace quorvanta::machine {
namespace {

namespace cs = types::client_server;
using platform::DesktopWindow;

DesktopWindow window(std::uint64_t id, std::uint32_t pid, std::string name, std::string title) {
  return DesktopWindow{id, pid, name, "/usr/bin/" + name, std::move(title)};
}

TEST(WindowedApps, OneEntryPerTitledWindowInOrderWithTitlesUntrimmed) {
  platform::fakes::FakeDesktopWindows desktop;
  desktop.set_windows({window(1, 10, "term", "  shell  "), window(2, 11, "panel", " \t\xE3\x80\x80 "),
                       window(3, 12, "game", "Level 1"), window(4, 10, "term", "second"), window(5, 13, "bar", "")});
  const auto apps = get_windowed_apps(desktop, false);
  ASSERT_EQ(apps.size(), 3U);
  EXPECT_EQ(apps[0].title, "  shell  ");
  EXPECT_EQ(apps[0].pid, 10U);
  EXPECT_EQ(apps[0].name, "term");
  EXPECT_EQ(apps[0].path, "/usr/bin/term");
  EXPECT_EQ(apps[1].title, "Level 1");
  EXPECT_EQ(apps[2].title, "second");
  for (const auto& app : apps) EXPECT_FALSE(app.icon);
}

TEST(WindowedApps, IconsOnlyWhenAskedAndOnlyWhereTheApplicationHasOne) {
  platform::fakes::FakeDesktopWindows desktop;
  desktop.set_windows({window(1, 10, "term", "a"), window(2, 11, "game", "b")});
  desktop.set_icon(2, platform::AppIcon{"\x89PNG", 32, 16});
  EXPECT_FALSE(get_windowed_apps(desktop, false)[1].icon);
  const auto apps = get_windowed_apps(desktop, true);
  ASSERT_EQ(apps.size(), 2U);
  EXPECT_FALSE(apps[0].icon);
  ASSERT_TRUE(apps[1].icon);
  EXPECT_EQ(apps[1].icon->data, "data:image/png;base64,iVBORw==");
  EXPECT_EQ(apps[1].icon->width, 32U);
  EXPECT_EQ(apps[1].icon->height, 16U);
}

TEST(WindowedApps, FailingListerGivesNothingAndBadTextIsRepaired) {
  platform::fakes::FakeDesktopWindows desktop;
  desktop.set_windows({DesktopWindow{1, 10, "bad\xFF", "/opt/\xFE", "t\xC3"}});
  const auto apps = get_windowed_apps(desktop, false);
  ASSERT_EQ(apps.size(), 1U);
  EXPECT_EQ(apps[0].name, "bad\xEF\xBF\xBD");
  EXPECT_EQ(apps[0].path, "");
  EXPECT_EQ(apps[0].title, "t\xEF\xBF\xBD");
  desktop.fail_listing("no X display reachable");
  EXPECT_TRUE(get_windowed_apps(desktop, true).empty());
}

TEST(WindowedApps, DataUrlIsPaddedStandardBase64) {
  EXPECT_EQ(png_data_url(""), "data:image/png;base64,");
  EXPECT_EQ(png_data_url("ab"), "data:image/png;base64,YWI=");
  EXPECT_EQ(png_data_url("\xFB\xFF"), "data:image/png;base64,+/8=");
}

struct AnswerCase {
  const char* output;
  bool present;
  const char* name;
  std::uint32_t pid;
  const char* title;
  const char* path;
};

TEST(ForegroundAnswer, ParsesTheScriptOutput) {
  const AnswerCase cases[] = {
      {"Safari||512||Start Page||/Applications/Safari.app/", true, "Safari", 512, "Start Page",
       "/Applications/Safari.app/"},
      {"Finder||abc||||/System/Library/CoreServices/Finder.app/", true, "Finder", 0, "",
       "/System/Library/CoreServices/Finder.app/"},
      {"Finder||1", false, "", 0, "", ""},
      {"Finder||1||title", false, "", 0, "", ""},
      {"", false, "", 0, "", ""},
      {"  \n", false, "", 0, "", ""},
      {"  Safari||512||Start Page||/A/ \n", true, "Safari", 512, "Start Page", "/A/"},
      {"My App|| 7||a  b|| /p", true, "My App", 0, "a  b", " /p"},
      {"App||+42||t||p||extra||more", true, "App", 42, "t", "p"},
      {"App||4294967295||t||p", true, "App", 4294967295U, "t", "p"},
      {"App||4294967296||t||p", true, "App", 0, "t", "p"},
      {"App||-1||t||p", true, "App", 0, "t", "p"},
      {"App||12x||t||p", true, "App", 0, "t", "p"},
      {"A||B||1||Title||/p", true, "A", 0, "1", "Title"},  // "||" inside a name shifts the fields
      {"||||||", true, "", 0, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    const auto info = parse_foreground_answer(c.output);
    ASSERT_EQ(info.has_value(), c.present);
    if (!info) continue;
    EXPECT_EQ(info->name, c.name);
    EXPECT_EQ(info->pid, c.pid);
    EXPECT_EQ(info->title, c.title);
    EXPECT_EQ(info->path, c.path);
    EXPECT_EQ(info->start_time, 0U);
    EXPECT_EQ(info->run_time, 0U);
    EXPECT_EQ(info->user_id, "");
    EXPECT_FALSE(info->icon);
  }
  EXPECT_EQ(parse_foreground_answer("Caf\xE9||1||t||p")->name, "Caf\xEF\xBF\xBD");
}

TEST(ForegroundAnswer, ScriptIsEighteenIndentedLines) {
  const std::pair<int, const char*> lines[] = {
      {0, ""},
      {8, "tell application \"System Events\""},
      {12, "set frontProcess to first application process whose frontmost is true"},
      {12, "set appName to name of frontProcess"},
      {12, "set appPid to unix id of frontProcess"},
      {12, "try"},
      {16, "set appTitle to name of window 1 of frontProcess"},
      {12, "on error"},
      {16, "set appTitle to \"\""},
      {12, "end try"},
      {12, "try"},
      {16, "set appPath to posix path of application file of frontProcess"},
      {12, "on error"},
      {16, "set appPath to \"\""},
      {12, "end try"},
      {12, "return appName & \"||\" & appPid & \"||\" & appTitle & \"||\" & appPath"},
      {8, "end tell"},
      {8, ""},
  };
  std::string expected;
  for (std::size_t i = 0; i < std::size(lines); ++i) {
    if (i > 0) expected += '\n';
    expected += std::string(static_cast<std::size_t>(lines[i].first), ' ') + lines[i].second;
  }
  EXPECT_EQ(std::string(kForegroundScript), expected);
}

TEST(ForegroundApp, TheActiveWindowsApplication) {
  platform::fakes::FakeDesktopWindows desktop;
  desktop.set_windows({window(1, 10, "term", "shell"), window(2, 11, "game", "Level 1")});
  EXPECT_FALSE(foreground_app(desktop));  // no active window
  desktop.set_active(2);
  const auto info = foreground_app(desktop);
  ASSERT_TRUE(info);
  cs::AppInfo expected;
  expected.name = "game";
  expected.path = "/usr/bin/game";
  expected.title = "Level 1";
  expected.pid = 11;
  EXPECT_EQ(*info, expected);
  desktop.fail_active("no EWMH window manager");
  EXPECT_FALSE(foreground_app(desktop));
}

}  // namespace
}  // namespace quorvanta::machine
