/*
 * Chooses the log folder and installs the process's sinks. The console sink is always installed,
 * with its filter taken from an environment variable; init_logging adds a daily file sink that
 * writes through a BackgroundWriter queue. The environment is read through options.env and the
 * time through options.clock. g_install_mutex and g_sinks_installed let only the first of
 * init_logging or init_console_only install sinks; later calls leave them as they are. LOG_GUARD
 * holds the writer, so static destruction at exit drains the queue.
 */
#include "quorvanta/logging/setup.hpp"

#include <atomic>
#include <cstdlib>
#include <system_error>

#include "quorvanta/logging/filter.hpp"
#include "quorvanta/logging/log.hpp"

namespace quorvanta::logging {
namespace {

// Read and written only while g_install_mutex is held.
std::atomic<bool> g_sinks_installed{false};
std::mutex g_install_mutex;

bool usable_dir_value(const std::optional<std::string>& value, bool must_be_absolute) {
  if (!value || value->empty()) return false;
  return !must_be_absolute || std::filesystem::path(*value).is_absolute();
}

}  // namespace

// Only the first set succeeds, so the writer shut down at exit is the first one registered.
LogGuard LOG_GUARD;

LogGuard::~LogGuard() {
  // Static destruction at exit: write what is queued before the process ends.
  std::shared_ptr<BackgroundWriter> writer;
  {
    // The pointer is copied under the lock and shutdown runs outside it, so get and set on other
    // threads are not held up while the queue drains.
    std::lock_guard lock(mutex_);
    writer = writer_;
  }
  if (writer) writer->shutdown();
}

bool LogGuard::set(std::shared_ptr<BackgroundWriter> writer) {
  std::lock_guard lock(mutex_);
  if (writer_) return false;
  writer_ = std::move(writer);
  return true;
}

std::shared_ptr<BackgroundWriter> LogGuard::get() const {
  std::lock_guard lock(mutex_);
  return writer_;
}

std::optional<std::string> process_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::filesystem::path default_log_dir(const std::optional<std::filesystem::path>& override_dir, const EnvLookup& env) {
  // The order is: the explicit override, then an absolute XDG_STATE_HOME, then HOME/.local/state,
  // then "logs" under the current folder, or "./logs" if that cannot be read. Example:
  // XDG_STATE_HOME="state" is relative and is skipped, so HOME=/home/u gives
  // /home/u/.local/state/kLogFolderName.
  if (override_dir) return *override_dir;
  // The XDG base directory rules ignore relative values.
  if (const auto state = env("XDG_STATE_HOME"); usable_dir_value(state, true)) {
    return std::filesystem::path(*state) / kLogFolderName;
  }
  if (const auto home = env("HOME"); usable_dir_value(home, false)) {
    return std::filesystem::path(*home) / ".local" / "state" / kLogFolderName;
  }
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  if (ec) cwd = ".";
  return cwd / "logs";
}

std::shared_ptr<ConsoleSink> make_console_sink(const LoggingOptions& options) {
  const auto directives = options.env(kConsoleFilterVariable);
  const std::string_view fallback = options.default_console_filter;
  LevelFilter filter =
      directives ? LevelFilter::parse_or(*directives, fallback) : LevelFilter::parse_or(fallback, fallback);
  const auto no_color = options.env(kNoColorVariable);
  // Any non-empty value turns the colour codes off; an unset or empty variable keeps them.
  const bool ansi = !(no_color && !no_color->empty());
  return std::make_shared<ConsoleSink>(std::move(filter), ansi, options.console, options.clock);
}

LogInitResult init_logging(const std::filesystem::path& dir, const LoggingOptions& options) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  // A folder that cannot be created is reported with the system's message, and no sinks are
  // installed.
  if (ec) return LogInitResult{false, ec.message()};

  // Old files are removed before today's file is opened.
  delete_old_logs(dir, kLogFilePrefix, kLogFileSuffix, options.clock());

  DailyFileWriter::Options file_options;
  file_options.dir = dir;
  file_options.prefix = std::string(kLogFilePrefix);
  file_options.suffix = std::string(kLogFileSuffix);
  file_options.clock = options.clock;
  std::string open_error;
  auto file = DailyFileWriter::open(std::move(file_options), open_error);
  if (!file) return LogInitResult{false, "rolling appender: " + open_error};

  BackgroundWriter::Options queue_options;
  queue_options.capacity = options.queue_lines;
  queue_options.maintenance_interval = options.maintenance_interval;
  auto writer = std::make_shared<BackgroundWriter>(std::move(file), queue_options);
  LOG_GUARD.set(writer);

  auto file_sink = std::make_shared<FileSink>(LevelFilter::parse_or(kFileFilter, kFileFilter),
                                              SanitizingWriter(writer), options.clock);
  auto console_sink = make_console_sink(options);

  std::lock_guard lock(g_install_mutex);
  // If sinks are already installed, this still reports success and leaves the existing sinks in
  // place.
  if (g_sinks_installed.load()) return LogInitResult{};
  install_sinks({console_sink, file_sink});
  g_sinks_installed.store(true);
  return LogInitResult{};
}

void init_console_only(const LoggingOptions& options) {
  std::lock_guard lock(g_install_mutex);
  if (g_sinks_installed.load()) return;
  install_sinks({make_console_sink(options)});
  g_sinks_installed.store(true);
}

}  // namespace quorvanta::logging
