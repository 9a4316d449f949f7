#include "quorvanta/display_capture/capturer.hpp"

#include <libyuv/convert_from_argb.h>
#include <libyuv/scale_argb.h>

#include <algorithm>

#include "quorvanta/platform/screen_grabber.hpp"

namespace quorvanta::display_capture {
namespace {

std::uint32_t width_limit(OutputResolution resolution) {
  switch (resolution) {
    case OutputResolution::W640:
      return 640;
    case OutputResolution::W1280:
      return 1280;
    case OutputResolution::W1920:
      return 1920;
    case OutputResolution::W2560:
      return 2560;
    case OutputResolution::W3840:
      return 3840;
    case OutputResolution::W7680:
      return 7680;
    case OutputResolution::Captured:
      break;
  }
  return 0;
}

Expected<Frame, std::string> convert(platform::ScreenImage& image, const Options& options) {
  const auto [width, height] = output_frame_size(options.output_resolution, image.width, image.height);
  if (width == 0 || height == 0) return unexpected(std::string("the screen has no pixels"));
  std::vector<std::uint8_t> bgra;
  const std::size_t row = std::size_t{width} * 4;
  if (width == image.width && height == image.height && image.stride == row) {
    bgra = std::move(image.bgra);  // already tight: no copy
    bgra.resize(row * height);
  } else if (width == image.width && height == image.height) {
    bgra.resize(row * height);
    for (std::size_t y = 0; y < height; ++y) std::copy_n(image.bgra.data() + y * image.stride, row, bgra.data() + y * row);
  } else {
    bgra.resize(row * height);
    if (libyuv::ARGBScale(image.bgra.data(), static_cast<int>(image.stride), static_cast<int>(image.width),
                          static_cast<int>(image.height), bgra.data(), static_cast<int>(row), static_cast<int>(width),
                          static_cast<int>(height), libyuv::kFilterBilinear) != 0) {
      return unexpected(std::string("scaling the screen failed"));
    }
  }
  Frame frame;
  frame.kind = options.frame_kind;
  frame.width = width;
  frame.height = height;
  const std::size_t pixels = std::size_t{width} * height;
  switch (options.frame_kind) {
    case FrameKind::Bgra:
      frame.data = std::move(bgra);
      break;
    case FrameKind::Rgb:
    case FrameKind::Bgr: {
      const bool rgb = options.frame_kind == FrameKind::Rgb;
      frame.data.resize(pixels * 3);
      for (std::size_t i = 0; i < pixels; ++i) {
        frame.data[i * 3] = bgra[i * 4 + (rgb ? 2 : 0)];
        frame.data[i * 3 + 1] = bgra[i * 4 + 1];
        frame.data[i * 3 + 2] = bgra[i * 4 + (rgb ? 0 : 2)];
      }
      break;
    }
    case FrameKind::Yuv: {
      frame.data.resize(pixels + pixels / 2);
      std::uint8_t* y = frame.data.data();
      std::uint8_t* uv = y + pixels;
      if (libyuv::ARGBToNV12(bgra.data(), static_cast<int>(width * 4), y, static_cast<int>(width), uv,
                             static_cast<int>(width), static_cast<int>(width), static_cast<int>(height)) != 0) {
        return unexpected(std::string("converting the screen to YUV failed"));
      }
      break;
    }
  }
  return frame;
}

}  // namespace

std::pair<std::uint32_t, std::uint32_t> output_frame_size(OutputResolution resolution, std::uint32_t width,
                                                          std::uint32_t height) {
  std::uint32_t w = width;
  std::uint32_t h = height;
  if (const std::uint32_t limit = width_limit(resolution); limit != 0 && width > 0 && height > 0) {
    w = std::min(limit, width);
    h = std::min(static_cast<std::uint32_t>(std::uint64_t{limit} * height / width), height);
  }
  return {w & ~1U, h & ~1U};
}

Expected<Capturer, std::string> Capturer::build(Options options, GrabberFactory grabbers) {
  if (!grabbers) grabbers = [] { return platform::make_x11_screen_grabber(); };
  Capturer capturer;
  capturer.options_ = options;
  capturer.grabbers_ = std::move(grabbers);
  capturer.built_ = std::chrono::steady_clock::now();
  return capturer;
}

Capturer::Capturer(Capturer&&) noexcept = default;
Capturer& Capturer::operator=(Capturer&&) noexcept = default;
Capturer::~Capturer() = default;

Expected<void, std::string> Capturer::start_capture() {
  auto grabber = grabbers_();
  if (!grabber) return unexpected(std::move(grabber.error()));
  grabber_ = std::move(*grabber);
  return {};
}

Expected<Frame, std::string> Capturer::get_next_frame_timeout(std::chrono::milliseconds limit) {
  if (!grabber_) return unexpected(std::string("capture not running"));
  const auto deadline = std::chrono::steady_clock::now() + limit;
  platform::ScreenImage image;
  auto grabbed = grabber_->grab(image);
  if (!grabbed) return unexpected(std::move(grabbed.error()));
  if (std::chrono::steady_clock::now() > deadline) return unexpected(std::string("time limit reached"));
  auto frame = convert(image, options_);
  if (frame) {
    frame->display_time = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - built_).count());
  }
  return frame;
}

void Capturer::stop_capture() { grabber_.reset(); }

}  // namespace quorvanta::display_capture
