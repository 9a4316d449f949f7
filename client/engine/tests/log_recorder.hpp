// Records what goes through the logging facade, for tests that check the
// exact log lines and fields.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quorvanta/logging/log.hpp"

namespace quorvanta::engine::testing {

class LogRecorder final : public logging::LogSink {
 public:
  struct Line {
    logging::Level level;
    std::string target;
    std::string message;
    std::vector<std::pair<std::string, std::string>> fields;

    std::optional<std::string> field(std::string_view key) const {
      for (const auto& f : fields) {
        if (f.first == key) return f.second;
      }
      return std::nullopt;
    }
  };

  // Installs a recorder as the only sink; the previous sinks are not restored.
  static std::shared_ptr<LogRecorder> install() {
    auto recorder = std::make_shared<LogRecorder>();
    logging::install_sinks({recorder});
    return recorder;
  }

  bool enabled(logging::Level, std::string_view) const override { return true; }
  void write(const logging::LogRecord& record) override {
    Line line{record.level, std::string(record.target), record.message, {}};
    for (const auto& f : record.fields) line.fields.emplace_back(std::string(f.key), f.value);
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
  }

  std::vector<Line> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  // The lines with this message, in order.
  std::vector<Line> with_message(std::string_view message) const {
    std::vector<Line> out;
    for (auto& line : lines()) {
      if (line.message == message) out.push_back(std::move(line));
    }
    return out;
  }
  std::size_t count(std::string_view message) const { return with_message(message).size(); }
  void clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Line> lines_;
};

}  // namespace quorvanta::engine::testing
