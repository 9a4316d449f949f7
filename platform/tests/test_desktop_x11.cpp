// The X11 readers against a private Xvfb (1280x800) with openbox as the
// window manager and two windows, each owned by a child process of its own.
// GoogleTest before Xlib, whose None and Bool are macros.
#include <gtest/gtest.h>
// clang-format off
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
// clang-format on
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "quorvanta/platform/desktop_windows.hpp"
#include "quorvanta/platform/display.hpp"

#include "x11_test_support.hpp"

namespace quorvanta::platform {
namespace {

using namespace x11_test;  // NOLINT: the helpers of every X11 test

Atom atom(Display* display, const char* name) {
  return XInternAtom(display, name, False);
}

// The child's window: titled (in _NET_WM_NAME, or only in a Latin-1 WM_NAME
// when `title` is empty), with its pid and class, and an icon in two sizes
// when asked; the child then waits until it is killed.
[[noreturn]] void run_window(const std::string& display_name, const std::string& title, bool with_icon) {
  Display* display = XOpenDisplay(display_name.c_str());
  if (display == nullptr) ::_exit(1);
  const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 200, 100, 0, 0, 0);
  XStoreName(display, window, "Caf\xE9");
  if (!title.empty()) {
    XChangeProperty(display, window, atom(display, "_NET_WM_NAME"), atom(display, "UTF8_STRING"), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(title.data()), static_cast<int>(title.size()));
  }
  const long pid = ::getpid();
  XChangeProperty(display, window, atom(display, "_NET_WM_PID"), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&pid), 1);
  XClassHint hint{const_cast<char*>("qvwin"), const_cast<char*>("QvWindow")};
  XSetClassHint(display, window, &hint);
  if (with_icon) {
    std::vector<long> icon{16, 16};
    icon.resize(2 + 16 * 16, 0x80FF0000);
    icon.push_back(32);
    icon.push_back(32);
    icon.resize(icon.size() + 32 * 32, static_cast<long>(0xFF00FF00));
    XChangeProperty(display, window, atom(display, "_NET_WM_ICON"), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(icon.data()), static_cast<int>(icon.size()));
  }
  // A window manager still starting may drop the map request: ask again
  // until the window is shown.
  for (;;) {
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, window, &attributes) != 0 && attributes.map_state == IsUnmapped) {
      XMapWindow(display, window);
    }
    XFlush(display);
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
    }
    pollfd p{ConnectionNumber(display), POLLIN, 0};
    ::poll(&p, 1, 500);
  }
}

class X11Desktop : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    home_ = std::filesystem::temp_directory_path() / ("qv-openbox-" + std::to_string(::getpid()));
    std::filesystem::create_directories(home_);
    ASSERT_TRUE(xvfb_.start("1280x800x24")) << "Xvfb did not start";
    wm_ = spawn({"openbox", "--sm-disable"}, {"DISPLAY=" + xvfb_.name, "HOME=" + home_.string()});
    ASSERT_GT(wm_, 0) << "openbox did not start";
    probe_ = XOpenDisplay(xvfb_.name.c_str());
    ASSERT_NE(probe_, nullptr);
    const Atom check = atom(probe_, "_NET_SUPPORTING_WM_CHECK");
    ASSERT_TRUE(eventually([&] {
      Atom type = None;
      int format = 0;
      unsigned long items = 0, after = 0;
      unsigned char* data = nullptr;
      XGetWindowProperty(probe_, DefaultRootWindow(probe_), check, 0, 1, False, XA_WINDOW, &type, &format, &items,
                         &after, &data);
      if (data != nullptr) XFree(data);
      return items == 1;
    })) << "no EWMH window manager came up";
    for (int i = 0; i < 3; ++i) {
      const pid_t child = ::fork();
      if (child == 0) run_window(xvfb_.name, kTitles[i], i == 0);
      windows_pids_.push_back(child);
    }
  }

  static void TearDownTestSuite() {
    if (probe_ != nullptr) XCloseDisplay(probe_);
    probe_ = nullptr;
    for (auto& pid : windows_pids_) stop(pid);
    windows_pids_.clear();
    stop(wm_);
    stop(xvfb_.pid);
    std::error_code ignored;
    std::filesystem::remove_all(home_, ignored);
  }

  // The test windows, listed (in the window manager's order).
  static std::vector<DesktopWindow> wait_for_ours(DesktopWindows& desktop) {
    std::vector<DesktopWindow> ours;
    eventually([&] {
      ours.clear();
      auto listed = desktop.list_windows();
      if (!listed) return false;
      for (const auto& w : *listed) {
        if (title_of(w.pid)) ours.push_back(w);
      }
      return ours.size() == windows_pids_.size();
    });
    return ours;
  }

  // The title the window of this pid was given; none for another process.
  static std::optional<std::string> title_of(std::uint32_t pid) {
    for (std::size_t i = 0; i < windows_pids_.size(); ++i) {
      if (pid == static_cast<std::uint32_t>(windows_pids_[i])) return std::string(kTitles[i]);
    }
    return std::nullopt;
  }

  static void activate(std::uint64_t id) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = static_cast<Window>(id);
    event.xclient.message_type = atom(probe_, "_NET_ACTIVE_WINDOW");
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2;  // from a pager: no focus-stealing prevention
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(probe_, DefaultRootWindow(probe_), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XFlush(probe_);
  }

  static constexpr const char* kTitles[] = {"Fen\xC3\xAAtre one", "  second  ", ""};
  static inline Xvfb xvfb_;
  static inline pid_t wm_ = 0;
  static inline std::vector<pid_t> windows_pids_;
  static inline Display* probe_ = nullptr;
  static inline std::filesystem::path home_;
};

