/*
 * Exercises the payload format, the Capturer, and the screenshot and window-capture paths against
 * fake grabbers, window lists and pointer readers. Fake screens are one colour whose BGRA bytes
 * are 10 20 30 FF, so a swapped RGBA picture reads 30 20 10 FF and a blacked-out pixel stands out
 * as 0 0 0 FF. PatternGrabber gives every pixel its own value to prove the per-pixel swap and the
 * handing back of buffers. lend lets the test keep driving one FakeScreenGrabber while a Capturer
 * uses it, and TwoPixelPointer places a known pointer on frames.
 */
#include <gtest/gtest.h>

#include <limits>

#include "quorvanta/display_capture/capturer.hpp"
#include "quorvanta/display_capture/screenshot.hpp"
#include "quorvanta/platform/fakes_desktop.hpp"
#include "quorvanta/platform/pointer.hpp"
#include "quorvanta/platform/screen_grabber.hpp"

namespace dc = quorvanta::display_capture;
namespace qp = quorvanta::platform;
using quorvanta::Expected;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Screens of one colour: blue 0x10, green 0x20, red 0x30, alpha 0xFF.
dc::GrabberFactory fake_screen(std::uint32_t width, std::uint32_t height, int grabs_before_failure = -1) {
  // Each call of the factory makes a fresh fake; grabs_before_failure is passed on unchanged, and
  // a test below uses 0 to make a screenshot's grab fail.
  return [=]() -> Expected<std::unique_ptr<qp::ScreenGrabber>, std::string> {
    auto grabber = std::make_unique<qp::FakeScreenGrabber>(width, height, 0xFF302010U);
    grabber->fail_after(grabs_before_failure);
    return std::unique_ptr<qp::ScreenGrabber>(std::move(grabber));
  };
}

}  // namespace

// One pixel pins the exact layout: a 1 x 1 header with raw length 4, a block length of 9 (the
// 4-byte prefix plus five compressed bytes), the raw length again, then the compressed bytes, 29
// bytes in all.
TEST(ImagePayload, GoldenBytesOfOnePixel) {
  const Bytes rgba{0x30, 0x20, 0x10, 0xFF};
  const Bytes expected{'V', 'Q', 'L', '4',  1, 0, 0, 0,    1,    0,    0,    0,   4,   0, 0,
                       0,   9,   0,   0,    0, 4, 0, 0, 0, 0x40, 0x30, 0x20, 0x10, 0xFF};
  EXPECT_EQ(dc::image_payload(1, 1, rgba), expected);
}

TEST(ImagePayload, RoundTripAndMalformedPayloads) {
  // A 1920 x 1080 picture of 8294400 bytes whose value steps every 4096 bytes, so it compresses
  // well and the round trip is still checked byte for byte.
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
  // Offsets 12 and 20 are the header's raw length and the block's own copy of it.
  EXPECT_EQ(payload[12] | payload[13] << 8 | payload[14] << 16 | payload[15] << 24, 8294400);
  EXPECT_EQ(payload[20] | payload[21] << 8 | payload[22] << 16 | payload[23] << 24, 8294400);

  // One byte short, the size no longer equals 20 plus the block length.
  Bytes truncated(payload.begin(), payload.end() - 1);
  EXPECT_FALSE(dc::decode_image_payload(truncated, width, height));
  // 1920 is 0x780, so a low byte of 0x81 makes the width 1921, and 1921 * 1080 * 4 no longer
  // equals 8294400.
  Bytes wrong_size = payload;
  wrong_size[4] = 0x81;  // width no longer matches the raw length
  EXPECT_FALSE(dc::decode_image_payload(wrong_size, width, height));
}

// The test expects output_frame_size to cap the width at the named limit while keeping the aspect
// ratio, never to scale up, and to round odd sides down to even. So 2880 x 1800 capped at 1920 is
// 1920 x 1200, a 1366-wide screen stays as it is under W7680, and 1023 x 767 becomes 1022 x 766.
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

// Sizes follow bytes per pixel on an 8 x 6 screen: 4 for Bgra (192), 3 for Rgb and Bgr (144) and
// 1.5 for Yuv (72). The first bytes show each kind's channel order for the one-colour screen;
// Yuv's are not checked.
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
    // No frame can be had before start_capture, and none after stop_capture either.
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

// Capping 1280 x 720 at 640 gives 640 x 360, and the one-colour screen must keep its exact colour
// in every scaled pixel.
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

