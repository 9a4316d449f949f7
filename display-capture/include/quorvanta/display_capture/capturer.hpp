// Single pictures of the screen, converted to the kind of frame asked for.
// Separate from the remote stream's capture: the screenshots use it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quorvanta/base/expected.hpp"

namespace quorvanta::platform {
class ScreenGrabber;
class PointerReader;
struct PointerImage;
struct ScreenImage;
}  // namespace quorvanta::platform

namespace quorvanta::display_capture {

enum class FrameKind { Yuv, Bgr, Rgb, Bgra };
// The largest output width each allows; Captured keeps the captured size.
enum class OutputResolution { W640, W1280, W1920, W2560, W3840, W7680, Captured };

// What to capture. On X11 there is one display, the screen (id 0); a window
// is named by its X window id, which is also its handle.
struct Target {
  enum class Kind { Window, Display };
  Kind kind = Kind::Display;
  std::uint32_t id = 0;
  std::string title;
  std::uint32_t handle = 0;
};

// A part of the target, in pixels from its top-left corner. Width and height
// are rounded up to whole, even pixels; the area must lie inside the target.
struct CropArea {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

struct Options {
  std::uint32_t fps = 1;
  // Draw the pointer into the frames.
  bool show_cursor = false;
  // Absent: the screen.
  std::optional<Target> target = std::nullopt;
  // Absent: the whole target.
  std::optional<CropArea> crop_area = std::nullopt;
  FrameKind frame_kind = FrameKind::Bgra;
  OutputResolution output_resolution = OutputResolution::Captured;
  // For a capture of the screen: windows to leave out. X11 cannot see
  // beneath a window, so the parts of the screen where an excluded window
  // shows are painted kExcludedColour instead. Display entries are ignored.
  std::optional<std::vector<Target>> excluded_targets = std::nullopt;
};

inline constexpr std::uint32_t kExcludedColour = 0xFF000000;  // opaque black, as B, G, R, A from the low byte up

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
using PointerFactory = std::function<std::unique_ptr<platform::PointerReader>()>;

struct PixelArea {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const PixelArea&, const PixelArea&) = default;
};

// A crop area in whole pixels: the origin rounded down, the size rounded up
// to whole and then to even pixels. Refused ("crop area {x},{y} {w}x{h} is
// not a valid area") unless finite, at or after the corner and of positive
// size; refused ("crop area {x},{y} {w}x{h} lies outside the {W}x{H} target")
// when it reaches past a target of `target_width` x `target_height`.
Expected<PixelArea, std::string> crop_pixels(const CropArea& area);
Expected<PixelArea, std::string> crop_pixels(const CropArea& area, std::uint32_t target_width,
                                             std::uint32_t target_height);

class Capturer {
 public:
  // `grabbers` empty: the X11 screen of $DISPLAY; `pointers` empty: the X11
  // pointer of $DISPLAY (asked for only with show_cursor). A crop area that
  // is not a valid area is refused here, one that reaches past the target at
  // each frame (a window may shrink).
  static Expected<Capturer, std::string> build(Options options, GrabberFactory grabbers = {},
                                               PointerFactory pointers = {});
  Capturer(Capturer&&) noexcept;
  Capturer& operator=(Capturer&&) noexcept;
  ~Capturer();

  // A window target must exist; a display target must be the screen (0).
  Expected<void, std::string> start_capture();
  // The next picture; "time limit reached" when none came in time (also
  // while a window target is minimized or unmapped), "capture not running"
  // before start or after stop. A window target that is gone ends the
  // capture: "the captured window is gone", then "capture not running".
  Expected<Frame, std::string> get_next_frame_timeout(std::chrono::milliseconds limit);
  void stop_capture();

 private:
  Capturer() = default;
  Expected<bool, std::string> grab(platform::ScreenImage& image);
  void draw_pointer(platform::ScreenImage& image);

  Options options_;
  GrabberFactory grabbers_;
  PointerFactory pointers_;
  std::unique_ptr<platform::ScreenGrabber> grabber_;
  std::unique_ptr<platform::PointerReader> pointer_;
  std::unique_ptr<platform::PointerImage> pointer_image_;
  std::chrono::steady_clock::time_point built_;
};

}  // namespace quorvanta::display_capture