TEST_F(X11Desktop, ListsTheWindowsWithTitlesPidsClassesAndExecutables) {
  auto desktop = make_x11_desktop_windows(xvfb_.name);
  const auto ours = wait_for_ours(*desktop);
  ASSERT_EQ(ours.size(), 3U);
  char self[PATH_MAX] = {};
  ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
  for (const auto& w : ours) {
    const std::string given = *title_of(w.pid);
    // Without _NET_WM_NAME the Latin-1 WM_NAME, as UTF-8.
    EXPECT_EQ(w.title, given.empty() ? "Caf\xC3\xA9" : given);
    EXPECT_EQ(w.app_name, "QvWindow");
    EXPECT_EQ(w.app_path, self);  // the children are forks of this program
    EXPECT_NE(w.id, 0U);
  }
}

TEST_F(X11Desktop, FollowsTheActiveWindow) {
  auto desktop = make_x11_desktop_windows(xvfb_.name);
  const auto ours = wait_for_ours(*desktop);
  ASSERT_EQ(ours.size(), 3U);
  for (const auto& target : {ours[0], ours[1], ours[0]}) {
    activate(target.id);
    std::optional<DesktopWindow> active;
    EXPECT_TRUE(eventually([&] {
      auto answer = desktop->active_window();
      active = answer ? *answer : std::nullopt;
      return active && active->id == target.id;
    })) << "window "
        << target.id << " never became active";
    if (active) {
      EXPECT_EQ(*active, target);
    }
  }
}

TEST_F(X11Desktop, IconIsTheLargestSizeAsPngAndXErrorsAreHarmless) {
  auto desktop = make_x11_desktop_windows(xvfb_.name);
  const auto ours = wait_for_ours(*desktop);
  ASSERT_EQ(ours.size(), 3U);
  for (const auto& w : ours) {
    const auto icon = desktop->app_icon(w);
    // openbox gives a window without an icon its own default one.
    if (w.pid != static_cast<std::uint32_t>(windows_pids_[0])) continue;
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->width, 32U);
    EXPECT_EQ(icon->height, 32U);
    ASSERT_GT(icon->png.size(), 24U);
    EXPECT_EQ(icon->png.substr(0, 8), std::string("\x89PNG\r\n\x1A\n", 8));
    EXPECT_EQ(icon->png.substr(12, 4), "IHDR");
    EXPECT_EQ(icon->png.substr(16, 8), std::string("\0\0\0\x20\0\0\0\x20", 8));  // 32 x 32
  }
  // A window that does not exist: BadWindow must not end the process.
  DesktopWindow gone;
  gone.id = 0x7FFFFF;
  EXPECT_FALSE(desktop->app_icon(gone));
  EXPECT_TRUE(desktop->list_windows());
}

TEST_F(X11Desktop, ScreenSizeComesFromRandR) {
  EXPECT_EQ(make_linux_display_info(xvfb_.name)->first_display_size(), (DisplaySize{1280, 800}));
}

TEST_F(X11Desktop, IdleTimeGrowsWithoutInputAndDropsAfterAKey) {
  auto idle = make_linux_idle_time(xvfb_.name);
  std::uint64_t before = 0;
  ASSERT_TRUE(eventually([&] {
    before = idle->idle_seconds().value_or(0);
    return before >= 2;
  }));
  const KeyCode shift = XKeysymToKeycode(probe_, XK_Shift_L);
  XTestFakeKeyEvent(probe_, shift, True, CurrentTime);
  XTestFakeKeyEvent(probe_, shift, False, CurrentTime);
  XSync(probe_, False);
  EXPECT_TRUE(eventually([&] { return idle->idle_seconds().value_or(before) < before; }));
}

// Without a server, and with one that goes away: every call answers, none
// ends the process.
TEST(X11Unreachable, CallsFailWithATextAndTheProcessGoesOn) {
  auto desktop = make_x11_desktop_windows(":9998");
  EXPECT_EQ(desktop->list_windows().error(), "no X display reachable");
  EXPECT_EQ(desktop->active_window().error(), "no X display reachable");
  EXPECT_FALSE(desktop->app_icon(DesktopWindow{1, 1, "", "", ""}));
  EXPECT_FALSE(make_linux_idle_time(":9998")->idle_seconds());

  Xvfb server;
  ASSERT_TRUE(server.start("640x480x24"));
  desktop = make_x11_desktop_windows(server.name);
  auto idle = make_linux_idle_time(server.name);
  auto display = make_linux_display_info(server.name);
  EXPECT_EQ(desktop->list_windows().error(), "no EWMH window manager");
  EXPECT_TRUE(idle->idle_seconds());
  EXPECT_EQ(display->first_display_size(), (DisplaySize{640, 480}));
  stop(server.pid);
  // The first call after the loss may still see the broken connection; the
  // next ones find no server.
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(desktop->list_windows());
    EXPECT_FALSE(idle->idle_seconds());
    display->first_display_size();  // the DRM fallback, whatever this machine has
  }
  EXPECT_EQ(desktop->list_windows().error(), "no X display reachable");
}

// A server that does not come up is not left behind: a test that fails
// there would otherwise leave it holding the test's output open.
TEST(X11Unreachable, ServerThatDoesNotComeUpIsStopped) {
  Xvfb server;
  EXPECT_FALSE(server.start("640x480x24", {"-no-such-option"}));
  EXPECT_EQ(server.pid, 0);
}

}  // namespace
}  // namespace quorvanta::platform
