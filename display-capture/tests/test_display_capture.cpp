#include <gtest/gtest.h>

#include "quorvanta/display_capture/capturer.hpp"
#include "quorvanta/display_capture/screenshot.hpp"
#include "quorvanta/platform/fakes_desktop.hpp"
#include "quorvanta/platform/screen_grabber.hpp"

namespace dc = quorvanta::display_capture;
namespace qp = quorvanta::platform;
using quorvanta::Expected;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Screens of one colour: blue 0x10, green 0x20, red 0x30, alpha 0xFF.
dc::GrabberFactory fake_screen(std::uint32_t width, std::uint32_t height, int grabs_before_failure = -1) {
  return [=]() -> Expected<std::unique_ptr<qp::ScreenGrabber>, std::string> {
    auto grabber = std::make_unique<qp::FakeScreenGrabber>(width, height, 0xFF302010U);
    grabber->fail_after(grabs_before_failure);
    return std::unique_ptr<qp::ScreenGrabber>(std::move(grabber));
  };
}

}  // namespace

TEST(ImagePayload, GoldenBytesOfOnePixel) {
  const Bytes rgba{0x30, 0x20, 0x10, 0xFF};
  const Bytes expected{'V', 'Q', 'L', '4',  1, 0, 0, 0,    1,    0,    0,    0,   4,   0, 0,
                       0,   9,   0,   0,    0, 4, 0, 0, 0, 0x40, 0x30, 0x20, 0x10, 0xFF};
  EXPECT_EQ(dc::image_payload(1, 1, rgba), expected);
}

TEST(ImagePayload, RoundTripAndMalformedPayloads) {
  Bytes rgba(1920U * 1080 * 4);
  for (std::size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<std::uint8_t>(i / 4096);
  const Bytes payload = dc::image_payload(1920, 1080, rgba);
  ASSERT_GT(payload.size(), 24U);
  std::uint32_t width = 0, height = 0;
  auto pixels = dc::decode_image_payload(payload, width, height);
  ASSERT_TRUE(pixels) << pixels.error();
  EXPECT_EQ(width, 1920U);
  EXPECT_EQ(height, 1080U);
  EXPECT_EQ(*pixels, rgba);
  EXPECT_EQ(payload[12] | payload[13] << 8 | payload[14] << 16 | payload[15] << 24, 8294400);
  EXPECT_EQ(payload[20] | payload[21] << 8 | payload[22] << 16 | payload[23] << 24, 8294400);

  Bytes truncated(payload.begin(), payload.end() - 1);
  EXPECT_FALSE(dc::decode_image_payload(truncated, width, height));
  Bytes wrong_size = payload;
  wrong_size[4] = 0x81;  // width no longer matches the raw length
  EXPECT_FALSE(dc::decode_image_payload(wrong_size, width, height));
}

TEST(Capturer, OutputSizes) {
  struct Case {
    dc::OutputResolution resolution;
    std::uint32_t w, h, out_w, out_h;
  };
  const Case cases[] = {
      {dc::OutputResolution::Captured, 2880, 1800, 2880, 1800}, {dc::OutputResolution::W1920, 2880, 1800, 1920, 1200},
      {dc::OutputResolution::W640, 2880, 1800, 640, 400},       {dc::OutputResolution::W7680, 1366, 768, 1366, 768},
      {dc::OutputResolution::Captured, 1023, 767, 1022, 766},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dc::output_frame_size(c.resolution, c.w, c.h), std::pair(c.out_w, c.out_h)) << c.w << "x" << c.h;
  }
}

TEST(Capturer, FrameKinds) {
  struct Case {
    dc::FrameKind kind;
    std::size_t bytes;
    Bytes first;
  };
  const Case cases[] = {
      {dc::FrameKind::Bgra, 8 * 6 * 4, {0x10, 0x20, 0x30, 0xFF}},
      {dc::FrameKind::Rgb, 8 * 6 * 3, {0x30, 0x20, 0x10}},
      {dc::FrameKind::Bgr, 8 * 6 * 3, {0x10, 0x20, 0x30}},
      {dc::FrameKind::Yuv, 8 * 6 * 3 / 2, {}},
  };
  for (const auto& c : cases) {
    auto capturer = dc::Capturer::build({.frame_kind = c.kind}, fake_screen(8, 6));
    ASSERT_TRUE(capturer);
    auto early = capturer->get_next_frame_timeout(std::chrono::seconds(4));
    ASSERT_FALSE(early);
    EXPECT_EQ(early.error(), "capture not running");
    ASSERT_TRUE(capturer->start_capture());
    auto frame = capturer->get_next_frame_timeout(std::chrono::seconds(4));
    ASSERT_TRUE(frame) << frame.error();
    EXPECT_EQ(frame->kind, c.kind);
    EXPECT_EQ(frame->width, 8U);
    EXPECT_EQ(frame->height, 6U);
    ASSERT_EQ(frame->data.size(), c.bytes);
    EXPECT_TRUE(std::equal(c.first.begin(), c.first.end(), frame->data.begin()));
    capturer->stop_capture();
    EXPECT_FALSE(capturer->get_next_frame_timeout(std::chrono::seconds(4)));
  }
}

