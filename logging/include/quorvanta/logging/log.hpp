// The one structured logging facade of the program.
//
//   QV_LOG_WARN("quorvanta_types::network::tcp_connection", "TCP keepalive yapilandirilamadi: {}", err);
//   QV_LOG_WARN_F(kTarget, logging::fields("addr", peer), "event_tx closed, terminating reader loop");
//
// A line has a level, a target (the module path unless a component names its
// own), a message and named fields. Whether a level is enabled for a target is
// asked first, so a filtered-out line is neither formatted nor masked. Where
// lines go (console, daily file, masking) is decided by the sinks installed at
// start; with none installed, warnings and errors go to standard error.
#pragma once

#include <fmt/format.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quorvanta::logging {

enum class Level : unsigned char { Error, Warn, Info, Debug, Trace };

std::string_view level_name(Level level);

struct LogField {
  std::string_view key;
  std::string value;
};

struct LogRecord {
  Level level = Level::Info;
  std::string_view target;
  std::string message;
  std::vector<LogField> fields;
};

// Receives every record that passes its own filter.
class LogSink {
 public:
  virtual ~LogSink() = default;
  virtual bool enabled(Level level, std::string_view target) const = 0;
  virtual void write(const LogRecord& record) = 0;
  // The most verbose level this sink can ever accept, for whatever target. Lines
  // more verbose than every installed sink's maximum are refused before any
  // target lookup, so a filtered-out debug line costs one atomic load.
  virtual Level max_level() const { return Level::Trace; }
};

// Replaces the installed sinks (start-up installs console and file sinks; tests
// install a recording sink). Thread-safe.
void install_sinks(std::vector<std::shared_ptr<LogSink>> sinks);

bool enabled(Level level, std::string_view target);
void write(Level level, std::string_view target, std::string message, std::vector<LogField> fields = {});

// Named fields from key, value pairs: fields("addr", peer, "verified", true).
inline void append_fields(std::vector<LogField>&) {}
template <class V, class... Rest>
void append_fields(std::vector<LogField>& out, std::string_view key, const V& value, const Rest&... rest) {
  out.push_back(LogField{key, fmt::format("{}", value)});
  append_fields(out, rest...);
}
template <class... Args>
std::vector<LogField> fields(const Args&... args) {
  static_assert(sizeof...(Args) % 2 == 0, "fields come as key, value pairs");
  std::vector<LogField> out;
  out.reserve(sizeof...(Args) / 2);
  append_fields(out, args...);
  return out;
}

}  // namespace quorvanta::logging

// The message is formatted (and the fields built) only when some sink wants the line.
#define QV_LOG(level, target, field_list, ...)                                             \
  do {                                                                                     \
    if (::quorvanta::logging::enabled(level, target)) {                                    \
      ::quorvanta::logging::write(level, target, ::fmt::format(__VA_ARGS__), field_list);  \
    }                                                                                      \
  } while (false)

#define QV_LOG_ERROR(target, ...) QV_LOG(::quorvanta::logging::Level::Error, target, {}, __VA_ARGS__)
#define QV_LOG_WARN(target, ...) QV_LOG(::quorvanta::logging::Level::Warn, target, {}, __VA_ARGS__)
#define QV_LOG_INFO(target, ...) QV_LOG(::quorvanta::logging::Level::Info, target, {}, __VA_ARGS__)
#define QV_LOG_DEBUG(target, ...) QV_LOG(::quorvanta::logging::Level::Debug, target, {}, __VA_ARGS__)
#define QV_LOG_TRACE(target, ...) QV_LOG(::quorvanta::logging::Level::Trace, target, {}, __VA_ARGS__)
// With named fields: QV_LOG_WARN_F(target, logging::fields("addr", peer), "message {}", x).
#define QV_LOG_ERROR_F(target, f, ...) QV_LOG(::quorvanta::logging::Level::Error, target, f, __VA_ARGS__)
#define QV_LOG_WARN_F(target, f, ...) QV_LOG(::quorvanta::logging::Level::Warn, target, f, __VA_ARGS__)
#define QV_LOG_INFO_F(target, f, ...) QV_LOG(::quorvanta::logging::Level::Info, target, f, __VA_ARGS__)
#define QV_LOG_DEBUG_F(target, f, ...) QV_LOG(::quorvanta::logging::Level::Debug, target, f, __VA_ARGS__)
