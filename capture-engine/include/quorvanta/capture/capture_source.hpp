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
}

namespace quorvanta::capture {

class CaptureSource {
 public:
  virtual ~CaptureSource() = default;
  // The next frame; none when `limit` passes first (a limit of 0 only takes
  // a frame that is already waiting); an error when the capture has ended.
  virtual Expected<std::optional<BgraFrame>, std::string> next_frame(std::chrono::milliseconds limit) = 0;
  // A short label of the implementation.
  virtual std::string name() const = 0;
};

using CaptureSourcePtr = std::unique_ptr<CaptureSource>;

// Full frames of the screen grabbed on a named thread of its own `fps` times
// a second into a channel of 2 frames (a full channel drops the new frame).
// Dropping the source stops the thread. The height cap is left to the
// stream's scaler: the X11 grab cannot scale.
CaptureSourcePtr make_grabber_capture_source(std::unique_ptr<platform::ScreenGrabber> grabber, std::uint32_t fps);

// The screen of $DISPLAY through X11 shared memory (plain image reads where
// the server refuses it).
Expected<CaptureSourcePtr, std::string> create_capture_inner(std::optional<std::uint32_t> max_height,
                                                             bool show_cursor, std::uint32_t fps);

}  // namespace quorvanta::capture
