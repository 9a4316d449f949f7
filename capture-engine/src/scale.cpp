/*
 * Geometry and pixel work on BGRA frames: copying rows without their padding, checking that a
 * buffer holds all its rows, picking an even size that fits a height cap, resizing with libyuv's
 * bilinear filter and converting to I420 planes. scale_bgra checks every size against int limits
 * before calling libyuv and draws its output buffer from the input frame's pool, so a scaled
 * stream recycles buffers of both sizes. bgra_to_i420 insists on even sides, as the half-size
 * chroma planes need.
 */
#include "quorvanta/capture/scale.hpp"

#include <fmt/format.h>
#include <libyuv/convert.h>
#include <libyuv/scale_argb.h>

#include <algorithm>
#include <limits>

#include "quorvanta/capture/frame_pool.hpp"

namespace quorvanta::capture {
namespace {

// Rounds up to even by adding the low bit: 719 becomes 720, while 720 stays 720.
std::uint32_t even_up(std::uint32_t v) { return v + (v & 1U); }

}  // namespace

std::vector<std::uint8_t> BgraFrame::tight_data() const {
  const std::size_t row = std::size_t{width} * 4;
  // Already tight: a plain copy of the whole buffer.
  if (stride == row) return data;
  // Reads height rows at stride, so it expects a complete() frame. Example: width 3 with 4 bytes
  // of padding has stride 16 and row 12, giving 24 bytes.
  std::vector<std::uint8_t> out(row * height);
  for (std::size_t y = 0; y < height; ++y) {
    std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(y * stride), row,
                out.begin() + static_cast<std::ptrdiff_t>(y * row));
  }
  return out;
}

bool BgraFrame::complete() const {
  const std::size_t row = std::size_t{width} * 4;
  if (width == 0 || height == 0) return false;
  if (stride < row) return false;
  // The last row needs only its pixel bytes, not a full stride: 64 x 48 with stride 268 needs 47 *
  // 268 + 256 = 12852 bytes.
  return data.size() >= (std::size_t{height} - 1) * stride + row;
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> fit_to_height(std::uint32_t width, std::uint32_t height,
                                                                     std::uint32_t cap) {
  // No size when there is no cap, the cap does not shrink the height, or width is 0; a height of 0
  // falls under cap >= height, so the division below never sees 0.
  if (cap == 0 || cap >= height || width == 0) return std::nullopt;
  const std::uint32_t h = even_up(cap);
  // Width follows the aspect ratio in 64 bits, rounded down, then raised to at least 2 and even:
  // 1366 x 768 capped at 480 gives 480 * 1366 / 768 = 853.75, so 853, then 854.
  const auto w = static_cast<std::uint32_t>(std::uint64_t{h} * width / height);
  return std::pair{even_up(std::max<std::uint32_t>(w, 2)), h};
}

Expected<BgraFrame, std::string> scale_bgra(BgraFrame frame, std::uint32_t width, std::uint32_t height) {
  // Same size: returned as it is, padding, stride and pool included.
  if (frame.width == width && frame.height == height) return frame;
  if (width == 0 || height == 0) return unexpected(std::string("scale_bgra: zero target size"));
  // A quarter of INT_MAX, so that width * 4, the row bytes handed to libyuv as int, still fits.
  constexpr auto kIntMax = static_cast<std::uint32_t>(std::numeric_limits<int>::max() / 4);
  if (!frame.complete() || frame.width > kIntMax || frame.height > kIntMax || frame.stride > kIntMax * 4U) {
    return unexpected(fmt::format("scale_bgra: source image: {}x{} with stride {} in {} bytes", frame.width,
                                  frame.height, frame.stride, frame.data.size()));
  }
  if (width > kIntMax || height > kIntMax) {
    return unexpected(fmt::format("scale_bgra: resize: target {}x{} too large", width, height));
  }
  // Frames of the capture are opaque, so the colours need no alpha weighting.
  BgraFrame out;
  out.width = width;
  out.height = height;
  out.stride = std::size_t{width} * 4;
  out.timestamp = frame.timestamp;
  // From the frame's pool when it has one; the frame's own buffer goes back
  // to it when the frame is dropped below.
  if (frame.pool) {
    out.pool = frame.pool;
    out.data = frame.pool->take(out.stride * height);
  } else {
    out.data.resize(out.stride * height);
  }
  const int rc = libyuv::ARGBScale(frame.data.data(), static_cast<int>(frame.stride), static_cast<int>(frame.width),
                                   static_cast<int>(frame.height), out.data.data(), static_cast<int>(out.stride),
                                   static_cast<int>(width), static_cast<int>(height), libyuv::kFilterBilinear);
  // On failure out is destroyed and, like the input frame, gives its buffer back to the pool.
  if (rc != 0) return unexpected(fmt::format("scale_bgra: resize: libyuv error {}", rc));
  return out;
}

bool bgra_to_i420(const BgraFrame& frame, std::uint8_t* y, int y_stride, std::uint8_t* u, int u_stride,
                  std::uint8_t* v, int v_stride) {
  // Odd sides are refused because each chroma sample covers a 2 x 2 block of pixels.
  if (!frame.complete() || (frame.width & 1U) != 0 || (frame.height & 1U) != 0) return false;
  // libyuv's "ARGB" is B, G, R, A in memory: our byte order.
  return libyuv::ARGBToI420(frame.data.data(), static_cast<int>(frame.stride), y, y_stride, u, u_stride, v, v_stride,
                            static_cast<int>(frame.width), static_cast<int>(frame.height)) == 0;
}

}  // namespace quorvanta::capture
