// Start-up of the program's log: the daily file in the log folder and the
// console, both masked, installed once as the process-wide sinks.
//
//   auto dir = logging::default_log_dir();
//   if (auto r = logging::init_logging(dir); !r.ok) {
//     logging::init_console_only();
//     QV_LOG_ERROR("boot", "[boot] log init failed, using stdout only: {}", r.error);
//   }
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "quorvanta/logging/background_writer.hpp"
#include "quorvanta/logging/daily_file.hpp"
#include "quorvanta/logging/sinks.hpp"

namespace quorvanta::logging {

inline constexpr std::string_view kLogFilePrefix = "quorvanta-client";
inline constexpr std::string_view kLogFileSuffix = "log";
inline constexpr std::string_view kLogFolderName = "Quorvanta-Client";
// WARN and ERROR from everything, INFO also from self-update and the geometry guard.
inline constexpr std::string_view kFileFilter = "warn,client_update=info,geometry_guard=info";
// The console filter comes from this variable when it is set and valid, else
// LoggingOptions::default_console_filter (kDefaultConsoleFilter unless the
// program gives its own).
inline constexpr const char* kConsoleFilterVariable = "QUORVANTA_LOG";
inline constexpr std::string_view kDefaultConsoleFilter = "info";
// Set to a non-empty value: no ANSI colours on the console.
inline constexpr const char* kNoColorVariable = "NO_COLOR";
inline constexpr std::size_t kLogQueueLines = 128'000;

// Looks up an environment variable; none when unset.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;
std::optional<std::string> process_env(const char* name);

// The override when given; else $XDG_STATE_HOME/Quorvanta-Client, else
// $HOME/.local/state/Quorvanta-Client; without a home folder "logs" in the
// working folder ("./logs" when that cannot be read).
std::filesystem::path default_log_dir(const std::optional<std::filesystem::path>& override_dir = std::nullopt,
                                      const EnvLookup& env = process_env);

struct LoggingOptions {
  EnvLookup env = process_env;
  ClockFn clock = [] { return SystemClock::now(); };
  LineOutput console = write_to_stdout;
  // The console's filter when the log-filter variable names none; a valid
  // directive text.
  std::string_view default_console_filter = kDefaultConsoleFilter;
  std::size_t queue_lines = kLogQueueLines;
  std::chrono::milliseconds maintenance_interval{60'000};
};

struct LogInitResult {
  bool ok = true;
  std::string error;  // when !ok
};

// Creates `dir`, deletes old log files, opens today's file behind the background
// writer and installs the file and console layers as the process-wide sinks.
// On failure nothing is installed. When the sinks were installed already, a
// later call changes nothing and succeeds.
LogInitResult init_logging(const std::filesystem::path& dir, const LoggingOptions& options = {});
// Installs the console layer alone, unless the process-wide sinks were
// installed already. Never fails.
void init_console_only(const LoggingOptions& options = {});

// The console layer as init_logging builds it (filter from the environment,
// colours unless NO_COLOR).
std::shared_ptr<ConsoleSink> make_console_sink(const LoggingOptions& options);

// Keeps the background writer alive for the life of the process; at exit it
// writes what is queued. Set at most once.
class LogGuard {
 public:
  constexpr LogGuard() = default;
  ~LogGuard();
  LogGuard(const LogGuard&) = delete;
  LogGuard& operator=(const LogGuard&) = delete;
  // False (and `writer` dropped) when a writer is held already.
  bool set(std::shared_ptr<BackgroundWriter> writer);
  std::shared_ptr<BackgroundWriter> get() const;

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<BackgroundWriter> writer_;
};

extern LogGuard LOG_GUARD;  // NOLINT(readability-identifier-naming): the program-wide slot

}  // namespace quorvanta::logging
