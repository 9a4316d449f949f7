/*
 * Turns a screen or window picture into a compact byte payload and back. take_screenshot runs a
 * short-lived Capturer over a grabber for one BGRA frame, while take_window_capture grabs the
 * first visible window of a process directly. Both convert BGRA to RGBA through to_rgba and pass
 * the result to compressed_payload, which wraps image_payload. The payload is a 20-byte header of
 * little-endian fields (magic, width, height, raw length, block length), followed by a block that
 * holds the raw length again and then the LZ4 data. decode_image_payload checks each of these
 * fields against the others before it decompresses.
 */
#include "quorvanta/display_capture/screenshot.hpp"

#include <libyuv/convert_from_argb.h>
#include <lz4.h>

#include <chrono>
#include <limits>
#include <memory>

#include "quorvanta/logging/log.hpp"
#include "quorvanta/platform/desktop_windows.hpp"
#include "quorvanta/platform/screen_grabber.hpp"

namespace quorvanta::display_capture {
namespace {

// Log target passed to every QV_LOG_DEBUG call below.
constexpr const char* kTarget = "quorvanta_client::display_capture";
// Longest wait for the one frame take_screenshot asks the capturer for; past it the screenshot
// fails with the capturer's error.
constexpr auto kFrameLimit = std::chrono::seconds(4);
// Five 4-byte fields: magic, width, height, raw length and block length; the block that follows
// begins with a further 4-byte raw length.
constexpr std::size_t kPayloadHeader = 20;

using Clock = std::chrono::steady_clock;

// Appends value lowest byte first, so 1920 (0x780) becomes 80 07 00 00.
void push_u32_le(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Reads back what push_u32_le wrote; there is no bounds check, so callers prove at + 4 <= size
// first, as decode_image_payload does with its 24-byte minimum.
std::uint32_t read_u32_le(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
         static_cast<std::uint32_t>(bytes[at + 2]) << 16 | static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

// Whole milliseconds elapsed on the steady clock, used only for debug timings.
long long millis_since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// B, G, R, A to R, G, B, A. Rows without padding are converted where they
// are (the picture is ours to change); padded ones into a buffer of their own.
// libyuv's "ARGB" is B, G, R, A in memory and its "ABGR" is R, G, B, A; it
// swaps each pixel where it stands, so source and target may be one.
std::vector<std::uint8_t> to_rgba(std::vector<std::uint8_t> bgra, std::size_t stride, std::uint32_t width,
                                  std::uint32_t height) {
  // Tightly packed row length; a 46-pixel row is 184 bytes, and any larger stride means padding at
  // the end of each row.
  const std::size_t row = std::size_t{width} * 4;
  // With equal stride the moved-in buffer is converted in place and returned, so no second
  // picture-sized allocation is made.
  if (stride == row) {
    libyuv::ARGBToABGR(bgra.data(), static_cast<int>(row), bgra.data(), static_cast<int>(row),
                       static_cast<int>(width), static_cast<int>(height));
    return bgra;
  }
  // Padded rows are packed to width * 4 per row, dropping the padding, so the result holds exactly
  // width * height * 4 bytes.
  std::vector<std::uint8_t> rgba(row * height);
  libyuv::ARGBToABGR(bgra.data(), static_cast<int>(stride), rgba.data(), static_cast<int>(row),
                     static_cast<int>(width), static_cast<int>(height));
  return rgba;
}

// Wraps image_payload with timing logs and turns its empty-vector failure into an error message;
// start is the capture's start, so the second log covers capture, conversion and compression
// together.
Expected<std::vector<std::uint8_t>, std::string> compressed_payload(std::uint32_t width, std::uint32_t height,
                                                                    const std::vector<std::uint8_t>& rgba,
                                                                    const char* tag, Clock::time_point start) {
  const auto compress_start = Clock::now();
  auto payload = image_payload(width, height, rgba);
  // A successful payload has at least 24 bytes, so empty can only mean image_payload refused the
  // input.
  if (payload.empty()) return unexpected(std::string("picture too large to compress"));
  QV_LOG_DEBUG(kTarget, "[{}] lz4 compress: {}ms", tag, millis_since(compress_start));
  // Size is logged without the 20-byte header, rounded down to whole kilobytes.
  QV_LOG_DEBUG(kTarget, "[{}] toplam: {}ms, boyut: {}KB", tag, millis_since(start),
               (payload.size() - kPayloadHeader) / 1024);
  return payload;
}

}  // namespace

// Returns an empty vector when the input exceeds LZ4's limit or compression fails; width and
// height are written as given, and decode_image_payload later rejects a payload whose width *
// height * 4 differs from the raw length.
std::vector<std::uint8_t> image_payload(std::uint32_t width, std::uint32_t height,
                                        std::span<const std::uint8_t> rgba) {
  constexpr auto kMaxInput = static_cast<std::size_t>(LZ4_MAX_INPUT_SIZE);
  // Past this limit LZ4 cannot take the input, and the int casts below would no longer hold the
  // size.
  if (rgba.size() > kMaxInput) return {};
  // The block goes into scratch memory that is never cleared, so only the
  // pages it fills are touched; the payload then takes exactly its size.
  const int bound = LZ4_compressBound(static_cast<int>(rgba.size()));
  const auto block = std::make_unique_for_overwrite<char[]>(static_cast<std::size_t>(bound));
  const int packed = LZ4_compress_default(reinterpret_cast<const char*>(rgba.data()), block.get(),
                                          static_cast<int>(rgba.size()), bound);
  // An empty picture is not a failure even if LZ4 reports no output; std::max below then clamps
  // the count to zero so nothing is copied from the block.
  if (packed <= 0 && !rgba.empty()) return {};
  const auto raw = static_cast<std::uint32_t>(rgba.size());
  const auto packed_bytes = static_cast<std::size_t>(std::max(packed, 0));
  std::vector<std::uint8_t> out;
  out.reserve(kPayloadHeader + 4 + packed_bytes);
  push_u32_le(out, kImagePayloadMagic);
  push_u32_le(out, width);
  push_u32_le(out, height);
  // The raw length is written twice, in the header and as the block's first field;
  // decode_image_payload requires both to agree.
  push_u32_le(out, raw);
  // Block length counts its own 4-byte raw-length prefix plus the compressed bytes: one pixel
  // compressing to 5 bytes gives 9.
  push_u32_le(out, static_cast<std::uint32_t>(4 + packed_bytes));
  push_u32_le(out, raw);
  out.insert(out.end(), block.get(), block.get() + packed_bytes);
  return out;
}

// Width and height are written before the consistency checks, so they hold the header's values
// even when the call fails.
Expected<std::vector<std::uint8_t>, std::string> decode_image_payload(std::span<const std::uint8_t> payload,
                                                                      std::uint32_t& width, std::uint32_t& height) {
  // 24 bytes cover the header and the block's raw-length prefix, the furthest offset read before
  // decompression.
  if (payload.size() < kPayloadHeader + 4 || read_u32_le(payload, 0) != kImagePayloadMagic) {
    return unexpected(std::string("not an image payload"));
  }
  width = read_u32_le(payload, 4);
  height = read_u32_le(payload, 8);
  const std::uint32_t raw = read_u32_le(payload, 12);
  const std::uint32_t block = read_u32_le(payload, 16);
  // The product is taken in 64 bits so a huge width and height cannot wrap round to match raw;
  // 1920 x 1080 must give exactly 8294400. block >= 4 keeps block - 4 from wrapping, the size test
  // allows no trailing bytes, and the limit keeps the int casts below in range.
  if (std::uint64_t{width} * height * 4 != raw || block < 4 || payload.size() != kPayloadHeader + block ||
      read_u32_le(payload, kPayloadHeader) != raw || raw > static_cast<std::uint32_t>(LZ4_MAX_INPUT_SIZE)) {
    return unexpected(std::string("image payload fields disagree"));
  }
  // LZ4_decompress_safe reads at most block - 4 bytes and writes at most raw bytes into this
  // buffer, which is sized to raw.
  std::vector<std::uint8_t> pixels(raw);
  const int got = LZ4_decompress_safe(reinterpret_cast<const char*>(payload.data() + kPayloadHeader + 4),
                                      reinterpret_cast<char*>(pixels.data()), static_cast<int>(block - 4),
                                      static_cast<int>(raw));
  // A short or failed result means the block does not decode to exactly the announced picture.
  if (got != static_cast<int>(raw)) return unexpected(std::string("image payload block is corrupt"));
  return pixels;
}

// Captures one frame through a Capturer built on the given grabber factory, or on an X11 grabber
// when none is given, and returns it as an RGBA image payload.
Expected<std::vector<std::uint8_t>, std::string> take_screenshot(GrabberFactory grabbers) {
  const auto start = Clock::now();
  if (!grabbers) grabbers = [] { return platform::make_x11_screen_grabber(); };
  // Shared with the capturer, so that the picture's buffer can go back to
  // the grabber once the capture has stopped.
  auto made = grabbers();
  if (!made) return unexpected(std::move(made.error()));
  // The grabber is held here as well as by the capturer, so give_back can still reach it after
  // stop_capture.
  std::shared_ptr<platform::ScreenGrabber> grabber = std::move(*made);
  auto capturer = Capturer::build(
      Options{}, [grabber]() -> Expected<std::unique_ptr<platform::ScreenGrabber>, std::string> {
        return platform::share_screen_grabber(grabber);
      });
  if (!capturer) return unexpected(std::move(capturer.error()));
  if (auto started = capturer->start_capture(); !started) return unexpected(std::move(started.error()));
  auto frame = capturer->get_next_frame_timeout(kFrameLimit);
  // Capture stops before the frame is checked, so it never stays running on any failure path
  // below.
  capturer->stop_capture();
  if (!frame) return unexpected(std::move(frame.error()));
  // An empty picture is a failed capture, never a screenshot.
  if (frame->kind != FrameKind::Bgra || frame->width == 0 || frame->height == 0 ||
      frame->data.size() != std::size_t{frame->width} * 4 * frame->height) {
    return unexpected(std::string("the capture gave no picture"));
  }
  QV_LOG_DEBUG(kTarget, "[ss] capture: {}ms", millis_since(start));
  QV_LOG_DEBUG(kTarget, "[ss] width={} height={} frame_len={}", frame->width, frame->height, frame->data.size());
  auto rgba = to_rgba(std::move(frame->data), std::size_t{frame->width} * 4, frame->width, frame->height);
  // Compression reads rgba, so the buffer may be handed back only after this call.
  auto payload = compressed_payload(frame->width, frame->height, rgba, "ss", start);
  // The picture's buffer serves the next screenshot.
  grabber->give_back(std::move(rgba));
  return payload;
}

// Captures the first window of process pid, in listing order, that the grabber reports as not
// minimized; the grabber is only borrowed, and no buffer is handed back to it.
Expected<std::vector<std::uint8_t>, std::string> take_window_capture(platform::DesktopWindows& windows,
                                                                     platform::ScreenGrabber& grabber,
                                                                     std::uint32_t pid) {
  const auto start = Clock::now();
  auto listed = windows.list_windows();
  if (!listed) return unexpected(std::move(listed.error()));
  const platform::DesktopWindow* chosen = nullptr;
  for (const auto& window : *listed) {
    if (window.pid != pid) continue;  // an unknown owner is listed as process 0
    auto minimized = grabber.is_minimized(window.id);
    // A minimized window and one whose state cannot be read are both passed over, and a later
    // window of the same process is tried instead.
    if (!minimized || *minimized) continue;
    chosen = &window;
    break;
  }
  if (chosen == nullptr) return unexpected("no visible window of process " + std::to_string(pid));
  platform::ScreenImage image;
  if (auto grabbed = grabber.grab_window(chosen->id, image); !grabbed) return unexpected(std::move(grabbed.error()));
  // A grab that succeeds but yields no pixels is still a failure.
  if (image.width == 0 || image.height == 0) return unexpected(std::string("the window gave no picture"));
  QV_LOG_DEBUG(kTarget, "[wincap] capture: {}ms", millis_since(start));
  QV_LOG_DEBUG(kTarget, "[wincap] width={} height={}", image.width, image.height);
  // The grabber's stride may include row padding, in which case to_rgba packs the rows into a new
  // buffer.
  const auto rgba = to_rgba(std::move(image.bgra), image.stride, image.width, image.height);
  return compressed_payload(image.width, image.height, rgba, "wincap", start);
}

}  // namespace quorvanta::display_capture