// The decoded first pixel reads 30 20 10 FF: the fake's BGRA screen with red and blue swapped.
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
  // A factory that fails passes its error straight through.
  EXPECT_FALSE(dc::take_screenshot(
      [] { return Expected<std::unique_ptr<qp::ScreenGrabber>, std::string>(quorvanta::unexpected(std::string("x"))); }));
}

namespace {

// A picture whose every pixel differs: blue x, green y, red x ^ y, and an
// alpha the conversion must carry over. 46 x 6 (even, as screenshots are):
// 276 pixels, which end off any vector width.
class PatternGrabber final : public qp::ScreenGrabber {
 public:
  static constexpr std::uint32_t kWidth = 46;
  static constexpr std::uint32_t kHeight = 6;
  Expected<void, std::string> grab(qp::ScreenImage& image) override {
    image.width = kWidth;
    image.height = kHeight;
    // Stride equals width * 4, so the buffer has no padding and take_screenshot converts it in
    // place.
    image.stride = kWidth * 4;
    image.bgra.resize(image.stride * kHeight);
    for (std::uint32_t y = 0; y < kHeight; ++y) {
      for (std::uint32_t x = 0; x < kWidth; ++x) {
        std::uint8_t* p = image.bgra.data() + y * image.stride + x * 4;
        p[0] = static_cast<std::uint8_t>(x);
        p[1] = static_cast<std::uint8_t>(y);
        p[2] = static_cast<std::uint8_t>(x ^ y);
        // 0xFE, not the opaque 0xFF a conversion might write, so only a copied alpha passes.
        p[3] = 0xFE;
      }
    }
    return {};
  }
  // A window grab reuses grab, so window and screen payloads can be compared byte for byte.
  Expected<void, std::string> grab_window(std::uint64_t, qp::ScreenImage& image) override { return grab(image); }
  // Never minimized, so take_window_capture chooses the first window of the process.
  Expected<bool, std::string> is_minimized(std::uint64_t) override { return false; }
  Expected<std::vector<qp::ScreenRect>, std::string> visible_parts(std::uint64_t) override {
    return std::vector<qp::ScreenRect>{};
  }
  std::string name() const override { return "pattern"; }
  // Records only the size of the returned buffer, which the test expects to be the whole picture:
  // 46 * 6 * 4 = 1104 bytes.
  void give_back(std::vector<std::uint8_t> buffer) override { given_back = buffer.size(); }
  std::size_t given_back = 0;
};

}  // namespace

// The picture is converted where it lies and its buffer goes back to the
// grabber for the next screenshot; every pixel must come out swapped.
TEST(Screenshot, EveryPixelSwappedAndTheBufferHandedBack) {
  // Held by shared_ptr so the factory can lend the same object to the capturer while the test
  // still reads given_back afterwards.
  auto grabber = std::make_shared<PatternGrabber>();
  const dc::GrabberFactory kept = [grabber]() -> Expected<std::unique_ptr<qp::ScreenGrabber>, std::string> {
    return qp::share_screen_grabber(grabber);
  };
  auto payload = dc::take_screenshot(kept);
  ASSERT_TRUE(payload) << payload.error();
  std::uint32_t width = 0, height = 0;
  auto pixels = dc::decode_image_payload(*payload, width, height);
  ASSERT_TRUE(pixels);
  ASSERT_EQ(width, PatternGrabber::kWidth);
  ASSERT_EQ(height, PatternGrabber::kHeight);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::size_t i = (std::size_t{y} * width + x) * 4;
      // Red must now be x ^ y, green y, blue x, and alpha the untouched 0xFE.
      ASSERT_EQ((Bytes{(*pixels)[i], (*pixels)[i + 1], (*pixels)[i + 2], (*pixels)[i + 3]}),
                (Bytes{static_cast<std::uint8_t>(x ^ y), static_cast<std::uint8_t>(y), static_cast<std::uint8_t>(x),
                       0xFE}))
          << "pixel " << x << "," << y;
    }
  }
  EXPECT_EQ(grabber->given_back, std::size_t{PatternGrabber::kWidth} * PatternGrabber::kHeight * 4);

  // A window's picture is converted the same way.
  qp::fakes::FakeDesktopWindows desktop;
  // The only window, owned by process 42, so it is the one chosen.
  qp::DesktopWindow window;
  window.id = 9;
  window.pid = 42;
  desktop.set_windows({window});
  auto captured = dc::take_window_capture(desktop, *grabber, 42);
  ASSERT_TRUE(captured);
  auto window_pixels = dc::decode_image_payload(*captured, width, height);
  ASSERT_TRUE(window_pixels);
  EXPECT_EQ(*window_pixels, *pixels);
}