TEST(Capturer, ScalesDownToTheWidthLimit) {
  auto capturer = dc::Capturer::build({.output_resolution = dc::OutputResolution::W640}, fake_screen(1280, 720));
  ASSERT_TRUE(capturer && capturer->start_capture());
  auto frame = capturer->get_next_frame_timeout(std::chrono::seconds(4));
  ASSERT_TRUE(frame) << frame.error();
  EXPECT_EQ(frame->width, 640U);
  EXPECT_EQ(frame->height, 360U);
  ASSERT_EQ(frame->data.size(), 640U * 360 * 4);
  for (std::size_t i = 0; i < frame->data.size(); i += 4) {
    ASSERT_EQ((Bytes{frame->data[i], frame->data[i + 1], frame->data[i + 2], frame->data[i + 3]}),
              (Bytes{0x10, 0x20, 0x30, 0xFF}));
  }
}

TEST(Screenshot, PayloadOfTheScreenAndFailures) {
  auto payload = dc::take_screenshot(fake_screen(64, 36));
  ASSERT_TRUE(payload) << payload.error();
  std::uint32_t width = 0, height = 0;
  auto pixels = dc::decode_image_payload(*payload, width, height);
  ASSERT_TRUE(pixels);
  EXPECT_EQ(width, 64U);
  EXPECT_EQ(height, 36U);
  EXPECT_EQ((Bytes{(*pixels)[0], (*pixels)[1], (*pixels)[2], (*pixels)[3]}), (Bytes{0x30, 0x20, 0x10, 0xFF}));

  // A failed grab and an empty screen are failures, never pictures.
  EXPECT_FALSE(dc::take_screenshot(fake_screen(64, 36, 0)));
  EXPECT_FALSE(dc::take_screenshot(fake_screen(0, 0)));
  EXPECT_FALSE(dc::take_screenshot(
      [] { return Expected<std::unique_ptr<qp::ScreenGrabber>, std::string>(quorvanta::unexpected(std::string("x"))); }));
}

TEST(WindowCapture, FirstVisibleWindowOfTheProcess) {
  qp::fakes::FakeDesktopWindows desktop;
  std::vector<qp::DesktopWindow> windows;
  for (const auto& [id, pid] : std::vector<std::pair<std::uint64_t, std::uint32_t>>{{1, 40}, {2, 42}, {3, 42}, {4, 42}, {5, 0}}) {
    qp::DesktopWindow window;
    window.id = id;
    window.pid = pid;
    windows.push_back(window);
  }
  desktop.set_windows(windows);
  struct Case {
    std::uint64_t minimized, unreadable;
    std::uint32_t pid;
    std::uint64_t chosen;  // 0: no capture
  };
  const Case cases[] = {
      {0, 0, 42, 2},  // the first in the window manager's order
      {2, 0, 42, 3},  // a minimized window is passed over
      {2, 3, 42, 4},  // so is one whose state cannot be read
      {0, 0, 0, 5},   // pid 0 matches a window of unknown owner
      {1, 0, 40, 0},  // the process's only window is minimized
      {0, 0, 77, 0},  // no window at all
  };
  for (const auto& c : cases) {
    qp::FakeScreenGrabber grabber(20, 10, 0xFF302010U);
    grabber.set_minimized(c.minimized);
    grabber.set_unreadable(c.unreadable);
    auto payload = dc::take_window_capture(desktop, grabber, c.pid);
    EXPECT_EQ(payload.has_value(), c.chosen != 0) << "pid " << c.pid;
    if (payload) {
      EXPECT_EQ(grabber.grabbed_window(), c.chosen);
      std::uint32_t width = 0, height = 0;
      ASSERT_TRUE(dc::decode_image_payload(*payload, width, height));
      EXPECT_EQ(width, 10U);
      EXPECT_EQ(height, 5U);
    }
  }
  desktop.fail_listing("no window manager");
  qp::FakeScreenGrabber grabber(20, 10, 0xFF302010U);
  EXPECT_FALSE(dc::take_window_capture(desktop, grabber, 42));
}
