// The one line format of the console and the log files:
//
//   2025-03-04T05:06:07.123456Z  WARN engine::login: message key=value other=value
//
// UTC timestamp with microseconds, level right-aligned in five columns, target,
// message and the named fields; no thread names, no source locations.
#pragma once

#include <chrono>
#include <string>

#include "quorvanta/logging/log.hpp"

namespace quorvanta::logging {

using SystemClock = std::chrono::system_clock;

// "2025-03-04T05:06:07.123456Z".
std::string format_utc_timestamp(SystemClock::time_point at);
// "2025-03-04": the UTC calendar date.
std::string format_utc_date(SystemClock::time_point at);

// Timestamp and level, with the trailing blank: "2025-...Z  WARN ". With
// `ansi`, the timestamp is dimmed and the level coloured.
std::string format_line_prefix(Level level, SystemClock::time_point at, bool ansi);
// "target: message key=value ...", never coloured. Raw: the sinks mask it and
// escape its control characters (safe_log_line) before it is written.
std::string format_line_body(const LogRecord& record);

}  // namespace quorvanta::logging
