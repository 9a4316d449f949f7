// Reading the pixels of the screen or of one window.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "quorvanta/base/expected.hpp"

namespace quorvanta::platform {

// Rows top to bottom, 4 bytes per pixel: blue, green, red, alpha (always 0xFF).
struct ScreenImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::size_t stride = 0;
  std::vector<std::uint8_t> bgra;
};

// A rectangle of the screen, in pixels from its top-left corner.
struct ScreenRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const ScreenRect&, const ScreenRect&) = default;
};

class ScreenGrabber {
 public:
  virtual ~ScreenGrabber() = default;
  // The whole screen into `image`, reusing its buffer when the size holds.
  virtual Expected<void, std::string> grab(ScreenImage& image) = 0;
  // The visible contents of one window (by the window system's id).
  virtual Expected<void, std::string> grab_window(std::uint64_t window, ScreenImage& image) = 0;
  // True when the window is minimized (iconified or hidden by the window manager).
  virtual Expected<bool, std::string> is_minimized(std::uint64_t window) = 0;
  // The parts of the screen where the window shows, its frame (title bar and
  // border) included and the windows stacked above it cut out: none when it
  // is not on the screen; an error when the window does not exist.
  virtual Expected<std::vector<ScreenRect>, std::string> visible_parts(std::uint64_t window) = 0;
  // "xshm" or "xgetimage": how the pixels are read.
  virtual std::string name() const = 0;
  // A picture buffer the caller is done with. A grabber may keep one for its
  // next grab() into an image without a buffer: a fresh screen-sized
  // allocation faults in every page, which costs more than the grab.
  virtual void give_back(std::vector<std::uint8_t> buffer) { buffer.clear(); }
};

// X11: shared memory (MIT-SHM) where the server allows it, plain image reads
// otherwise. `display_name` empty: $DISPLAY.
Expected<std::unique_ptr<ScreenGrabber>, std::string> make_x11_screen_grabber(std::string display_name = {});

// A grabber that forwards to one kept for the life of the program, so that
// each capture does not open a display connection and a shared segment anew
// (hundreds of milliseconds on a busy machine).
std::unique_ptr<ScreenGrabber> share_screen_grabber(std::shared_ptr<ScreenGrabber> kept);

// A grabber of a fixed picture for tests: every grab fills the given size
// with `bgra_pixel` (a frame counter in the blue byte when `moving`).
class FakeScreenGrabber final : public ScreenGrabber {
 public:
  FakeScreenGrabber(std::uint32_t width, std::uint32_t height, std::uint32_t bgra_pixel, bool moving = false)
      : width_(width), height_(height), pixel_(bgra_pixel), moving_(moving) {}
  Expected<void, std::string> grab(ScreenImage& image) override {
    if (fail_after_ == 0) return unexpected(std::string("fake grab failed"));
    if (fail_after_ > 0) --fail_after_;
    fill(image, width_, height_);
    return {};
  }
  Expected<void, std::string> grab_window(std::uint64_t window, ScreenImage& image) override {
    if (window == gone_) return unexpected("window " + std::to_string(window) + " not found");
    if (window == hidden_) return unexpected("window " + std::to_string(window) + " is not viewable");
    grabbed_window_ = window;
    fill(image, window_width_ != 0 ? window_width_ : width_ / 2, window_height_ != 0 ? window_height_ : height_ / 2);
    return {};
  }
  Expected<bool, std::string> is_minimized(std::uint64_t window) override {
    if (window == unreadable_) return unexpected(std::string("state unreadable"));
    return window == minimized_;
  }
  Expected<std::vector<ScreenRect>, std::string> visible_parts(std::uint64_t window) override {
    if (window == gone_) return unexpected("window " + std::to_string(window) + " not found");
    if (window == visible_window_) return visible_;
    return std::vector<ScreenRect>{};
  }
  std::string name() const override { return "fake"; }
  void give_back(std::vector<std::uint8_t> buffer) override { given_back_ += buffer.size(); }
  // Bytes handed back through give_back().
  std::size_t given_back() const { return given_back_; }
  // Where `window` shows; every other window shows nowhere.
  void set_visible_parts(std::uint64_t window, std::vector<ScreenRect> parts) {
    visible_window_ = window;
    visible_ = std::move(parts);
  }
  // `window` no longer exists: its grabs and its visible parts fail.
  void set_gone(std::uint64_t window) { gone_ = window; }
  // `window` exists but is not shown: its grabs fail.
  void set_hidden(std::uint64_t window) { hidden_ = window; }
  // Grabs fail after `grabs` more successful ones.
  void fail_after(int grabs) { fail_after_ = grabs; }
  void set_minimized(std::uint64_t window) { minimized_ = window; }
  void set_unreadable(std::uint64_t window) { unreadable_ = window; }
  std::uint64_t grabbed_window() const { return grabbed_window_; }
  // Windows grabbed from now on have this size (0 x 0: half the screen's).
  void set_window_size(std::uint32_t width, std::uint32_t height) {
    window_width_ = width;
    window_height_ = height;
  }

 private:
  void fill(ScreenImage& image, std::uint32_t width, std::uint32_t height) {
    image.width = width;
    image.height = height;
    image.stride = std::size_t{width} * 4;
    image.bgra.resize(image.stride * height);
    std::uint32_t pixel = pixel_;
    if (moving_) pixel = (pixel & 0xFFFFFF00U) | (counter_++ & 0xFFU);
    for (std::size_t i = 0; i + 4 <= image.bgra.size(); i += 4) {
      image.bgra[i] = static_cast<std::uint8_t>(pixel);
      image.bgra[i + 1] = static_cast<std::uint8_t>(pixel >> 8);
      image.bgra[i + 2] = static_cast<std::uint8_t>(pixel >> 16);
      image.bgra[i + 3] = static_cast<std::uint8_t>(pixel >> 24);
    }
  }
  std::uint32_t width_, height_, pixel_;
  bool moving_;
  std::uint32_t counter_ = 0;
  int fail_after_ = -1;
  std::uint64_t minimized_ = 0;
  std::uint64_t unreadable_ = 0;
  std::uint64_t grabbed_window_ = 0;
  std::uint64_t gone_ = UINT64_MAX;
  std::uint64_t hidden_ = UINT64_MAX;
  std::uint64_t visible_window_ = 0;
  std::vector<ScreenRect> visible_;
  std::uint32_t window_width_ = 0;
  std::uint32_t window_height_ = 0;
  std::size_t given_back_ = 0;
};

}  // namespace quorvanta::platform
