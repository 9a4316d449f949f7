// A private temporary folder for the scanner tests, removed afterwards, with
// helpers that write files, folders and links below it.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace quorvanta::machine {

struct ScanFixture {
  std::filesystem::path root;

  ScanFixture() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qv-scan-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) root = pattern;
  }
  ~ScanFixture() {
    std::error_code ignored;
    if (!root.empty()) std::filesystem::remove_all(root, ignored);
  }
  ScanFixture(const ScanFixture&) = delete;
  ScanFixture& operator=(const ScanFixture&) = delete;

  std::filesystem::path write(const std::filesystem::path& relative, std::string_view content) const {
    const auto file = root / relative;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
    return file;
  }
  std::filesystem::path folder(const std::filesystem::path& relative) const {
    std::filesystem::create_directories(root / relative);
    return root / relative;
  }
  void link(const std::filesystem::path& target, const std::filesystem::path& relative) const {
    std::filesystem::create_directories((root / relative).parent_path());
    std::filesystem::create_symlink(target, root / relative);
  }
};

// A binary property list written object by object; references and offsets
// are one byte unless a test changes them.
struct BinaryPlist {
  std::vector<std::string> objects;
  std::size_t top = 0;

  std::string bytes(std::uint64_t count_override = 0, std::uint8_t offset_size = 1) const {
    std::string out = "bplist00";
    std::vector<std::size_t> offsets;
    for (const auto& o : objects) {
      offsets.push_back(out.size());
      out += o;
    }
    const std::size_t table = out.size();
    for (std::size_t off : offsets) {
      for (int b = offset_size - 1; b >= 0; --b) out += static_cast<char>((off >> (8 * b)) & 0xFF);
    }
    std::string trailer(32, '\0');
    trailer[6] = static_cast<char>(offset_size);
    trailer[7] = 1;
    const auto put = [&](std::size_t at, std::uint64_t v) {
      for (int b = 7; b >= 0; --b)
        trailer[at + 7 - static_cast<std::size_t>(b)] = static_cast<char>((v >> (8 * b)) & 0xFF);
    };
    put(8, count_override != 0 ? count_override : objects.size());
    put(16, top);
    put(24, table);
    return out + trailer;
  }
};

// An ASCII string object; 15 bytes or more take a length object after 0x5F.
inline std::string ascii(std::string_view s) {
  if (s.size() < 15) return std::string(1, static_cast<char>(0x50 | s.size())) + std::string(s);
  return std::string("\x5F\x10") + static_cast<char>(s.size()) + std::string(s);
}
inline std::string raw(std::initializer_list<int> bytes) {
  std::string out;
  for (int b : bytes) out += static_cast<char>(b);
  return out;
}

}  // namespace quorvanta::machine
