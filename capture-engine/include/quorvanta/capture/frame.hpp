// The pictures and access units that travel between capture, scaling and the
// H.264 encoder.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace quorvanta::capture {

class FramePool;

// One picture, 4 bytes per pixel in the order blue, green, red, alpha.
struct BgraFrame {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::size_t stride = 0;  // bytes from one row to the next, at least width * 4
  std::vector<std::uint8_t> data;
  std::chrono::nanoseconds timestamp{0};
  // Where `data` goes back when the frame is dropped or overwritten (none:
  // it is freed). A copy shares the pool and gives its own buffer back.
  std::shared_ptr<FramePool> pool;

  BgraFrame() = default;
  BgraFrame(const BgraFrame&) = default;
  BgraFrame(BgraFrame&&) noexcept = default;
  BgraFrame& operator=(const BgraFrame&) = default;
  BgraFrame& operator=(BgraFrame&& other) noexcept;
  ~BgraFrame();

  // The pixels without row padding: width * 4 * height bytes.
  std::vector<std::uint8_t> tight_data() const;
  // True when `data` holds every row the size and stride promise.
  bool complete() const;

 private:
  void recycle() noexcept;
};

// One encoded access unit in Annex-B form (start codes 00 00 00 01).
struct EncodedAu {
  std::vector<std::uint8_t> data;
  std::chrono::nanoseconds timestamp{0};
  bool keyframe = false;
};

struct EncoderSettings {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t fps = 30;
  std::uint32_t bitrate_kbps = 4500;
  std::uint32_t keyframe_interval = 30;  // frames
  std::uint32_t threads = 0;             // encoder threads; 0 picks one per core
};

}  // namespace quorvanta::capture