// Windows 1 to 5 belong to processes 40, 42, 42, 42 and 0, in that listing order. Each case marks
// at most one window minimized and one unreadable; 0 names no listed window, so it marks none.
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
    // A fresh grabber for each case, so marks from one case do not carry into the next.
    qp::FakeScreenGrabber grabber(20, 10, 0xFF302010U);
    grabber.set_minimized(c.minimized);
    grabber.set_unreadable(c.unreadable);
    auto payload = dc::take_window_capture(desktop, grabber, c.pid);
    EXPECT_EQ(payload.has_value(), c.chosen != 0) << "pid " << c.pid;
    if (payload) {
      EXPECT_EQ(grabber.grabbed_window(), c.chosen);
      std::uint32_t width = 0, height = 0;
      ASSERT_TRUE(dc::decode_image_payload(*payload, width, height));
      // The fake gives a 10 x 5 picture for a window of its 20 x 10 screen, whichever window is
      // chosen.
      EXPECT_EQ(width, 10U);
      EXPECT_EQ(height, 5U);
    }
  }
  // A failing window listing fails the capture before any grab.
  desktop.fail_listing("no window manager");
  qp::FakeScreenGrabber grabber(20, 10, 0xFF302010U);
  EXPECT_FALSE(dc::take_window_capture(desktop, grabber, 42));
}

namespace {

// The fake grabber behind a factory, kept reachable for the test.
dc::GrabberFactory lend(qp::FakeScreenGrabber& grabber) {
  // Lent forwards each call to the test's fake without owning it, so the fake must outlive every
  // capturer built from this factory; the test keeps marking windows gone or hidden on that same
  // fake while a capture runs.
  return [&grabber]() -> Expected<std::unique_ptr<qp::ScreenGrabber>, std::string> {
    struct Lent final : qp::ScreenGrabber {
      explicit Lent(qp::FakeScreenGrabber& to) : to_(to) {}
      Expected<void, std::string> grab(qp::ScreenImage& image) override { return to_.grab(image); }
      Expected<void, std::string> grab_window(std::uint64_t w, qp::ScreenImage& image) override {
        return to_.grab_window(w, image);
      }
      Expected<bool, std::string> is_minimized(std::uint64_t w) override { return to_.is_minimized(w); }
      Expected<std::vector<qp::ScreenRect>, std::string> visible_parts(std::uint64_t w) override {
        return to_.visible_parts(w);
      }
      std::string name() const override { return "lent"; }
      qp::FakeScreenGrabber& to_;
    };
    return std::unique_ptr<qp::ScreenGrabber>(std::make_unique<Lent>(grabber));
  };
}

// A 2 x 1 pointer of opaque white and opaque blue with its hotspot at (1, 0).
class TwoPixelPointer final : public qp::PointerReader {
 public:
  // Reports a pointer at (3, 2) with its hotspot at x 1, so its two pixels land at (2, 2) and (3,
  // 2) of the frame; the window it is read against is recorded.
  Expected<void, std::string> read(qp::PointerImage& pointer, std::uint64_t window) override {
    ++reads;
    relative_to = window;
    pointer.x = 3;
    pointer.y = 2;
    pointer.hot_x = 1;
    pointer.width = 2;
    pointer.height = 1;
    // White, then ARGB blue, which a BGRA frame holds as FF 00 00 FF.
    pointer.argb = {0xFFFFFFFFU, 0xFF0000FFU};
    return {};
  }
  int reads = 0;
  // 99 matches no window used here, so a later 7 shows the read was made against the captured
  // window.
  std::uint64_t relative_to = 99;
};

// Assumes a packed frame of four bytes per pixel, as Bgra frames are.
Bytes pixel_of(const dc::Frame& frame, std::size_t x, std::size_t y) {
  const std::size_t i = (y * frame.width + x) * 4;
  return {frame.data[i], frame.data[i + 1], frame.data[i + 2], frame.data[i + 3]};
}

// The fake screen's colour as it appears in a Bgra frame.
const Bytes kScreen{0x10, 0x20, 0x30, 0xFF};

}  // namespace

