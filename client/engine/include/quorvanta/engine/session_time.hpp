// The time of a customer session: stretches of used time as (start, end)
// segments in Unix seconds, the allotted seconds and whether they limit the
// session.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace quorvanta::engine {

using SessionSegment = std::pair<std::uint64_t, std::uint64_t>;  // (start, end), Unix seconds
using SessionSegments = std::vector<SessionSegment>;

// Sum of (end - start) over the segments, a segment ending before its start
// adding 0; as a 32-bit count (the sum taken modulo 2^32).
std::uint32_t used_seconds(std::span<const SessionSegment> segments);

// 0 without a limit (time_limited false or total 0); the total with no
// segment; else total minus used, never below 0.
std::uint32_t remaining_seconds(bool time_limited, std::uint32_t total_seconds,
                                std::span<const SessionSegment> segments);

// The one segment a login makes from the server's figures at `now`:
// start = start_time when given, else now - used; end = the smaller of now and
// start + used (saturating). Used seconds larger than the clock itself (a
// clock not yet set, or a bad figure) cannot be placed before now: the segment
// then starts empty at now rather than at 0, which would bill decades and end
// a time-limited session at once. A start after now (a server clock ahead of
// ours) is brought back to now, so a segment never lies in the future.
SessionSegment login_segment(std::optional<std::uint64_t> start_time, std::uint32_t used, std::uint64_t now);

// Moves the end of the running (last) segment by the time a monotonic clock
// measured since the segment was taken up, so that a step of the wall clock
// (the server's clock sync, any time service) is neither billed nor given
// away. The wall clock is read only when a segment is taken up: at its start,
// or when the last segment is no longer the one moved here before (a new one
// after a pause, or segments set by a login).
class RunningSegmentClock {
 public:
  // Notes that the last segment runs from the wall time `wall_ms`, read at
  // `mono_ms` on the monotonic clock; the segment itself is not changed.
  void take_up(const SessionSegments& segments, std::int64_t wall_ms, std::int64_t mono_ms);
  // Sets the end of the last segment (none: nothing) to the wall time it was
  // taken up at plus the monotonic time since, in whole seconds. A segment
  // not taken up yet ends at `wall_ms` and is taken up there.
  void move_end(SessionSegments& segments, std::int64_t wall_ms, std::int64_t mono_ms);

 private:
  bool follows(const SessionSegments& segments) const;

  bool taken_ = false;
  std::size_t index_ = 0;
  SessionSegment written_{};  // the last segment as it was left here
  std::int64_t wall_ms_ = 0;
  std::int64_t mono_ms_ = 0;
};

}  // namespace quorvanta::engine
