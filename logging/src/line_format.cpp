/*
 * Turns a time point and a LogRecord into the text of one log line. The prefix is a UTC timestamp
 * with microseconds and a right-aligned level name, optionally wrapped in ANSI colour codes; the
 * body is "target: message" followed by key=value fields. split_utc does the calendar split that
 * both the timestamp and the date formatters use. The prefix and the body are built separately.
 */
#include "quorvanta/logging/line_format.hpp"

#include <fmt/format.h>

namespace quorvanta::logging {
namespace {

struct UtcParts {
  int year;
  unsigned month;
  unsigned day;
  long long hours;
  long long minutes;
  long long seconds;
  long long micros;
};

UtcParts split_utc(SystemClock::time_point at) {
  using namespace std::chrono;
  // Truncating to whole microseconds first keeps tod exact. floor<days> rounds toward the past, so
  // times before 1970 still get a time of day in 0..24h. Example: 2025-03-04T23:59:59.5 splits
  // into 2025-03-04 and 23:59:59.500000.
  const auto micros_total = time_point_cast<microseconds>(at);
  const auto day = floor<days>(micros_total);
  const year_month_day ymd{day};
  const hh_mm_ss<microseconds> tod{micros_total - day};
  return UtcParts{static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  tod.hours().count(), tod.minutes().count(), tod.seconds().count(),
                  tod.subseconds().count()};
}

std::string_view level_colour(Level level) {
  switch (level) {
    case Level::Error: return "\x1b[31m";
    case Level::Warn: return "\x1b[33m";
    case Level::Info: return "\x1b[32m";
    case Level::Debug: return "\x1b[34m";
    case Level::Trace: return "\x1b[35m";
  }
  return "";
}

}  // namespace

std::string format_utc_timestamp(SystemClock::time_point at) {
  const UtcParts p = split_utc(at);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", p.year, p.month, p.day, p.hours, p.minutes,
                     p.seconds, p.micros);
}

std::string format_utc_date(SystemClock::time_point at) {
  const UtcParts p = split_utc(at);
  return fmt::format("{:04}-{:02}-{:02}", p.year, p.month, p.day);
}

std::string format_line_prefix(Level level, SystemClock::time_point at, bool ansi) {
  // {:>5} pads shorter names, such as "INFO" and "WARN", to the width of "ERROR", so the columns
  // after the level line up.
  if (!ansi) return fmt::format("{} {:>5} ", format_utc_timestamp(at), level_name(level));
  return fmt::format("\x1b[2m{}\x1b[0m {}{:>5}\x1b[0m ", format_utc_timestamp(at), level_colour(level),
                     level_name(level));
}

std::string format_line_body(const LogRecord& record) {
  std::string body;
  // 16 bytes per field is only a size guess for the reservation; longer fields simply grow the
  // string.
  body.reserve(record.target.size() + record.message.size() + 2 + record.fields.size() * 16);
  body += record.target;
  body += ": ";
  body += record.message;
  for (const auto& field : record.fields) {
    body += ' ';
    body += field.key;
    body += '=';
    body += field.value;
  }
  return body;
}

}  // namespace quorvanta::logging