// Against a 640 x 480 target, origins round down and sizes round up to even, so 101 x 51 becomes
// 102 x 52 and 19.2 wide from 10.5 becomes 20 wide from 10. An area reaching exactly the far
// corner (600 + 40 = 640) is kept, 600 + 41 = 641 is refused, and zero, negative or NaN sides are
// invalid.
TEST(Capturer, CropAreas) {
  struct Case {
    dc::CropArea area;
    dc::PixelArea pixels;  // all zero: refused
    std::string refusal;
  };
  const Case cases[] = {
      {{0, 0, 101, 51}, {0, 0, 102, 52}, ""},  // sides rounded up to even
      {{10.5, 3.7, 19.2, 10}, {10, 3, 20, 10}, ""},
      {{600, 400, 40, 80}, {600, 400, 40, 80}, ""},  // up to the far corner
      {{600, 0, 41, 10}, {}, "crop area 600,0 41x10 lies outside the 640x480 target"},
      {{0, 0, 0, 10}, {}, "crop area 0,0 0x10 is not a valid area"},
      {{-1, 0, 10, 10}, {}, "crop area -1,0 10x10 is not a valid area"},
      {{0, 0, std::numeric_limits<double>::quiet_NaN(), 10}, {}, "crop area 0,0 nanx10 is not a valid area"},
  };
  for (const auto& c : cases) {
    auto pixels = dc::crop_pixels(c.area, 640, 480);
    if (c.refusal.empty()) {
      ASSERT_TRUE(pixels) << pixels.error();
      EXPECT_EQ(*pixels, c.pixels);
    } else {
      ASSERT_FALSE(pixels);
      EXPECT_EQ(pixels.error(), c.refusal);
    }
  }

  // An area that is no area is refused when the capturer is built; one that
  // reaches past the screen with each frame; a good one gives its size.
  EXPECT_FALSE(dc::Capturer::build({.crop_area = dc::CropArea{0, 0, -4, 4}}, fake_screen(64, 36)));
  // 60 + 8 = 68 passes the 64-wide screen, yet the area is accepted at build and refused only when
  // a frame is taken against the 64 x 36 screen.
  auto beyond = dc::Capturer::build({.crop_area = dc::CropArea{60, 0, 8, 8}}, fake_screen(64, 36));
  ASSERT_TRUE(beyond && beyond->start_capture());
  auto refused = beyond->get_next_frame_timeout(std::chrono::seconds(4));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "crop area 60,0 8x8 lies outside the 64x36 target");
  // 21 x 9 rounds up to even sides, 22 x 10.
  auto inside = dc::Capturer::build({.crop_area = dc::CropArea{10, 4, 21, 9}}, fake_screen(64, 36));
  ASSERT_TRUE(inside && inside->start_capture());
  auto frame = inside->get_next_frame_timeout(std::chrono::seconds(4));
  ASSERT_TRUE(frame) << frame.error();
  EXPECT_EQ(frame->width, 22U);
  EXPECT_EQ(frame->height, 10U);
  EXPECT_EQ(frame->data.size(), 22U * 10 * 4);
}

