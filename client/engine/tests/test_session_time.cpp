/*
 * Tests the session time arithmetic and the parsing of login refusals. used_seconds sums the
 * segments and remaining_seconds subtracts that sum from a limit. login_segment builds the segment
 * a login reports, and RunningSegmentClock stretches the last segment by monotonic time.
 * login_refusal turns a server message into a UserLoginResult. Each table-driven loop streams the
 * case name so a failure names its row.
 */
#include <gtest/gtest.h>

#include <limits>

#include "quorvanta/engine/login_result.hpp"
#include "quorvanta/engine/session_time.hpp"

namespace quorvanta::engine {
namespace {

// Traced: segment {1000, 1600} counts 600 used. A 900 limit leaves 300, while a 500 limit clamps
// to 0 instead of going negative. A backwards segment {500, 450} adds 0, so the two segments give
// 300 of 3600.
TEST(SessionTime, UsedAndRemainingSeconds) {
  struct Case {
    const char* name;
    bool limited;
    std::uint32_t total;
    SessionSegments segments;
    std::uint32_t used;
    std::uint32_t remaining;
  };
  const Case cases[] = {
      {"no limit, whatever the segments", false, 900, {{1000, 1600}}, 600, 0},
      {"limit, nothing used yet", true, 900, {}, 0, 900},
      {"limit, part used", true, 900, {{1000, 1600}}, 600, 300},
      {"limit, exactly used up", true, 600, {{1000, 1600}}, 600, 0},
      {"limit, overrun", true, 500, {{1000, 1600}}, 600, 0},
      {"backwards segment adds 0", true, 3600, {{100, 400}, {500, 450}}, 300, 3300},
      {"total 0 is no limit", true, 0, {{1000, 1600}}, 600, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(used_seconds(c.segments), c.used) << c.name;
    EXPECT_EQ(remaining_seconds(c.limited, c.total, c.segments), c.remaining) << c.name;
  }
  // The 32-bit count wraps like the wire field.
  const SessionSegments huge = {{0, (1ULL << 32) + 5}};
  // The end 2^32+5 minus start 0 is cut to 32 bits, leaving 5.
  EXPECT_EQ(used_seconds(huge), 5U);
}

TEST(SessionTime, LoginSegment) {
  struct Case {
    const char* name;
    std::optional<std::uint64_t> start_time;
    std::uint32_t used;
    std::uint64_t now;
    SessionSegment segment;
  };
  // Traced: start 1000 plus 600 used would end at 1600 but is capped at now 1200. Without a start,
  // the segment spans now minus used, 5000-600 = 4400, up to now. A start later than now collapses
  // to {now, now}.
  const Case cases[] = {
      {"server start and used, now later", 1000, 600, 5000, {1000, 1600}},
      {"used reaches beyond now", 1000, 600, 1200, {1000, 1200}},
      {"no start: now minus used", std::nullopt, 600, 5000, {4400, 5000}},
      {"fresh session", std::nullopt, 0, 5000, {5000, 5000}},
      // Faults the sound form avoids: never a segment from 0 (decades billed),
      // never one in the future.
      {"used beyond the clock starts empty at now", std::nullopt, 600, 100, {100, 100}},
      {"server start in the future", 9000, 10, 5000, {5000, 5000}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(login_segment(c.start_time, c.used, c.now), c.segment) << c.name;
  }
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  // max-5 plus 600 would wrap around, so the end is expected to stop at max.
  EXPECT_EQ(login_segment(max - 5, 600, max), (SessionSegment{max - 5, max}));  // the sum saturates
}

// A running segment grows by the monotonic time: steps of the wall clock
// between two moves neither add nor take away time. The wall clock counts
// only where a segment is taken up, to the millisecond.
TEST(SessionTime, RunningSegmentGrowsByMonotonicTime) {
  RunningSegmentClock running;
  SessionSegments segments{{100'000, 100'000}};
  // Wall and monotonic times are passed in milliseconds, and segment ends are whole seconds.
  running.take_up(segments, 100'000'400, 50'000);  // wall 100000.4 s, monotonic 50 s
  struct Move {
    const char* name;
    std::int64_t wall_ms;
    std::int64_t mono_ms;
    std::uint64_t end;
  };
  // Ends follow the monotonic time: wall 100000.4 plus 0.5 s is 100000.9, still 100000. After 0.6
  // s the end is 100001. Monotonic 60000-50000 gives 10 s, so the end is 100010 whatever the
  // stepped wall clock reads.
  const Move moves[] = {
      {"half a second on, the second has not turned", 100'000'900, 50'500, 100'000},
      {"0.6 s on, it has", 100'001'000, 50'600, 100'001},
      {"10 s on, the clock stepped an hour ahead", 103'610'400, 60'000, 100'010},
      {"20 s on, the clock stepped two hours back", 92'820'400, 70'000, 100'020},
  };
  for (const auto& m : moves) {
    running.move_end(segments, m.wall_ms, m.mono_ms);
    EXPECT_EQ(segments, (SessionSegments{{100'000, m.end}})) << m.name;
  }

  // A segment this clock has not moved (opened after a pause, or set by a
  // login) is taken up at the wall clock, the segments before it untouched.
  segments.emplace_back(200'000, 200'000);
  // The new segment is taken up at wall 200005.0. The next move adds only the 1 s of monotonic
  // time, so the end is 200006 despite wall 999000.
  running.move_end(segments, 200'005'000, 80'000);
  running.move_end(segments, 999'000, 81'000);
  EXPECT_EQ(segments, (SessionSegments{{100'000, 100'020}, {200'000, 200'006}}));
  // A segment list replaced wholesale counts as unmoved, so it is taken up again at wall 5002.0.
  segments = {{5000, 5000}};
  running.move_end(segments, 5'002'000, 90'000);
  EXPECT_EQ(segments, (SessionSegments{{5000, 5002}}));

  segments.clear();
  running.move_end(segments, 5'003'000, 91'000);  // no segment: nothing to move
  EXPECT_TRUE(segments.empty());
}

// Lock minutes must fit in uint64 and seat minutes in int64. Malformed or overflowing numbers fall
// back to a plain fail carrying the raw message.
TEST(LoginRefusal, ReasonsAndNumbers) {
  struct Case {
    std::string message;
    UserLoginResult result;
  };
  // A negative seat reservation is clamped to 0 minutes, but a negative lock count is refused.
  // 2^63 overflows the signed seat field, and 2^64 overflows the lock field.
  const Case cases[] = {
      {"loginDeviceLocked:30", UserLoginResult::fail_locked(30)},
      {"loginDeviceLocked:+30", UserLoginResult::fail_locked(30)},
      {"loginDeviceLocked:18446744073709551615", UserLoginResult::fail_locked(18446744073709551615ULL)},
      {"loginDeviceLocked:", UserLoginResult::fail("loginDeviceLocked:")},
      {"loginDeviceLocked:-5", UserLoginResult::fail("loginDeviceLocked:-5")},
      {"loginDeviceLocked:3x", UserLoginResult::fail("loginDeviceLocked:3x")},
      {"loginDeviceLocked:++3", UserLoginResult::fail("loginDeviceLocked:++3")},
      {"loginDeviceLocked:18446744073709551616", UserLoginResult::fail("loginDeviceLocked:18446744073709551616")},
      {"seatReserved:15", UserLoginResult::fail_seat_reserved(15)},
      {"seatReserved:+15", UserLoginResult::fail_seat_reserved(15)},
      {"seatReserved:-5", UserLoginResult::fail_seat_reserved(0)},
      {"seatReserved:", UserLoginResult::fail("seatReserved:")},
      {"seatReserved:9223372036854775808", UserLoginResult::fail("seatReserved:9223372036854775808")},
      {"seatReserved", UserLoginResult::fail("seatReserved")},
      {"invalidCredentials", UserLoginResult::fail("invalidCredentials")},
      {"", UserLoginResult::fail("")},
  };
  for (const auto& c : cases) EXPECT_EQ(login_refusal(c.message), c.result) << c.message;
  EXPECT_EQ(UserLoginResult::fail_seat_reserved(-5).reserved_in_minutes, 0U);
  EXPECT_EQ(UserLoginResult::fail_seat_reserved(15).reason_key, "seatReserved");
  // A lock refusal carries no reservation minutes.
  EXPECT_FALSE(UserLoginResult::fail_locked(30).reserved_in_minutes);
}

// The unsigned parser takes at most one leading plus and then digits only, with no spaces or
// fraction.
TEST(LoginRefusal, DecimalTexts) {
  EXPECT_EQ(parse_unsigned_decimal("1234"), 1234U);
  EXPECT_EQ(parse_unsigned_decimal("+7"), 7U);
  EXPECT_FALSE(parse_unsigned_decimal(""));
  EXPECT_FALSE(parse_unsigned_decimal("+"));
  EXPECT_FALSE(parse_unsigned_decimal(" 1"));
  EXPECT_FALSE(parse_unsigned_decimal("1.5"));
  // The signed parser reaches int64's minimum without overflowing.
  EXPECT_EQ(parse_signed_decimal("-9223372036854775808"), std::numeric_limits<std::int64_t>::min());
  EXPECT_FALSE(parse_signed_decimal("-"));
  EXPECT_FALSE(parse_signed_decimal("--1"));
}

}  // namespace
}  // namespace quorvanta::engine
