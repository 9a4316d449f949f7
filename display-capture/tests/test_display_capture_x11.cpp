// Screenshots and window captures of a private Xvfb with openbox, showing the
// windows of qv_test_window (left half 0x336699, right half 0xCC2211).
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <optional>

#include "quorvanta/display_capture/screenshot.hpp"
#include "quorvanta/platform/desktop_windows.hpp"
#include "quorvanta/platform/pointer.hpp"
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
    program_ = spawn({QV_TEST_WINDOW_PROGRAM, xvfb_.name, "--pointer"}, {});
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

  // One grabber kept across screenshots, as the program keeps it: each shot
  // hands its buffer back for the next one, and shows the window whole. (Not
  // compared with the first picture: the window manager may still repaint
  // its frames, and the program iconify its first window again.)
  std::shared_ptr<qp::ScreenGrabber> kept = std::move(*qp::make_x11_screen_grabber(xvfb_.name));
  const dc::GrabberFactory through_kept = [kept]() -> quorvanta::Expected<std::unique_ptr<qp::ScreenGrabber>, std::string> {
    return qp::share_screen_grabber(kept);
  };
  for (int shot = 0; shot < 2; ++shot) {
    SCOPED_TRACE("shot " + std::to_string(shot));
    auto payload = dc::take_screenshot(through_kept);
    ASSERT_TRUE(payload) << payload.error();
    auto pixels = dc::decode_image_payload(*payload, width, height);
    ASSERT_TRUE(pixels);
    ASSERT_EQ(std::pair(width, height), std::pair(640U, 480U));
    std::size_t halves[2] = {0, 0};
    for (std::size_t y = 0; y < height; ++y) {
      for (std::size_t x = 0; x < width; ++x) {
        halves[0] += at(*pixels, width, x, y) == kLeft ? 1 : 0;
        halves[1] += at(*pixels, width, x, y) == kRight ? 1 : 0;
      }
    }
    EXPECT_EQ(halves[0], 60U * 80);
    EXPECT_EQ(halves[1], 60U * 80);
    for (std::size_t i = 3; i < pixels->size(); i += 4) ASSERT_EQ((*pixels)[i], 0xFF) << "byte " << i;
  }
}

}  // namespace

namespace {

using Bgra = std::array<std::uint8_t, 4>;
constexpr Bgra kLeftBgra{0x99, 0x66, 0x33, 0xFF};
constexpr Bgra kRightBgra{0x11, 0x22, 0xCC, 0xFF};
constexpr Bgra kPointerBgra{0x00, 0xFF, 0x00, 0xFF};  // the program's 8 x 8 pointer
constexpr Bgra kBlack{0, 0, 0, 0xFF};

Bgra bgra_at(const dc::Frame& frame, std::size_t x, std::size_t y) {
  const std::size_t i = (y * frame.width + x) * 4;
  return {frame.data[i], frame.data[i + 1], frame.data[i + 2], frame.data[i + 3]};
}

std::size_t count_of(const dc::Frame& frame, const Bgra& wanted) {
  std::size_t n = 0;
  for (std::size_t y = 0; y < frame.height; ++y) {
    for (std::size_t x = 0; x < frame.width; ++x) n += bgra_at(frame, x, y) == wanted ? 1 : 0;
  }
  return n;
}

// The top-left corner of the program's window on a picture of the screen.
std::optional<std::pair<std::size_t, std::size_t>> window_corner(const dc::Frame& screen) {
  for (std::size_t y = 0; y < screen.height; ++y) {
    for (std::size_t x = 0; x < screen.width; ++x) {
      if (bgra_at(screen, x, y) == kLeftBgra) return std::pair(x, y);
    }
  }
  return std::nullopt;
}

// Waits until the capturer delivers the test window whole: 120 x 80, its two
// halves where they belong. `frame` holds the last frame taken.
bool whole_window_captured(dc::Capturer& capturer, dc::Frame& frame) {
  return eventually([&] {
    auto next = capturer.get_next_frame_timeout(std::chrono::seconds(4));
    if (!next) return false;
    frame = std::move(*next);
    return frame.width == 120 && frame.height == 80 && bgra_at(frame, 10, 10) == kLeftBgra &&
           bgra_at(frame, 110, 70) == kRightBgra;
  });
}

// The program's shown window, once the window manager lists it: its second
// window, made once the first is minimized. Not just any window of the
// program that shows: a window manager that is slow, or came after the
// program, takes the first over shown, and it shows until the program has
// minimized it.
std::uint32_t shown_window_of(const std::string& display, pid_t program) {
  auto desktop = qp::make_x11_desktop_windows(display);
  auto grabber = qp::make_x11_screen_grabber(display);
  std::uint32_t found = 0;
  eventually([&] {
    auto listed = desktop->list_windows();
    if (!listed) return false;
    std::vector<std::uint64_t> ours;  // in the order the window manager took them over
    for (const auto& w : *listed) {
      if (w.pid == static_cast<std::uint32_t>(program)) ours.push_back(w.id);
    }
    if (ours.size() != 2) return false;
    auto minimized = (*grabber)->is_minimized(ours[1]);
    if (!minimized || *minimized) return false;
    found = static_cast<std::uint32_t>(ours[1]);
    return true;
  });
  return found;
}

}  // namespace

