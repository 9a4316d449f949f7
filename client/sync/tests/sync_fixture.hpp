// Shared pieces of the sync tests: a private scratch folder, file helpers and
// the file port's time limits scaled down to milliseconds.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "quorvanta/sync/file_port.hpp"
#include "quorvanta/types/record.hpp"

namespace quorvanta::sync::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The real limits divided by 100: 300 ms for a body's base, 10 ms per MiB.
inline FilePortTimings scaled_timings() {
  return FilePortTimings{2s, 600ms, 600ms, 300ms, 10ms};
}

inline types::Bytes pattern_bytes(std::size_t size) {
  types::Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>((i * 131) >> 3);
  return bytes;
}

inline types::Bytes read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return types::Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string text_of_file(const fs::path& path) {
  const auto bytes = read_file(path);
  return std::string(bytes.begin(), bytes.end());
}

inline void write_file(const fs::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

class ScratchFolder {
 public:
  ScratchFolder() {
    std::string pattern = (fs::temp_directory_path() / "qv-sync-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~ScratchFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

}  // namespace quorvanta::sync::test
