// Single pictures of the screen, converted to the kind of frame asked for.
// Separate from the remote stream's capture: the screenshots use it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "quorvanta/base/expected.hpp"

namespace quorvanta::platform {
class ScreenGrabber;
}

namespace quorvanta::display_capture {

enum class FrameKind { Yuv, Bgr, Rgb, Bgra };
// The largest output width each allows; Captured keeps the captured size.
enum class OutputResolution { W640, W1280, W1920, W2560, W3840, W7680, Captured };

struct Options {
  std::uint32_t fps = 1;
  bool show_cursor = false;
  FrameKind frame_kind = FrameKind::Bgra;
  OutputResolution output_resolution = OutputResolution::Captured;
};

struct Frame {
  FrameKind kind = FrameKind::Bgra;
  std::uint64_t display_time = 0;  // nanoseconds since the capturer was built
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // Bgra, Bgr, Rgb: the pixels, rows without padding. Yuv: the luma plane
  // (width bytes per row) followed by the interleaved chroma plane.
  std::vector<std::uint8_t> data;
};

// The output size for a captured width x height: the width limit keeps the
// aspect, both sides rounded down to even.
std::pair<std::uint32_t, std::uint32_t> output_frame_size(OutputResolution resolution, std::uint32_t width,
                                                          std::uint32_t height);

using GrabberFactory = std::function<Expected<std::unique_ptr<platform::ScreenGrabber>, std::string>()>;

class Capturer {
 public:
  // `grabbers` empty: the X11 screen of $DISPLAY.
  static Expected<Capturer, std::string> build(Options options, GrabberFactory grabbers = {});
  Capturer(Capturer&&) noexcept;
  Capturer& operator=(Capturer&&) noexcept;
  ~Capturer();

  Expected<void, std::string> start_capture();
  // The next picture; "time limit reached" when none came in time,
  // "capture not running" before start or after stop.
  Expected<Frame, std::string> get_next_frame_timeout(std::chrono::milliseconds limit);
  void stop_capture();

 private:
  Capturer() = default;
  Options options_;
  GrabberFactory grabbers_;
  std::unique_ptr<platform::ScreenGrabber> grabber_;
  std::chrono::steady_clock::time_point built_;
};

}  // namespace quorvanta::display_capture
