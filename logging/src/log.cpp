#include "quorvanta/logging/log.hpp"

#include <atomic>
#include <cstdio>
#include <mutex>

#include "quorvanta/logging/escape.hpp"
#include "quorvanta/logging/line_format.hpp"

namespace quorvanta::logging {
namespace {

// Until start-up installs the real sinks: warnings and errors on standard
// error, masked and escaped like every other line.
class FallbackSink final : public LogSink {
 public:
  bool enabled(Level level, std::string_view) const override { return level <= Level::Warn; }
  Level max_level() const override { return Level::Warn; }
  void write(const LogRecord& record) override {
    std::string line = std::string(level_name(record.level)) + ' ' + format_line_body(record);
    line = safe_log_line(line);
    std::fprintf(stderr, "%s\n", line.c_str());
  }
};

struct Registry {
  std::mutex mutex;
  // The most verbose level any installed sink accepts (fallback: warnings).
  std::atomic<Level> max_level{Level::Warn};
  std::shared_ptr<const std::vector<std::shared_ptr<LogSink>>> sinks =
      std::make_shared<const std::vector<std::shared_ptr<LogSink>>>(
          std::vector<std::shared_ptr<LogSink>>{std::make_shared<FallbackSink>()});
};

// Never destroyed: detached threads (the autostart guard, the engine's
// runtime) may still log while the process runs its exit handlers.
Registry& registry() {
  static Registry& r = *new Registry;
  return r;
}

std::shared_ptr<const std::vector<std::shared_ptr<LogSink>>> current_sinks() {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  return r.sinks;
}

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
  }
  return "?";
}

void install_sinks(std::vector<std::shared_ptr<LogSink>> sinks) {
  auto& r = registry();
  Level most = Level::Error;
  bool any = false;
  for (const auto& sink : sinks) {
    if (!sink) continue;
    const Level m = sink->max_level();
    if (!any || m > most) most = m;
    any = true;
  }
  std::erase(sinks, nullptr);
  auto next = std::make_shared<const std::vector<std::shared_ptr<LogSink>>>(std::move(sinks));
  std::lock_guard lock(r.mutex);
  r.sinks = std::move(next);
  // With no sink at all nothing is enabled; Error is then only a cheap upper bound.
  r.max_level.store(most, std::memory_order_relaxed);
}

bool enabled(Level level, std::string_view target) {
  if (level > registry().max_level.load(std::memory_order_relaxed)) return false;
  for (const auto& sink : *current_sinks()) {
    if (sink->enabled(level, target)) return true;
  }
  return false;
}

void write(Level level, std::string_view target, std::string message, std::vector<LogField> fields) {
  const LogRecord record{level, target, std::move(message), std::move(fields)};
  for (const auto& sink : *current_sinks()) {
    if (sink->enabled(level, target)) sink->write(record);
  }
}

}  // namespace quorvanta::logging
