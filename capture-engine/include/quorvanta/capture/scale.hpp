// Fitting frames to the stream's height cap, and the colour conversion the
// encoder needs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "quorvanta/base/expected.hpp"
#include "quorvanta/capture/frame.hpp"

namespace quorvanta::capture {

// The size a width x height picture takes under a height cap: none unless
// 0 < cap < height (only ever a downscale); both sides even, at least 2.
std::optional<std::pair<std::uint32_t, std::uint32_t>> fit_to_height(std::uint32_t width, std::uint32_t height,
                                                                     std::uint32_t cap);

// A bilinear resize to width x height; a frame of that size comes back as it
// is. The frame's timestamp is kept.
Expected<BgraFrame, std::string> scale_bgra(BgraFrame frame, std::uint32_t width, std::uint32_t height);

// BGRA to planar 4:2:0 (BT.601, video range) into the given planes; the size
// must be even.
bool bgra_to_i420(const BgraFrame& frame, std::uint8_t* y, int y_stride, std::uint8_t* u, int u_stride,
                  std::uint8_t* v, int v_stride);

}  // namespace quorvanta::capture
