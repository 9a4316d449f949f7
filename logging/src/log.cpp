#include "quorvanta/logging/log.hpp"

#include <cstdio>
#include <mutex>

namespace quorvanta::logging {
namespace {

// Until start-up installs the real sinks: warnings and errors on standard error.
class FallbackSink final : public LogSink {
 public:
  bool enabled(Level level, std::string_view) const override { return level <= Level::Warn; }
  void write(const LogRecord& record) override {
    std::string line = fmt::format("{} {}: {}", level_name(record.level), record.target, record.message);
    for (const auto& f : record.fields) line += fmt::format(" {}={}", f.key, f.value);
    std::fprintf(stderr, "%s\n", line.c_str());
  }
};

struct Registry {
  std::mutex mutex;
  std::shared_ptr<const std::vector<std::shared_ptr<LogSink>>> sinks =
      std::make_shared<const std::vector<std::shared_ptr<LogSink>>>(
          std::vector<std::shared_ptr<LogSink>>{std::make_shared<FallbackSink>()});
};

Registry& registry() {
  static Registry r;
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
  auto next = std::make_shared<const std::vector<std::shared_ptr<LogSink>>>(std::move(sinks));
  std::lock_guard lock(r.mutex);
  r.sinks = std::move(next);
}

bool enabled(Level level, std::string_view target) {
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