// One picture with the given options, taken on the test display.
class X11CaptureTargets : public X11Captures {
 protected:
  // A test that ended the program leaves a new one for the next.
  void SetUp() override {
    if (program_ == 0) program_ = spawn({QV_TEST_WINDOW_PROGRAM, xvfb_.name, "--pointer"}, {});
    ASSERT_GT(program_, 0);
  }

  static quorvanta::Expected<dc::Frame, std::string> capture(dc::Options options, dc::Capturer* keep = nullptr) {
    auto capturer = dc::Capturer::build(
        std::move(options), [] { return qp::make_x11_screen_grabber(xvfb_.name); },
        [] { return qp::make_x11_pointer_reader(xvfb_.name); });
    if (!capturer) return quorvanta::unexpected(std::move(capturer.error()));
    if (auto started = capturer->start_capture(); !started) return quorvanta::unexpected(std::move(started.error()));
    auto frame = capturer->get_next_frame_timeout(std::chrono::seconds(4));
    if (keep != nullptr) *keep = std::move(*capturer);
    return frame;
  }

  static std::uint32_t shown_window() { return shown_window_of(xvfb_.name, program_); }

  // The screen once the window shows on it, and where its corner is.
  static std::pair<dc::Frame, std::pair<std::size_t, std::size_t>> screen_with_window(dc::Options options = {}) {
    dc::Frame screen;
    std::optional<std::pair<std::size_t, std::size_t>> corner;
    eventually([&] {
      auto frame = capture(options);
      if (!frame) return false;
      screen = std::move(*frame);
      corner = window_corner(screen);
      return corner.has_value();
    });
    return {std::move(screen), corner.value_or(std::pair<std::size_t, std::size_t>{0, 0})};
  }
};

TEST_F(X11CaptureTargets, WindowFollowedAsItMovesAndResizesUntilItGoes) {
  const std::uint32_t id = shown_window();
  ASSERT_NE(id, 0U) << "the program's window did not show";
  dc::Capturer capturer = *dc::Capturer::build({.target = dc::Target{dc::Target::Kind::Window, id, "", id}},
                                              [] { return qp::make_x11_screen_grabber(xvfb_.name); });
  ASSERT_TRUE(capturer.start_capture());
  dc::Frame frame;
  ASSERT_TRUE(whole_window_captured(capturer, frame)) << frame.width << "x" << frame.height;
  EXPECT_EQ(count_of(frame, kLeftBgra), 60U * 80);
  EXPECT_EQ(count_of(frame, kRightBgra), 60U * 80);

  // Moved to (200, 150) and made 160 x 100, its right part now 60 wide.
  ASSERT_EQ(::kill(program_, SIGUSR1), 0);
  ASSERT_TRUE(eventually([&] {
    auto next = capturer.get_next_frame_timeout(std::chrono::seconds(4));
    if (!next) return false;
    frame = std::move(*next);
    return frame.width == 160 && frame.height == 100 && bgra_at(frame, 150, 90) == kRightBgra;
  })) << frame.width << "x" << frame.height;
  EXPECT_EQ(count_of(frame, kLeftBgra), 100U * 100);
  EXPECT_EQ(count_of(frame, kRightBgra), 60U * 100);

  // The program ends: so does the capture, with the reason.
  stop(program_);
  std::string error;
  ASSERT_TRUE(eventually([&] {
    auto next = capturer.get_next_frame_timeout(std::chrono::milliseconds(200));
    if (next) return false;
    error = next.error();
    return error != "time limit reached";
  }));
  EXPECT_EQ(error, "the captured window is gone");
  EXPECT_EQ(capturer.get_next_frame_timeout(std::chrono::seconds(1)).error(), "capture not running");
}

TEST_F(X11CaptureTargets, CropAcrossTheWindowAndAnAreaOffTheScreen) {
  const auto [screen, corner] = screen_with_window();
  ASSERT_EQ(screen.width, 640U);
  const auto [x, y] = corner;
  ASSERT_TRUE(window_corner(screen)) << "the window did not show";
  // 20 x 30 around the boundary between the halves, at x + 60.
  auto crop = capture({.crop_area = dc::CropArea{static_cast<double>(x + 50), static_cast<double>(y + 10), 20, 30}});
  ASSERT_TRUE(crop) << crop.error();
  ASSERT_EQ(std::pair(crop->width, crop->height), std::pair(20U, 30U));
  for (std::size_t row = 0; row < 30; ++row) {
    for (std::size_t column = 0; column < 20; ++column) {
      ASSERT_EQ(bgra_at(*crop, column, row), column < 10 ? kLeftBgra : kRightBgra) << column << "," << row;
    }
  }
  auto beyond = capture({.crop_area = dc::CropArea{600, 470, 41, 10}});
  ASSERT_FALSE(beyond);
  EXPECT_EQ(beyond.error(), "crop area 600,470 41x10 lies outside the 640x480 target");
}

