/*
 * Computes session time from segments, pairs of start and end Unix seconds: used and remaining
 * seconds, the segment a login resumes, and a clock that moves the last segment's end.
 * RunningSegmentClock anchors a wall time and a monotonic time once, then each move_end sets the
 * end to the anchor plus monotonic elapsed time, anchoring again whenever the segments differ from
 * what it last wrote.
 */
#include "quorvanta/engine/session_time.hpp"

#include <algorithm>
#include <limits>

namespace quorvanta::engine {

std::uint32_t used_seconds(std::span<const SessionSegment> segments) {
  std::uint64_t sum = 0;
  for (const auto& segment : segments) {
    if (segment.second > segment.first) sum += segment.second - segment.first;
  }
  return static_cast<std::uint32_t>(sum);
}

std::uint32_t remaining_seconds(bool time_limited, std::uint32_t total_seconds,
                                std::span<const SessionSegment> segments) {
  if (!time_limited || total_seconds == 0) return 0;
  if (segments.empty()) return total_seconds;
  const std::uint32_t used = used_seconds(segments);
  // With 3600 total and segments summing 1000, 2600 remain.
  return used >= total_seconds ? 0 : total_seconds - used;
}

SessionSegment login_segment(std::optional<std::uint64_t> start_time, std::uint32_t used, std::uint64_t now) {
  if (!start_time && used > now) return {now, now};
  // Without a start the segment ends now and reaches back by used seconds: used 600 at now 10000
  // gives {9400, 10000}.
  const std::uint64_t start = std::min(start_time ? *start_time : now - used, now);
  const std::uint64_t limit = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t sum = start > limit - used ? limit : start + used;
  return {start, std::min(now, sum)};
}

void RunningSegmentClock::take_up(const SessionSegments& segments, std::int64_t wall_ms, std::int64_t mono_ms) {
  if (segments.empty()) {
    taken_ = false;
    return;
  }
  taken_ = true;
  index_ = segments.size() - 1;
  written_ = segments.back();
  wall_ms_ = wall_ms;
  mono_ms_ = mono_ms;
}

void RunningSegmentClock::move_end(SessionSegments& segments, std::int64_t wall_ms, std::int64_t mono_ms) {
  if (segments.empty()) return;
  if (!follows(segments)) take_up(segments, wall_ms, mono_ms);
  const std::int64_t elapsed = std::max<std::int64_t>(mono_ms - mono_ms_, 0);
  const std::int64_t end_ms = wall_ms_ + elapsed;
  segments.back().second = end_ms > 0 ? static_cast<std::uint64_t>(end_ms / 1000) : 0;
  written_ = segments.back();
}

bool RunningSegmentClock::follows(const SessionSegments& segments) const {
  return taken_ && index_ == segments.size() - 1 && written_ == segments.back();
}

}  // namespace quorvanta::engine
