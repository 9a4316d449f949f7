// The time of a customer session: stretches of used time as (start, end)
// segments in Unix seconds, the allotted seconds and whether they limit the
// session.
#pragma once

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

}  // namespace quorvanta::engine
