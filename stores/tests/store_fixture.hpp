// A private folder per test and the log lines the code under test writes.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "quorvanta/logging/log.hpp"
#include "quorvanta/stores/paths.hpp"

namespace quorvanta::stores::testing {

// Accepts every level and target and keeps each record as "LEVEL target: message". The mutex lets
// code under test log from other threads while a test reads the lines.
class RecordingSink final : public logging::LogSink {
 public:
  bool enabled(logging::Level, std::string_view) const override { return true; }
  void write(const logging::LogRecord& record) override {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::string(logging::level_name(record.level)) + " " + std::string(record.target) + ": " +
                     record.message);
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }
  // contains and dump work on a copy returned by lines(), so the lock is not held while they
  // search or join.
  bool contains(std::string_view text) const {
    for (const auto& line : lines()) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }
  std::string dump() const {
    std::string out;
    for (const auto& line : lines()) out += line + "\n";
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// Each test gets a fresh folder made by mkdtemp under the system temp folder and installs a new
// recording sink. TearDown installs an empty sink list and removes the folder, ignoring any error.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "qv-stores-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    log_ = std::make_shared<RecordingSink>();
    logging::install_sinks({log_});
  }
  void TearDown() override {
    logging::install_sinks({});
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  static std::string read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  static void write(const std::filesystem::path& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
  }
  // Builds an EnvLookup from a fixed map, so tests control variables without touching the process
  // environment. A name absent from the map reads as unset.
  static EnvLookup env_of(std::map<std::string, std::string> vars) {
    return [vars = std::move(vars)](const char* name) -> std::optional<std::string> {
      auto it = vars.find(name);
      if (it == vars.end()) return std::nullopt;
      return it->second;
    };
  }

  std::filesystem::path root_;
  std::shared_ptr<RecordingSink> log_;
};

}  // namespace quorvanta::stores::testing
