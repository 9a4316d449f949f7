#include <gtest/gtest.h>

#include <array>

#include "quorvanta/platform/pointer.hpp"

namespace quorvanta::platform {
namespace {

using Bgra = std::array<std::uint8_t, 4>;

// A 6 x 4 picture of one colour, rows padded to 32 bytes.
struct Canvas {
  static constexpr std::size_t kStride = 32;
  std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(kStride * 4, 0xEE);
  Canvas() {
    for (std::size_t y = 0; y < 4; ++y) {
      for (std::size_t x = 0; x < 6; ++x) set(x, y, {0x10, 0x20, 0x30, 0xFF});
    }
  }
  void set(std::size_t x, std::size_t y, Bgra v) {
    std::copy(v.begin(), v.end(), bytes.begin() + static_cast<std::ptrdiff_t>(y * kStride + x * 4));
  }
  Bgra at(std::size_t x, std::size_t y) const {
    const std::uint8_t* p = bytes.data() + y * kStride + x * 4;
    return {p[0], p[1], p[2], p[3]};
  }
};

// A 2 x 2 pointer: opaque white, premultiplied half-transparent red, fully
// transparent, and opaque black; hotspot at its top-left corner.
PointerImage two_by_two(std::int32_t x, std::int32_t y) {
  PointerImage pointer;
  pointer.x = x;
  pointer.y = y;
  pointer.width = 2;
  pointer.height = 2;
  pointer.argb = {0xFFFFFFFFU, 0x80800000U, 0x00000000U, 0xFF000000U};
  return pointer;
}

TEST(DrawPointer, BlendsByAlphaAndClipsToThePicture) {
  constexpr Bgra kBackground{0x10, 0x20, 0x30, 0xFF};
  // Red at alpha 0x80 over the background: 0x80 + c * 127 / 255.
  constexpr Bgra kHalfRed{0x08, 0x10, 0x80 + 0x18, 0xFF};
  struct Case {
    const char* name;
    std::int32_t x, y;
    std::vector<std::pair<std::pair<std::size_t, std::size_t>, Bgra>> expected;  // every other pixel unchanged
  };
  const Case cases[] = {
      {"inside", 2, 1, {{{2, 1}, {0xFF, 0xFF, 0xFF, 0xFF}}, {{3, 1}, kHalfRed}, {{3, 2}, {0, 0, 0, 0xFF}}}},
      {"over the top-left corner", -1, -1, {{{0, 0}, {0, 0, 0, 0xFF}}}},
      {"over the bottom-right corner", 5, 3, {{{5, 3}, {0xFF, 0xFF, 0xFF, 0xFF}}}},
      {"outside", 40, -9, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Canvas canvas;
    draw_pointer(canvas.bytes.data(), Canvas::kStride, 6, 4, two_by_two(c.x, c.y), false);
    for (std::size_t y = 0; y < 4; ++y) {
      for (std::size_t x = 0; x < 6; ++x) {
        Bgra want = kBackground;
        for (const auto& [where, value] : c.expected) {
          if (where == std::pair(x, y)) want = value;
        }
        EXPECT_EQ(canvas.at(x, y), want) << x << "," << y;
      }
    }
    // The row padding is never written.
    EXPECT_EQ(canvas.bytes[6 * 4], 0xEE);
  }
}

TEST(DrawPointer, HotspotAndHighlight) {
  // The hotspot places the picture: (1, 1) in the picture sits at the position.
  Canvas canvas;
  PointerImage pointer = two_by_two(3, 2);
  pointer.hot_x = 1;
  pointer.hot_y = 1;
  draw_pointer(canvas.bytes.data(), Canvas::kStride, 6, 4, pointer, false);
  EXPECT_EQ(canvas.at(2, 1), (Bgra{0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(canvas.at(3, 2), (Bgra{0, 0, 0, 0xFF}));

  // The highlight tints a disc around the position, under the pointer.
  std::vector<std::uint8_t> big(100U * 4 * 100, 0);
  for (std::size_t i = 3; i < big.size(); i += 4) big[i] = 0xFF;
  PointerImage small;
  small.x = 50;
  small.y = 50;
  small.width = 1;
  small.height = 1;
  small.argb = {0xFF0000FFU};  // opaque blue
  draw_pointer(big.data(), 400, 100, 100, small, true);
  const auto pixel = [&big](std::size_t x, std::size_t y) {
    const std::uint8_t* p = big.data() + y * 400 + x * 4;
    return Bgra{p[0], p[1], p[2], p[3]};
  };
  EXPECT_EQ(pixel(50, 50), (Bgra{0xFF, 0, 0, 0xFF}));
  // Gold (0xFFD700) at 0x66 over black.
  const Bgra tint{0x00, static_cast<std::uint8_t>((0xD7 * 0x66 + 127) / 255), static_cast<std::uint8_t>(0x66), 0xFF};
  EXPECT_EQ(pixel(50 + kPointerHighlightRadius, 50), tint);
  EXPECT_EQ(pixel(50, 50 - kPointerHighlightRadius + 3), tint);
  EXPECT_EQ(pixel(50 + kPointerHighlightRadius + 1, 50), (Bgra{0, 0, 0, 0xFF}));
  EXPECT_EQ(pixel(50 + 20, 50 + 20), (Bgra{0, 0, 0, 0xFF}));  // beyond the disc's edge on the diagonal
}

}  // namespace
}  // namespace quorvanta::platform