// A window target is looked up at start, followed through resizes, paused while minimized and
// ended when closed.
TEST(Capturer, WindowTargetIsFollowedUntilItGoes) {
  qp::FakeScreenGrabber grabber(64, 36, 0xFF302010U);
  const dc::Target window{dc::Target::Kind::Window, 7, "editor", 7};
  grabber.set_gone(7);
  auto missing = dc::Capturer::build({.target = window}, lend(grabber));
  ASSERT_TRUE(missing);
  auto not_started = missing->start_capture();
  ASSERT_FALSE(not_started);
  EXPECT_EQ(not_started.error(), "window 7 not found");

  // Marking another id lets window 7 be found again, so the next start succeeds.
  grabber.set_gone(0xDEAD);
  TwoPixelPointer* pointer = nullptr;
  auto capturer = dc::Capturer::build({.show_cursor = true, .target = window}, lend(grabber), [&pointer] {
    auto made = std::make_unique<TwoPixelPointer>();
    pointer = made.get();
    return std::unique_ptr<qp::PointerReader>(std::move(made));
  });
  ASSERT_TRUE(capturer && capturer->start_capture());
  grabber.set_window_size(40, 30);
  auto first = capturer->get_next_frame_timeout(std::chrono::seconds(4));
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(grabber.grabbed_window(), 7U);
  EXPECT_EQ(std::pair(first->width, first->height), std::pair(40U, 30U));
  ASSERT_NE(pointer, nullptr);
  EXPECT_EQ(pointer->relative_to, 7U) << "the pointer is placed in the window's coordinates";
  EXPECT_EQ(pixel_of(*first, 2, 2), (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(pixel_of(*first, 3, 2), (Bytes{0xFF, 0, 0, 0xFF}));

  grabber.set_window_size(60, 20);  // resized
  auto resized = capturer->get_next_frame_timeout(std::chrono::seconds(4));
  ASSERT_TRUE(resized);
  EXPECT_EQ(std::pair(resized->width, resized->height), std::pair(60U, 20U));

  // A minimized window gives no frame, so a short wait ends at the time limit rather than with an
  // error about the window.
  grabber.set_hidden(7);  // minimized: no picture, the capture waits
  auto hidden = capturer->get_next_frame_timeout(std::chrono::milliseconds(120));
  ASSERT_FALSE(hidden);
  EXPECT_EQ(hidden.error(), "time limit reached");

  // A closed window ends the capture: the next call reports it once, and later calls find the
  // capture stopped.
  grabber.set_gone(7);  // closed: the capture ends
  auto gone = capturer->get_next_frame_timeout(std::chrono::seconds(4));
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), "the captured window is gone");
  auto after = capturer->get_next_frame_timeout(std::chrono::seconds(4));
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error(), "capture not running");
  capturer->stop_capture();

  // A display id the grabber does not offer is refused at start.
  auto other_display = dc::Capturer::build({.target = dc::Target{dc::Target::Kind::Display, 3, "", 3}}, lend(grabber));
  ASSERT_TRUE(other_display);
  auto refused = other_display->start_capture();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "display 3 not found");
}

// Window 9 shows a 3 x 2 part at (2, 1) and a 6 x 6 part at (-5, -5), which clipped to the 8 x 6
// screen is only pixel (0, 0); these seven pixels are the ones expected black when window 9 is
// left out.
TEST(Capturer, ExcludedWindowsAndThePointerOnTheScreen) {
  qp::FakeScreenGrabber grabber(8, 6, 0xFF302010U);
  grabber.set_visible_parts(9, {{2, 1, 3, 2}, {-5, -5, 6, 6}});
  grabber.set_gone(11);
  struct Case {
    const char* name;
    bool show_cursor;
    std::vector<dc::Target> excluded;
    std::vector<std::pair<std::size_t, std::size_t>> black;
    bool pointer;
  };
  const std::vector<std::pair<std::size_t, std::size_t>> window_9{{2, 1}, {3, 1}, {4, 1}, {2, 2},
                                                                  {3, 2}, {4, 2}, {0, 0}};
  const Case cases[] = {
      {"nothing left out, no pointer", false, {}, {}, false},
      {"a window left out; a display entry and a closed window change nothing",
       false,
       {{dc::Target::Kind::Window, 9, "", 9}, {dc::Target::Kind::Display, 0, "", 0}, {dc::Target::Kind::Window, 11, "", 11}},
       window_9,
       false},
      {"the pointer over everything", true, {{dc::Target::Kind::Window, 9, "", 9}}, window_9, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dc::Options options{.show_cursor = c.show_cursor};
    options.excluded_targets = c.excluded;
    // The pointer factory is called only when show_cursor is set, and asked records whether it
    // was.
    bool asked = false;
    auto capturer = dc::Capturer::build(options, lend(grabber), [&asked] {
      asked = true;
      return std::unique_ptr<qp::PointerReader>(std::make_unique<TwoPixelPointer>());
    });
    ASSERT_TRUE(capturer && capturer->start_capture());
    auto frame = capturer->get_next_frame_timeout(std::chrono::seconds(4));
    ASSERT_TRUE(frame) << frame.error();
    EXPECT_EQ(asked, c.show_cursor);
    for (std::size_t y = 0; y < 6; ++y) {
      for (std::size_t x = 0; x < 8; ++x) {
        Bytes want = kScreen;
        // Left-out window pixels become opaque black, and the pointer is drawn afterwards, over
        // them at (2, 2) and (3, 2).
        if (std::find(c.black.begin(), c.black.end(), std::pair(x, y)) != c.black.end()) want = {0, 0, 0, 0xFF};
        if (c.pointer && y == 2 && x == 2) want = {0xFF, 0xFF, 0xFF, 0xFF};
        if (c.pointer && y == 2 && x == 3) want = {0xFF, 0, 0, 0xFF};
        EXPECT_EQ(pixel_of(*frame, x, y), want) << x << "," << y;
      }
    }
  }
}
