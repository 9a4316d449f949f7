// Input as a user gives it, through the X server's XTest extension (the
// events reach whichever client holds the keyboard, as real ones would), and
// a look at what the screen shows: the pixels of a region.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string_view>
#include <thread>
#include <vector>

namespace quorvanta::ui::testing {

struct Rgb {
  int r = 0, g = 0, b = 0;
};

class XInput {
 public:
  XInput() {
    for (int attempt = 0; attempt < 100 && display_ == nullptr; ++attempt) {
      display_ = XOpenDisplay(nullptr);
      if (display_ == nullptr) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    xtest_ = display_ != nullptr && XTestQueryExtension(display_, &event_base, &error_base, &major, &minor) != 0;
  }
  ~XInput() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  XInput(const XInput&) = delete;
  XInput& operator=(const XInput&) = delete;
  bool ok() const { return xtest_; }

  // Presses and releases one key.
  void key(KeySym symbol) {
    const KeyCode code = XKeysymToKeycode(display_, symbol);
    XTestFakeKeyEvent(display_, code, 1, CurrentTime);
    XTestFakeKeyEvent(display_, code, 0, CurrentTime);
    XFlush(display_);
  }

  // Types lower-case letters, digits, '-', '.' and blanks, one key every `gap`.
  void type(std::string_view text, std::chrono::milliseconds gap) {
    for (char c : text) {
      key(symbol_of(c));
      XSync(display_, 0);
      std::this_thread::sleep_for(gap);
    }
  }

  // A left click at a point of the screen.
  void click(int x, int y) {
    XTestFakeMotionEvent(display_, DefaultScreen(display_), x, y, CurrentTime);
    XTestFakeButtonEvent(display_, 1, 1, CurrentTime);
    XTestFakeButtonEvent(display_, 1, 0, CurrentTime);
    XFlush(display_);
  }

  // The pixels of a region, row after row; none when it cannot be read.
  std::vector<Rgb> pixels(int x, int y, unsigned width, unsigned height) const {
    std::vector<Rgb> out;
    XImage* image = XGetImage(display_, DefaultRootWindow(display_), x, y, width, height, AllPlanes, ZPixmap);
    if (image == nullptr) return out;
    out.reserve(std::size_t{width} * height);
    for (unsigned row = 0; row < height; ++row) {
      for (unsigned column = 0; column < width; ++column) {
        const unsigned long pixel = XGetPixel(image, static_cast<int>(column), static_cast<int>(row));
        out.push_back(Rgb{static_cast<int>((pixel >> 16) & 0xff), static_cast<int>((pixel >> 8) & 0xff),
                          static_cast<int>(pixel & 0xff)});
      }
    }
    XDestroyImage(image);
    return out;
  }

  // The number of pixels in the region for which `match` holds.
  std::size_t count_pixels(int x, int y, unsigned width, unsigned height, const std::function<bool(Rgb)>& match) const {
    XImage* image = XGetImage(display_, DefaultRootWindow(display_), x, y, width, height, AllPlanes, ZPixmap);
    if (image == nullptr) return 0;
    std::size_t n = 0;
    for (unsigned row = 0; row < height; ++row) {
      for (unsigned column = 0; column < width; ++column) {
        const unsigned long pixel = XGetPixel(image, static_cast<int>(column), static_cast<int>(row));
        const Rgb rgb{static_cast<int>((pixel >> 16) & 0xff), static_cast<int>((pixel >> 8) & 0xff),
                      static_cast<int>(pixel & 0xff)};
        if (match(rgb)) ++n;
      }
    }
    XDestroyImage(image);
    return n;
  }

 private:
  static KeySym symbol_of(char c) {
    switch (c) {
      case '-': return XK_minus;
      case '.': return XK_period;
      case ' ': return XK_space;
      default: return static_cast<KeySym>(static_cast<unsigned char>(c));  // Latin-1 keysyms are the characters
    }
  }

  Display* display_ = nullptr;
  bool xtest_ = false;
};

}  // namespace quorvanta::ui::testing
