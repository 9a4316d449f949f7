// Daily log files "<prefix>.YYYY-MM-DD.<suffix>", dated in UTC, opened for
// appending; a new file starts with the first line after UTC midnight. Files
// of the family older than the retention age are deleted at start and again
// once per UTC day while the program runs.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "quorvanta/logging/background_writer.hpp"
#include "quorvanta/logging/line_format.hpp"

namespace quorvanta::logging {

using ClockFn = std::function<SystemClock::time_point()>;

inline constexpr std::chrono::seconds kLogRetention{604'800};  // 7 days

// Deletes the regular files in `dir` whose name is valid UTF-8, starts with
// `prefix` and ends with "." + `suffix`, and whose modification time is earlier
// than `now - max_age`. Every failure is skipped (that entry, or the whole step
// when the folder cannot be listed). Returns how many files it deleted.
std::size_t delete_old_logs(const std::filesystem::path& dir, std::string_view prefix, std::string_view suffix,
                            SystemClock::time_point now, std::chrono::seconds max_age = kLogRetention);

class DailyFileWriter final : public LineWriter {
 public:
  struct Options {
    std::filesystem::path dir;
    std::string prefix = "quorvanta-client";
    std::string suffix = "log";
    ClockFn clock = [] { return SystemClock::now(); };
    std::chrono::seconds retention = kLogRetention;
  };

  // Opens today's file (creating it). On failure, nothing and the error's text.
  static std::unique_ptr<DailyFileWriter> open(Options options, std::string& error);

  ~DailyFileWriter() override;
  DailyFileWriter(const DailyFileWriter&) = delete;
  DailyFileWriter& operator=(const DailyFileWriter&) = delete;

  // Appends the line and a newline in one write, after switching to the file
  // of the current UTC day when the day changed.
  bool write_line(std::string_view line) override;
  // Runs the retention when the UTC day changed since it last ran (also while
  // no line is written: the background writer calls this when idle).
  void maintain() override;

  std::filesystem::path current_path() const { return current_path_; }
  std::filesystem::path path_for(SystemClock::time_point at) const;

 private:
  explicit DailyFileWriter(Options options) : options_(std::move(options)) {}
  bool open_for(SystemClock::time_point at, std::string& error);

  Options options_;
  int fd_ = -1;
  std::filesystem::path current_path_;
  std::chrono::sys_days file_day_{};
  std::chrono::sys_days retention_day_{};
};

}  // namespace quorvanta::logging
