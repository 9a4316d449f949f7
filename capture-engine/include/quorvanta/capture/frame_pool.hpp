// Reusable pixel buffers for the capture -> scale -> encode path, so that a
// running stream does not allocate a frame's worth of memory per frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

namespace quorvanta::capture {

// Buffers kept by their byte size. A frame that carries the pool (see
// BgraFrame::pool) gives its buffer back when it is dropped; take() hands out
// one of the requested size, reused when one is free. Buffers of a size that
// is no longer used are let go (a size not asked for in kStaleTakes takes, or
// pushed out by newer sizes): a changed screen or stream size replaces them.
// Safe to use from the capture thread and the stream thread at once.
class FramePool {
 public:
  static constexpr std::uint64_t kStaleTakes = 120;

  // Up to `buffers_per_size` free buffers of each of `sizes` sizes (the
  // sizes used least recently go first).
  explicit FramePool(std::size_t buffers_per_size = 6, std::size_t sizes = 2)
      : buffers_per_size_(buffers_per_size), sizes_(sizes) {}

  // A buffer of exactly `bytes` bytes; its contents are left over from its
  // last use.
  std::vector<std::uint8_t> take(std::size_t bytes);
  // Keeps `buffer` for a later take() of its size.
  void give_back(std::vector<std::uint8_t> buffer);

  // Buffers made because none of the size was free.
  std::uint64_t created() const;
  std::size_t free_buffers() const;

 private:
  struct SizeClass {
    std::size_t bytes = 0;
    std::uint64_t last_take = 0;
    std::vector<std::vector<std::uint8_t>> free;
  };
  SizeClass& use(std::size_t bytes);  // moves it to the front, making room

  mutable std::mutex mutex_;
  std::size_t buffers_per_size_;
  std::size_t sizes_;
  std::deque<SizeClass> classes_;  // most recently used first
  std::uint64_t created_ = 0;
  std::uint64_t takes_ = 0;
};

}  // namespace quorvanta::capture
