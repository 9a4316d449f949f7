// The two layers of the program's log: the console and the daily file. Both
// format the same line; both mask it and escape its control characters
// (safe_log_line), so every record is one line. Each has its own level filter.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "quorvanta/logging/background_writer.hpp"
#include "quorvanta/logging/daily_file.hpp"
#include "quorvanta/logging/filter.hpp"
#include "quorvanta/logging/log.hpp"

namespace quorvanta::logging {

// Receives one finished console line (without newline).
using LineOutput = std::function<void(std::string_view line)>;
// Writes the line and a newline to standard output in one call.
void write_to_stdout(std::string_view line);

// Masks every buffer, escapes its control characters and hands it to the
// background writer, which ends it with the line break; never blocks.
class SanitizingWriter {
 public:
  explicit SanitizingWriter(std::shared_ptr<BackgroundWriter> writer) : writer_(std::move(writer)) {}
  // An empty buffer is accepted at once. False when the background queue was
  // full and the line dropped.
  bool write(std::string_view buffer) const;

 private:
  std::shared_ptr<BackgroundWriter> writer_;
};

class ConsoleSink final : public LogSink {
 public:
  ConsoleSink(LevelFilter filter, bool ansi, LineOutput out, ClockFn clock);
  bool enabled(Level level, std::string_view target) const override { return filter_.enabled(level, target); }
  Level max_level() const override { return filter_.max_level(); }
  void write(const LogRecord& record) override;

 private:
  LevelFilter filter_;
  bool ansi_;
  LineOutput out_;
  ClockFn clock_;
};

class FileSink final : public LogSink {
 public:
  FileSink(LevelFilter filter, SanitizingWriter writer, ClockFn clock);
  bool enabled(Level level, std::string_view target) const override { return filter_.enabled(level, target); }
  Level max_level() const override { return filter_.max_level(); }
  void write(const LogRecord& record) override;

 private:
  LevelFilter filter_;
  SanitizingWriter writer_;
  ClockFn clock_;
};

}  // namespace quorvanta::logging
