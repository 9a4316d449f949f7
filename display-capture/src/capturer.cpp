#include "quorvanta/display_capture/capturer.hpp"

#include <libyuv/convert_from_argb.h>
#include <libyuv/scale_argb.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <thread>

#include "quorvanta/platform/pointer.hpp"
#include "quorvanta/platform/screen_grabber.hpp"

namespace quorvanta::display_capture {
namespace {

constexpr std::uint32_t kScreenDisplayId = 0;
// How often a minimized or unmapped window target is looked at again.
constexpr auto kHiddenWindowPoll = std::chrono::milliseconds(50);

// Fills the part of `rect` that lies on the picture with one opaque colour.
void paint(platform::ScreenImage& image, const platform::ScreenRect& rect, std::uint32_t bgra) {
  const std::int64_t x0 = std::max<std::int64_t>(rect.x, 0);
  const std::int64_t y0 = std::max<std::int64_t>(rect.y, 0);
  const std::int64_t x1 = std::min<std::int64_t>(std::int64_t{rect.x} + rect.width, image.width);
  const std::int64_t y1 = std::min<std::int64_t>(std::int64_t{rect.y} + rect.height, image.height);
  const std::uint8_t colour[4] = {static_cast<std::uint8_t>(bgra), static_cast<std::uint8_t>(bgra >> 8),
                                  static_cast<std::uint8_t>(bgra >> 16), static_cast<std::uint8_t>(bgra >> 24)};
  for (std::int64_t y = y0; y < y1; ++y) {
    std::uint8_t* p = image.bgra.data() + static_cast<std::size_t>(y) * image.stride + static_cast<std::size_t>(x0) * 4;
    for (std::int64_t x = x0; x < x1; ++x, p += 4) std::copy_n(colour, 4, p);
  }
}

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

std::string area_text(const CropArea& area) {
  return fmt::format("crop area {},{} {}x{}", area.x, area.y, area.width, area.height);
}

// The area of `image` to convert: the crop area, or all of it.
Expected<PixelArea, std::string> area_of(const platform::ScreenImage& image, const Options& options) {
  if (options.crop_area) return crop_pixels(*options.crop_area, image.width, image.height);
  return PixelArea{0, 0, image.width, image.height};
}

Expected<Frame, std::string> convert(platform::ScreenImage& image, const Options& options) {
  auto area = area_of(image, options);
  if (!area) return unexpected(std::move(area.error()));
  const auto [width, height] = output_frame_size(options.output_resolution, area->width, area->height);
  if (width == 0 || height == 0) return unexpected(std::string("the screen has no pixels"));
  const std::uint8_t* source = image.bgra.data() + std::size_t{area->y} * image.stride + std::size_t{area->x} * 4;
  const bool whole = area->x == 0 && area->y == 0 && area->width == image.width && area->height == image.height;
  std::vector<std::uint8_t> bgra;
  const std::size_t row = std::size_t{width} * 4;
  if (whole && width == image.width && height == image.height && image.stride == row) {
    bgra = std::move(image.bgra);  // already tight: no copy
    bgra.resize(row * height);
  } else if (width == area->width && height == area->height) {
    bgra.resize(row * height);
    for (std::size_t y = 0; y < height; ++y) std::copy_n(source + y * image.stride, row, bgra.data() + y * row);
  } else {
    bgra.resize(row * height);
    if (libyuv::ARGBScale(source, static_cast<int>(image.stride), static_cast<int>(area->width),
                          static_cast<int>(area->height), bgra.data(), static_cast<int>(row), static_cast<int>(width),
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

Expected<PixelArea, std::string> crop_pixels(const CropArea& area) {
  constexpr double kLimit = 1 << 30;
  const bool valid = std::isfinite(area.x) && std::isfinite(area.y) && std::isfinite(area.width) &&
                     std::isfinite(area.height) && area.x >= 0 && area.y >= 0 && area.width > 0 && area.height > 0 &&
                     area.x + area.width <= kLimit && area.y + area.height <= kLimit;
  if (!valid) return unexpected(area_text(area) + " is not a valid area");
  const auto whole_even = [](double side) {
    const auto pixels = static_cast<std::uint32_t>(std::ceil(side));
    return pixels + pixels % 2;
  };
  return PixelArea{static_cast<std::uint32_t>(std::floor(area.x)), static_cast<std::uint32_t>(std::floor(area.y)),
                   whole_even(area.width), whole_even(area.height)};
}

Expected<PixelArea, std::string> crop_pixels(const CropArea& area, std::uint32_t target_width,
                                             std::uint32_t target_height) {
  auto pixels = crop_pixels(area);
  if (!pixels) return pixels;
  if (std::uint64_t{pixels->x} + pixels->width > target_width ||
      std::uint64_t{pixels->y} + pixels->height > target_height) {
    return unexpected(fmt::format("{} lies outside the {}x{} target", area_text(area), target_width, target_height));
  }
  return pixels;
}

Expected<Capturer, std::string> Capturer::build(Options options, GrabberFactory grabbers, PointerFactory pointers) {
  if (options.crop_area) {
    if (auto area = crop_pixels(*options.crop_area); !area) return unexpected(std::move(area.error()));
  }
  if (!grabbers) grabbers = [] { return platform::make_x11_screen_grabber(); };
  if (!pointers) pointers = [] { return platform::make_x11_pointer_reader(); };
  Capturer capturer;
  capturer.options_ = std::move(options);
  capturer.grabbers_ = std::move(grabbers);
  capturer.pointers_ = std::move(pointers);
  capturer.built_ = std::chrono::steady_clock::now();
  return capturer;
}

Capturer::Capturer(Capturer&&) noexcept = default;
Capturer& Capturer::operator=(Capturer&&) noexcept = default;
Capturer::~Capturer() = default;

Expected<void, std::string> Capturer::start_capture() {
  const auto& target = options_.target;
  if (target && target->kind == Target::Kind::Display && target->id != kScreenDisplayId) {
    return unexpected(fmt::format("display {} not found", target->id));
  }
  auto grabber = grabbers_();
  if (!grabber) return unexpected(std::move(grabber.error()));
  if (target && target->kind == Target::Kind::Window) {
    if (auto parts = (*grabber)->visible_parts(target->id); !parts) return unexpected(std::move(parts.error()));
  }
  grabber_ = std::move(*grabber);
  if (options_.show_cursor) {
    pointer_ = pointers_();
    pointer_image_ = std::make_unique<platform::PointerImage>();
  }
  return {};
}

// True with a picture in `image`; false while a window target is not shown.
Expected<bool, std::string> Capturer::grab(platform::ScreenImage& image) {
  const auto& target = options_.target;
  if (target && target->kind == Target::Kind::Window) {
    if (grabber_->grab_window(target->id, image)) return true;
    // Not viewable, or gone: only a window that still exists is waited for.
    auto parts = grabber_->visible_parts(target->id);
    if (parts) return false;
    if (!parts.error().ends_with(" not found")) return unexpected(std::move(parts.error()));
    stop_capture();
    return unexpected(std::string("the captured window is gone"));
  }
  if (auto grabbed = grabber_->grab(image); !grabbed) return unexpected(std::move(grabbed.error()));
  if (options_.excluded_targets) {
    for (const auto& excluded : *options_.excluded_targets) {
      if (excluded.kind != Target::Kind::Window) continue;
      auto parts = grabber_->visible_parts(excluded.id);
      if (!parts) continue;  // a window that is gone hides nothing
      for (const auto& part : *parts) paint(image, part, kExcludedColour);
    }
  }
  return true;
}

void Capturer::draw_pointer(platform::ScreenImage& image) {
  if (!pointer_) return;
  const auto& target = options_.target;
  const std::uint64_t relative_to = target && target->kind == Target::Kind::Window ? target->id : 0;
  // A pointer that cannot be read leaves the picture as it is.
  if (!pointer_->read(*pointer_image_, relative_to)) return;
  platform::draw_pointer(image.bgra.data(), image.stride, image.width, image.height, *pointer_image_, false);
}

Expected<Frame, std::string> Capturer::get_next_frame_timeout(std::chrono::milliseconds limit) {
  if (!grabber_) return unexpected(std::string("capture not running"));
  const auto deadline = std::chrono::steady_clock::now() + limit;
  platform::ScreenImage image;
  for (;;) {
    auto grabbed = grab(image);
    if (!grabbed) return unexpected(std::move(grabbed.error()));
    if (*grabbed) break;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return unexpected(std::string("time limit reached"));
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(kHiddenWindowPoll, deadline - now));
  }
  if (std::chrono::steady_clock::now() > deadline) return unexpected(std::string("time limit reached"));
  draw_pointer(image);
  auto frame = convert(image, options_);
  if (frame) {
    frame->display_time = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - built_).count());
  }
  return frame;
}

void Capturer::stop_capture() {
  grabber_.reset();
  pointer_.reset();
}

}  // namespace quorvanta::display_capture
