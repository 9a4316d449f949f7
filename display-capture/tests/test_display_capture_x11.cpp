// Screenshots and window captures of a private Xvfb with openbox, showing the
// windows of qv_test_window (left half 0x336699, right half 0xCC2211).
#include <gtest/gtest.h>

#include <filesystem>

#include "quorvanta/display_capture/screenshot.hpp"
#include "quorvanta/platform/desktop_windows.hpp"
#include "quorvanta/platform/screen_grabber.hpp"
#include "x11_test_support.hpp"

namespace dc = quorvanta::display_capture;
namespace qp = quorvanta::platform;
using namespace qp::x11_test;  // NOLINT: the helpers of every X11 test

namespace {

using Pixel = std::array<std::uint8_t, 4>;
constexpr Pixel kLeft{0x33, 0x66, 0x99, 0xFF};  // R, G, B, A
constexpr Pixel kRight{0xCC, 0x22, 0x11, 0xFF};

Pixel at(const std::vector<std::uint8_t>& rgba, std::uint32_t width, std::size_t x, std::size_t y) {
  const std::size_t i = (y * width + x) * 4;
  return {rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]};
}

class X11Captures : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    home_ = std::filesystem::temp_directory_path() / ("qv-dc-" + std::to_string(::getpid()));
    std::filesystem::create_directories(home_);
    ASSERT_TRUE(xvfb_.start("640x480x24"));
    wm_ = spawn({"openbox", "--sm-disable"}, {"DISPLAY=" + xvfb_.name, "HOME=" + home_.string()});
    // The program starts once the window manager runs.
    auto desktop = qp::make_x11_desktop_windows(xvfb_.name);
    ASSERT_TRUE(eventually([&] { return desktop->list_windows().has_value(); }));
    program_ = spawn({QV_TEST_WINDOW_PROGRAM, xvfb_.name}, {});
    ASSERT_GT(program_, 0);
  }
  static void TearDownTestSuite() {
    stop(program_);
    stop(wm_);
    stop(xvfb_.pid);
    std::error_code ignored;
    std::filesystem::remove_all(home_, ignored);
  }
  static inline Xvfb xvfb_;
  static inline pid_t wm_ = 0;
  static inline pid_t program_ = 0;
  static inline std::filesystem::path home_;
};

TEST_F(X11Captures, WindowOfAProcessById) {
  auto desktop = qp::make_x11_desktop_windows(xvfb_.name);
  auto grabber = qp::make_x11_screen_grabber(xvfb_.name);
  ASSERT_TRUE(grabber);
  const auto pid = static_cast<std::uint32_t>(program_);
  std::vector<std::uint8_t> rgba;
  std::uint32_t width = 0, height = 0;
  // The window manager and the program need a moment to come up.
  ASSERT_TRUE(eventually([&] {
    auto payload = dc::take_window_capture(*desktop, **grabber, pid);
    if (!payload) return false;
    auto pixels = dc::decode_image_payload(*payload, width, height);
    if (!pixels || width != 120 || height != 80) return false;
    rgba = std::move(*pixels);
    return at(rgba, width, 10, 10) == kLeft && at(rgba, width, 110, 70) == kRight;
  })) << "no capture of the program's visible window";
  EXPECT_EQ(rgba.size(), 120U * 80 * 4);
  EXPECT_FALSE(dc::take_window_capture(*desktop, **grabber, pid + 100000));
}

TEST_F(X11Captures, ScreenshotPayloadOfTheWholeScreen) {
  const dc::GrabberFactory on_test_display = [] { return qp::make_x11_screen_grabber(xvfb_.name); };
  std::vector<std::uint8_t> rgba;
  std::uint32_t width = 0, height = 0;
  ASSERT_TRUE(eventually([&] {
    auto payload = dc::take_screenshot(on_test_display);
    if (!payload) return false;
    auto pixels = dc::decode_image_payload(*payload, width, height);
    if (!pixels) return false;
    rgba = std::move(*pixels);
    return std::count(rgba.begin(), rgba.end(), 0x66) > 0;  // the window shows
  }));
  EXPECT_EQ(width, 640U);
  EXPECT_EQ(height, 480U);
  ASSERT_EQ(rgba.size(), 640U * 480 * 4);
  std::size_t left = 0;
  for (std::size_t y = 0; y < height; ++y) {
    for (std::size_t x = 0; x < width; ++x) left += at(rgba, width, x, y) == kLeft ? 1 : 0;
  }
  EXPECT_EQ(left, 60U * 80);
}

}  // namespace
