// When the capture thread reads the screen next.
#pragma once

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>

namespace quorvanta::capture {

// On its own the capture ticks at its interval from its first grab, and a
// late grab keeps no backlog. Once the stream announces the instant it takes
// its next frame, the grab for that instant starts just early enough to be
// done by then: by the longest of the recent grabs (with the thread's late
// wake-ups) plus a margin, at most
// half an interval early. So a frame waits for the stream only that margin,
// not up to a whole interval. No instant is grabbed for twice; without a
// newer announcement the ticks go on one interval apart.
class GrabSchedule {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr Clock::duration kMargin = std::chrono::milliseconds(2);
  static constexpr std::size_t kRecentGrabs = 8;

  GrabSchedule(Clock::duration interval, Clock::time_point first) : interval_(interval), target_(first) {}

  // The stream takes its next frame at `due`; true when that moves the
  // next grab (also while a grab runs: the one after it).
  bool announce(Clock::time_point due) {
    aligned_ = true;
    if (due <= served_ || due == target_) return false;
    target_ = due;
    return true;
  }

  // When the next grab starts.
  Clock::time_point next_start() const { return aligned_ ? target_ - lead() : target_; }

  // A grab starts at `start`, for the instant scheduled, `woke_late` after
  // its start time (the thread's wake-up counts as part of the grab); the
  // next one is an interval later unless an announcement moves it.
  void started(Clock::time_point start, Clock::duration woke_late = {}) {
    served_ = target_;
    target_ = served_ + interval_;
    start_ = start - std::max(woke_late, Clock::duration::zero());
  }

  // The running grab had its frame ready at `end`.
  void grabbed(Clock::time_point end) {
    recent_[grabs_++ % kRecentGrabs] = end - start_;
    target_ = std::max(target_, end);
  }

  // How long before the stream's instant a grab starts.
  Clock::duration lead() const {
    const Clock::duration longest = *std::max_element(recent_.begin(), recent_.end());
    return std::min(longest + kMargin, interval_ / 2);
  }

 private:
  Clock::duration interval_;
  Clock::time_point target_;  // the instant the next grab is for
  Clock::time_point served_ = Clock::time_point::min();  // the latest grab's
  Clock::time_point start_;
  bool aligned_ = false;
  std::array<Clock::duration, kRecentGrabs> recent_{};
  std::size_t grabs_ = 0;
};

}  // namespace quorvanta::capture