TEST_F(X11CaptureTargets, ExcludedWindowIsPaintedOut) {
  const std::uint32_t id = shown_window();
  ASSERT_NE(id, 0U);
  const auto [plain, corner] = screen_with_window();
  ASSERT_TRUE(window_corner(plain));
  const std::size_t black_before = count_of(plain, kBlack);
  dc::Options options;
  options.excluded_targets = std::vector<dc::Target>{{dc::Target::Kind::Window, id, "", id}};
  auto left_out = capture(options);
  ASSERT_TRUE(left_out) << left_out.error();
  EXPECT_EQ(count_of(*left_out, kLeftBgra), 0U);
  EXPECT_EQ(count_of(*left_out, kRightBgra), 0U);
  // The window and its frame (title bar, border) became black; the rest of
  // the screen is as it was.
  EXPECT_GE(count_of(*left_out, kBlack), black_before + 120U * 80);
  const auto [x, y] = corner;
  EXPECT_EQ(bgra_at(*left_out, x + 5, y + 5), kBlack);
  std::size_t changed_elsewhere = 0;
  for (std::size_t row = 0; row < plain.height; ++row) {
    for (std::size_t column = 0; column < plain.width; ++column) {
      const bool near_window = column + 40 >= x && column < x + 160 && row + 60 >= y && row < y + 120;
      if (!near_window && bgra_at(plain, column, row) != bgra_at(*left_out, column, row)) ++changed_elsewhere;
    }
  }
  EXPECT_EQ(changed_elsewhere, 0U);
}

TEST_F(X11CaptureTargets, PointerDrawnOnlyWhenAsked) {
  // The program puts the pointer at (30, 40) of its window; its 8 x 8 green
  // square has its hotspot at the top-left corner.
  const auto [plain, corner] = screen_with_window();
  ASSERT_TRUE(window_corner(plain));
  const auto [x, y] = corner;
  dc::Frame with;
  ASSERT_TRUE(eventually([&] {
    auto frame = capture({.show_cursor = true});
    if (!frame) return false;
    with = std::move(*frame);
    return bgra_at(with, x + 30, y + 40) == kPointerBgra;
  })) << "no pointer at the window's (30, 40)";
  EXPECT_EQ(count_of(with, kPointerBgra), 64U);
  EXPECT_EQ(bgra_at(with, x + 37, y + 47), kPointerBgra);
  EXPECT_EQ(bgra_at(with, x + 38, y + 48), kLeftBgra);

  auto without = capture({.show_cursor = false});
  ASSERT_TRUE(without);
  EXPECT_EQ(count_of(*without, kPointerBgra), 0U);
  EXPECT_EQ(bgra_at(*without, x + 30, y + 40), kLeftBgra);
}

// A display whose window manager comes after the test program has shown its
// first window: it takes that window over shown, until the program minimizes it.
struct LateWindowManager {
  Xvfb xvfb;
  pid_t program = 0;
  pid_t wm = 0;
  std::filesystem::path home = std::filesystem::temp_directory_path() / ("qv-dc-late-" + std::to_string(::getpid()));

  ~LateWindowManager() {
    stop(program);
    stop(wm);
    stop(xvfb.pid);
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
  }
};

TEST(X11CaptureTargetsLateWindowManager, ShownWindowOfTheProgramFollowed) {
  LateWindowManager desktop;
  std::filesystem::create_directories(desktop.home);
  ASSERT_TRUE(desktop.xvfb.start("640x480x24", {"-wr"}));
  // Without a window manager the program's first window shows where it was
  // made: a black 120 x 80 at the corner of the white background.
  auto grabber = qp::make_x11_screen_grabber(desktop.xvfb.name);
  ASSERT_TRUE(grabber);
  const auto black_corner = [&] {
    qp::ScreenImage screen;
    if (!(*grabber)->grab(screen)) return false;
    for (std::size_t y = 0; y < 80; ++y) {
      for (std::size_t x = 0; x < 120; ++x) {
        const std::uint8_t* p = screen.bgra.data() + y * screen.stride + x * 4;
        if (p[0] != 0 || p[1] != 0 || p[2] != 0) return false;
      }
    }
    return true;
  };
  ASSERT_FALSE(black_corner());
  desktop.program = spawn({QV_TEST_WINDOW_PROGRAM, desktop.xvfb.name}, {});
  ASSERT_GT(desktop.program, 0);
  ASSERT_TRUE(eventually(black_corner)) << "the program's first window did not show";
  desktop.wm = spawn({"openbox", "--sm-disable"}, {"DISPLAY=" + desktop.xvfb.name, "HOME=" + desktop.home.string()});

  const std::uint32_t id = shown_window_of(desktop.xvfb.name, desktop.program);
  ASSERT_NE(id, 0U) << "the program's window did not show";
  dc::Capturer capturer = *dc::Capturer::build({.target = dc::Target{dc::Target::Kind::Window, id, "", id}},
                                              [&] { return qp::make_x11_screen_grabber(desktop.xvfb.name); });
  ASSERT_TRUE(capturer.start_capture());
  dc::Frame frame;
  EXPECT_TRUE(whole_window_captured(capturer, frame)) << frame.width << "x" << frame.height;
}
