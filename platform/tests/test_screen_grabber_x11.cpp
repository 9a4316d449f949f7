// The screen grabber against private Xvfb servers (one with MIT-SHM, one
// without) with openbox, showing the windows of qv_test_window.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "quorvanta/platform/desktop_windows.hpp"
#include "quorvanta/platform/screen_grabber.hpp"
#include "x11_test_support.hpp"

namespace quorvanta::platform {
namespace {

using namespace x11_test;  // NOLINT: the helpers of every X11 test

constexpr std::array<std::uint8_t, 4> kLeft{0x99, 0x66, 0x33, 0xFF};   // B, G, R, A of 0x336699
constexpr std::array<std::uint8_t, 4> kRight{0x11, 0x22, 0xCC, 0xFF};  // of 0xCC2211

std::array<std::uint8_t, 4> pixel(const ScreenImage& image, std::size_t x, std::size_t y) {
  const std::uint8_t* p = image.bgra.data() + y * image.stride + x * 4;
  return {p[0], p[1], p[2], p[3]};
}

std::size_t count(const ScreenImage& image, const std::array<std::uint8_t, 4>& wanted) {
  std::size_t n = 0;
  for (std::size_t y = 0; y < image.height; ++y) {
    for (std::size_t x = 0; x < image.width; ++x) n += pixel(image, x, y) == wanted ? 1 : 0;
  }
  return n;
}

// A display with a window manager and the test program's windows.
struct Desktop {
  Xvfb xvfb;
  pid_t wm = 0;
  pid_t program = 0;
  std::filesystem::path home;

  ~Desktop() {
    stop(program);
    stop(wm);
    stop(xvfb.pid);
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
  }

  // The program's windows in the window manager's order, once both are listed.
  // Usually the program starts once the window manager runs, so that its
  // first window is taken over iconified; with `wm_after_program` the window
  // manager comes late and finds that window shown, as a slow one also may.
  std::vector<DesktopWindow> start(const std::vector<std::string>& server_options, bool wm_after_program) {
    home = std::filesystem::temp_directory_path() / ("qv-grab-" + std::to_string(::getpid()));
    std::filesystem::create_directories(home);
    if (!xvfb.start("640x480x24", server_options)) return {};
    auto desktop = make_x11_desktop_windows(xvfb.name);
    if (wm_after_program) program = spawn({QV_TEST_WINDOW_PROGRAM, xvfb.name}, {});
    wm = spawn({"openbox", "--sm-disable"}, {"DISPLAY=" + xvfb.name, "HOME=" + home.string()});
    if (!eventually([&] { return desktop->list_windows().has_value(); })) return {};
    if (!wm_after_program) program = spawn({QV_TEST_WINDOW_PROGRAM, xvfb.name}, {});
    std::vector<DesktopWindow> ours;
    eventually([&] {
      ours.clear();
      auto listed = desktop->list_windows();
      if (!listed) return false;
      for (const auto& w : *listed) {
        if (w.pid == static_cast<std::uint32_t>(program)) ours.push_back(w);
      }
      return ours.size() == 2;
    });
    return ours;
  }
};

TEST(X11ScreenGrabber, ScreenAndWindowsWithOpaqueColours) {
  struct Case {
    const char* name;
    std::vector<std::string> server_options;
    bool wm_after_program = false;
  };
  const Case cases[] = {{"xshm", {}},
                        {"xgetimage", {"-extension", "MIT-SHM"}},
                        {"xshm", {}, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.wm_after_program ? ", window manager after the program" : ""));
    Desktop desktop;
    const auto windows = desktop.start(c.server_options, c.wm_after_program);
    ASSERT_EQ(windows.size(), 2U) << "the test program's windows did not show";
    auto grabber = make_x11_screen_grabber(desktop.xvfb.name);
    ASSERT_TRUE(grabber);

    // The first window is iconified once the window manager has taken it over.
    EXPECT_TRUE(eventually([&] {
      auto hidden = (*grabber)->is_minimized(windows[0].id);
      return hidden && *hidden;
    }));
    auto shown = (*grabber)->is_minimized(windows[1].id);
    ASSERT_TRUE(shown) << shown.error();
    EXPECT_FALSE(*shown);

    // The window: both halves, every pixel opaque. The server paints the
    // background soon after mapping, so allow it a moment.
    ScreenImage window;
    ASSERT_TRUE(eventually([&] {
      return (*grabber)->grab_window(windows[1].id, window) && window.width == 120 && window.height == 80 &&
             pixel(window, 10, 10) == kLeft && pixel(window, 110, 70) == kRight;
    })) << "window " << window.width << "x" << window.height;
    EXPECT_EQ(count(window, kLeft), 60U * 80);
    EXPECT_EQ(count(window, kRight), 60U * 80);

    // The screen: its size, the window's pixels somewhere on it, all opaque.
    ScreenImage screen;
    auto grabbed = (*grabber)->grab(screen);
    ASSERT_TRUE(grabbed) << grabbed.error();
    EXPECT_EQ((*grabber)->name(), c.name);
    EXPECT_EQ(screen.width, 640U);
    EXPECT_EQ(screen.height, 480U);
    EXPECT_EQ(count(screen, kLeft), 60U * 80);
    EXPECT_EQ(count(screen, kRight), 60U * 80);
    for (std::size_t i = 3; i < screen.bgra.size(); i += 4) ASSERT_EQ(screen.bgra[i], 0xFF) << "byte " << i;

    // A buffer handed back serves the next grab into an image without one,
    // filled anew: never passed on with what it held. (Not compared with the
    // first picture: the window manager may still repaint its frames.)
    const std::uint8_t* buffer = screen.bgra.data();
    const std::size_t size = screen.bgra.size();
    std::fill(screen.bgra.begin(), screen.bgra.end(), std::uint8_t{0x5A});
    (*grabber)->give_back(std::move(screen.bgra));
    ScreenImage again;
    ASSERT_TRUE((*grabber)->grab(again));
    EXPECT_EQ(again.bgra.data(), buffer);
    ASSERT_EQ(again.bgra.size(), size);
    EXPECT_EQ(count(again, kLeft), 60U * 80);
    EXPECT_EQ(count(again, kRight), 60U * 80);
    for (std::size_t i = 3; i < again.bgra.size(); i += 4) ASSERT_EQ(again.bgra[i], 0xFF) << "byte " << i;

    // A window that is gone is an error, not a picture.
    EXPECT_FALSE((*grabber)->grab_window(0x7FFFFFF, window));
  }
}

TEST(X11ScreenGrabber, NoDisplayIsAnError) {
  auto grabber = make_x11_screen_grabber(":999");
  ASSERT_TRUE(grabber);
  ScreenImage image;
  auto grabbed = (*grabber)->grab(image);
  ASSERT_FALSE(grabbed);
  EXPECT_EQ(grabbed.error(), "no X display reachable");
}

}  // namespace
}  // namespace quorvanta::platform
