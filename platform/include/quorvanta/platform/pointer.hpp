// The mouse pointer's picture and position, for drawing it into captured
// frames (the screen readers never include it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "quorvanta/base/expected.hpp"

namespace quorvanta::platform {

struct PointerImage {
  // The pointer's position (its hotspot), relative to the origin asked for.
  std::int32_t x = 0;
  std::int32_t y = 0;
  // The hotspot inside the picture.
  std::int32_t hot_x = 0;
  std::int32_t hot_y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // Rows without padding, one 0xAARRGGBB value per pixel with premultiplied
  // alpha (as X11 hands cursor images out).
  std::vector<std::uint32_t> argb;
};

class PointerReader {
 public:
  virtual ~PointerReader() = default;
  // The pointer now, into `pointer` (its buffer reused when the size holds),
  // with the position relative to `window`'s top-left corner (0: the screen).
  virtual Expected<void, std::string> read(PointerImage& pointer, std::uint64_t window = 0) = 0;
};

// X11 through XFixes. `display_name` empty: $DISPLAY. The display opens at
// the first read.
std::unique_ptr<PointerReader> make_x11_pointer_reader(std::string display_name = {});

// Draws the pointer into a BGRA picture (opaque, `stride` bytes per row) of
// width x height, clipped to it: the pointer's colours over the picture by
// their alpha. With `highlight`, a translucent yellow disc of
// kPointerHighlightRadius pixels around the hotspot goes underneath.
inline constexpr std::int32_t kPointerHighlightRadius = 24;
inline constexpr std::uint32_t kPointerHighlightArgb = 0x66FFD700;  // gold at 40 %, not premultiplied
void draw_pointer(std::uint8_t* bgra, std::size_t stride, std::uint32_t width, std::uint32_t height,
                  const PointerImage& pointer, bool highlight);

}  // namespace quorvanta::platform
