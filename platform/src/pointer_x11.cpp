// The pointer's picture and position over X11 through XFixes, and drawing it
// into captured frames.
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include <algorithm>
#include <mutex>

#include "quorvanta/platform/pointer.hpp"
#include "x11_connection.hpp"

namespace quorvanta::platform {
namespace {

// Cursor images from XFixes are released with XFree.
struct CursorImageFree {
  void operator()(XFixesCursorImage* image) const { XFree(image); }
};

// The mutex serialises all reads over the single X connection.
class X11PointerReader final : public PointerReader {
 public:
  explicit X11PointerReader(std::string display_name) : connection_(std::move(display_name)) {}

  // window 0 gives root-window coordinates; any other value gives coordinates relative to that
  // window.
  Expected<void, std::string> read(PointerImage& pointer, std::uint64_t window) override {
    std::lock_guard lock(mutex_);
    Display* display = connection_.get();
    if (display == nullptr) return unexpected(std::string("no X display reachable"));
    // XFixes is queried again whenever the connection's generation differs from the one last seen.
    if (generation_ != connection_.generation()) {
      generation_ = connection_.generation();
      int event_base = 0;
      int error_base = 0;
      has_xfixes_ = XFixesQueryExtension(display, &event_base, &error_base) != False;
    }
    if (!has_xfixes_) return unexpected(std::string("the X server has no XFixes extension"));
    std::unique_ptr<XFixesCursorImage, CursorImageFree> image(XFixesGetCursorImage(display));
    if (!image) {
      connection_.drop_if_broken();
      return unexpected(std::string("XFixesGetCursorImage failed"));
    }
    int x = image->x;
    int y = image->y;
    // XTranslateCoordinates returning False is reported as the window not being found.
    if (window != 0) {
      Window child = None;
      if (XTranslateCoordinates(display, DefaultRootWindow(display), static_cast<Window>(window), image->x, image->y,
                                &x, &y, &child) == False) {
        connection_.drop_if_broken();
        return unexpected("window " + std::to_string(window) + " not found");
      }
    }
    pointer.x = x;
    pointer.y = y;
    pointer.hot_x = image->xhot;
    pointer.hot_y = image->yhot;
    pointer.width = image->width;
    pointer.height = image->height;
    // The product is taken in size_t so the int width and height cannot overflow the count.
    pointer.argb.resize(std::size_t{pointer.width} * pointer.height);
    // Xlib hands the pixels out as unsigned long (64 bits here), 32 bits used.
    for (std::size_t i = 0; i < pointer.argb.size(); ++i) {
      pointer.argb[i] = static_cast<std::uint32_t>(image->pixels[i] & 0xFFFFFFFFUL);
    }
    return {};
  }

 private:
  std::mutex mutex_;
  x11::Connection connection_;
  unsigned generation_ = 0;
  bool has_xfixes_ = false;
};

// dst = src + dst * (255 - alpha) / 255, for premultiplied src.
void blend(std::uint8_t* dst, std::uint32_t premultiplied) {
  // The ARGB low byte is blue, matching dst[0] of a BGRA pixel, so channels map without swapping.
  const std::uint32_t alpha = premultiplied >> 24;
  // Only a fully zero pixel leaves the destination untouched, including its alpha; any other pixel
  // makes it opaque.
  if (alpha == 0 && (premultiplied & 0xFFFFFFU) == 0) return;
  const std::uint32_t keep = 255 - alpha;
  const auto mix = [keep](std::uint32_t src, std::uint8_t under) {
    // Rounds to nearest and clamps at 255 if src exceeds a valid premultiplied value: src 100,
    // under 200, alpha 128 gives keep 127 and 100 + (25400 + 127) / 255 = 200.
    return static_cast<std::uint8_t>(std::min<std::uint32_t>(255, src + (under * keep + 127) / 255));
  };
  dst[0] = mix(premultiplied & 0xFFU, dst[0]);
  dst[1] = mix((premultiplied >> 8) & 0xFFU, dst[1]);
  dst[2] = mix((premultiplied >> 16) & 0xFFU, dst[2]);
  dst[3] = 0xFF;
}

// Rounds each colour channel to nearest: 0x80FF0000 becomes 0x80800000, since (255 * 128 + 127) /
// 255 = 128.
std::uint32_t premultiply(std::uint32_t argb) {
  const std::uint32_t alpha = argb >> 24;
  const auto channel = [alpha](std::uint32_t c) { return (c * alpha + 127) / 255; };
  return alpha << 24 | channel((argb >> 16) & 0xFFU) << 16 | channel((argb >> 8) & 0xFFU) << 8 | channel(argb & 0xFFU);
}

}  // namespace

std::unique_ptr<PointerReader> make_x11_pointer_reader(std::string display_name) {
  return std::make_unique<X11PointerReader>(std::move(display_name));
}

// stride is bytes per row with 4 bytes per pixel; the highlight disc is centred on the pointer
// position, the image is placed so its hotspot sits there, and every pixel is clipped to the
// frame.
void draw_pointer(std::uint8_t* bgra, std::size_t stride, std::uint32_t width, std::uint32_t height,
                  const PointerImage& pointer, bool highlight) {
  // Signed 64-bit coordinates let negative offsets be compared with the frame size without
  // wrapping.
  const auto w = static_cast<std::int64_t>(width);
  const auto h = static_cast<std::int64_t>(height);
  if (highlight) {
    constexpr std::int64_t r = kPointerHighlightRadius;
    const std::uint32_t colour = premultiply(kPointerHighlightArgb);
    for (std::int64_t dy = -r; dy <= r; ++dy) {
      const std::int64_t y = pointer.y + dy;
      if (y < 0 || y >= h) continue;
      for (std::int64_t dx = -r; dx <= r; ++dx) {
        const std::int64_t x = pointer.x + dx;
        // Keeps only points inside the circle: with r = 2, (1, 1) is drawn (2 <= 4) but (2, 1) is
        // not (5 > 4).
        if (x < 0 || x >= w || dx * dx + dy * dy > r * r) continue;
        blend(bgra + static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x) * 4, colour);
      }
    }
  }
  // A short pixel buffer skips only the image; the highlight has already been drawn.
  if (pointer.argb.size() < std::size_t{pointer.width} * pointer.height) return;
  // Pointer at (100, 50) with hotspot (3, 2) puts the image's top-left at (97, 48).
  const std::int64_t left = std::int64_t{pointer.x} - pointer.hot_x;
  const std::int64_t top = std::int64_t{pointer.y} - pointer.hot_y;
  for (std::int64_t row = 0; row < pointer.height; ++row) {
    const std::int64_t y = top + row;
    if (y < 0 || y >= h) continue;
    for (std::int64_t column = 0; column < pointer.width; ++column) {
      const std::int64_t x = left + column;
      if (x < 0 || x >= w) continue;
      blend(bgra + static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x) * 4,
            pointer.argb[static_cast<std::size_t>(row * pointer.width + column)]);
    }
  }
}

}  // namespace quorvanta::platform
