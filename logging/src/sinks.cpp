#include "quorvanta/logging/sinks.hpp"

#include <cstdio>

#include "quorvanta/logging/escape.hpp"
#include "quorvanta/logging/line_format.hpp"

namespace quorvanta::logging {

void write_to_stdout(std::string_view line) {
  std::string buffer;
  buffer.reserve(line.size() + 1);
  buffer.append(line);
  buffer.push_back('\n');
  std::fwrite(buffer.data(), 1, buffer.size(), stdout);
  std::fflush(stdout);
}

bool SanitizingWriter::write(std::string_view buffer) const {
  if (buffer.empty()) return true;
  return writer_->try_push(safe_log_line(buffer));
}

ConsoleSink::ConsoleSink(LevelFilter filter, bool ansi, LineOutput out, ClockFn clock)
    : filter_(std::move(filter)), ansi_(ansi), out_(std::move(out)), clock_(std::move(clock)) {}

void ConsoleSink::write(const LogRecord& record) {
  // The prefix (time and level) holds nothing to mask; the colour codes go
  // around it only, so they cannot split a secret from the patterns, and they
  // are the only control characters of the line.
  out_(format_line_prefix(record.level, clock_(), ansi_) + safe_log_line(format_line_body(record)));
}

FileSink::FileSink(LevelFilter filter, SanitizingWriter writer, ClockFn clock)
    : filter_(std::move(filter)), writer_(std::move(writer)), clock_(std::move(clock)) {}

void FileSink::write(const LogRecord& record) {
  writer_.write(format_line_prefix(record.level, clock_(), false) + format_line_body(record));
}

}  // namespace quorvanta::logging
