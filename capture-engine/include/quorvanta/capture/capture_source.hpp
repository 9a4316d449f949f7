// A source of screen frames for the remote stream.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "quorvanta/base/expected.hpp"
#include "quorvanta/capture/frame.hpp"

namespace quorvanta::platform {
class ScreenGrabber;
class PointerReader;
}  // namespace quorvanta::platform

namespace quorvanta::capture {

class CaptureSource {
 public:
  virtual ~CaptureSource() = default;
  // The next frame; none when `limit` passes first (a limit of 0 only takes
  // a frame that is already waiting); an error when the capture has ended.
  virtual Expected<std::optional<BgraFrame>, std::string> next_frame(std::chrono::milliseconds limit) = 0;
  // A short label of the implementation.
  virtual std::string name() const = 0;
  // The stream takes its next frame at `due`: a source that reads the screen
  // on its own schedule has a fresh frame ready by then. Nothing by default.
  virtual void align_to(std::chrono::steady_clock::time_point /*due*/) {}
};

using CaptureSourcePtr = std::unique_ptr<CaptureSource>;

class FramePool;

// How the pointer goes into the frames: with a reader, its picture is drawn
// at its position (a read that fails leaves the frame without it), with
// `highlight` over a translucent disc.
struct PointerOverlay {
  PointerOverlay();
  PointerOverlay(PointerOverlay&&) noexcept;
  PointerOverlay& operator=(PointerOverlay&&) noexcept;
  ~PointerOverlay();
  std::unique_ptr<platform::PointerReader> reader;
  bool highlight = false;
};

// Full frames of the screen grabbed on a named thread of its own `fps` times
// a second into a channel of 2 frames (a full channel drops the new frame);
// once the stream announces its instants (align_to), each grab is timed to be
// done just before one of them (see GrabSchedule).
// Dropping the source stops the thread. The height cap is left to the
// stream's scaler: the X11 grab cannot scale. The frames' pixels come from
// `pool` (a new one when none is given) and go back to it when dropped.
CaptureSourcePtr make_grabber_capture_source(std::unique_ptr<platform::ScreenGrabber> grabber, std::uint32_t fps,
                                             PointerOverlay pointer = {}, std::shared_ptr<FramePool> pool = {});

// The screen of $DISPLAY through X11 shared memory (plain image reads where
// the server refuses it), with the pointer drawn in when `show_cursor`, over
// a highlight when `cursor_highlight` as well.
Expected<CaptureSourcePtr, std::string> create_capture_inner(std::optional<std::uint32_t> max_height,
                                                             bool show_cursor, bool cursor_highlight,
                                                             std::uint32_t fps);

}  // namespace quorvanta::capture
