/*
 * Keeps released pixel buffers grouped by exact byte size so frames can reuse them instead of
 * allocating anew. Both take and give_back move the size they touch to the front of a
 * most-recent-first list of size classes and trim that list to sizes_ entries; take also drops any
 * class not asked for in more than kStaleTakes takes. One mutex guards the classes and both
 * counters. A BgraFrame that holds a pool returns its buffer through give_back when it is
 * destroyed or assigned over.
 */
#include "quorvanta/capture/frame_pool.hpp"

#include <algorithm>

#include "quorvanta/capture/frame.hpp"

namespace quorvanta::capture {

// Finds or creates the class for bytes and makes it the most recent. Example with sizes_ 2 and
// classes [64, 100]: use(32) builds [32, 64, 100], then trims 100 together with its free buffers.
FramePool::SizeClass& FramePool::use(std::size_t bytes) {
  auto found = std::find_if(classes_.begin(), classes_.end(), [bytes](const SizeClass& c) { return c.bytes == bytes; });
  if (found != classes_.end() && found == classes_.begin()) return classes_.front();
  SizeClass moved;
  if (found != classes_.end()) {
    moved = std::move(*found);
    classes_.erase(found);
  } else {
    moved.bytes = bytes;
  }
  // Only a new class is stamped; a moved one keeps its own last take, so give_back alone never
  // keeps a size from going stale.
  if (found == classes_.end()) moved.last_take = takes_;
  classes_.push_front(std::move(moved));
  while (classes_.size() > sizes_) classes_.pop_back();
  return classes_.front();
}

std::vector<std::uint8_t> FramePool::take(std::size_t bytes) {
  if (bytes == 0) return {};
  {
    std::lock_guard lock(mutex_);
    ++takes_;
    // A size nobody asked for in a while is no longer in use: let it go.
    std::erase_if(classes_, [this](const SizeClass& c) { return takes_ - c.last_take > kStaleTakes; });
    SizeClass& sized = use(bytes);
    sized.last_take = takes_;
    if (!sized.free.empty()) {
      std::vector<std::uint8_t> buffer = std::move(sized.free.back());
      sized.free.pop_back();
      return buffer;
    }
    // Counted under the lock but allocated after it is released; a fresh buffer is zero-filled,
    // while a reused one keeps its old bytes.
    ++created_;
  }
  return std::vector<std::uint8_t>(bytes);
}

void FramePool::give_back(std::vector<std::uint8_t> buffer) {
  if (buffer.empty()) return;
  std::lock_guard lock(mutex_);
  // A new size becomes the most recent one and may push the oldest out.
  SizeClass& sized = use(buffer.size());
  // A buffer past buffers_per_size_ is simply freed when this call returns.
  if (sized.free.size() < buffers_per_size_) sized.free.push_back(std::move(buffer));
}

std::uint64_t FramePool::created() const {
  std::lock_guard lock(mutex_);
  return created_;
}

std::size_t FramePool::free_buffers() const {
  std::lock_guard lock(mutex_);
  std::size_t n = 0;
  for (const auto& c : classes_) n += c.free.size();
  return n;
}

BgraFrame::~BgraFrame() {
  recycle();
}

BgraFrame& BgraFrame::operator=(BgraFrame&& other) noexcept {
  if (this != &other) {
    recycle();
    width = other.width;
    height = other.height;
    stride = other.stride;
    data = std::move(other.data);
    // With the pool moved out as well, other has nothing left to give back when it is destroyed.
    other.data.clear();
    timestamp = other.timestamp;
    pool = std::move(other.pool);
  }
  return *this;
}

void BgraFrame::recycle() noexcept {
  if (!pool) return;
  // give_back allocates and may throw; catching here keeps the destructor and the move assignment
  // noexcept.
  try {
    pool->give_back(std::move(data));
  } catch (...) {  // a failed give-back only frees the buffer
  }
  // Emptied and detached so that calling recycle again does nothing.
  data = {};
  pool.reset();
}

}  // namespace quorvanta::capture
