/*
 * Reports operating-system, memory, network and identity figures on Linux from /etc/os-release (or
 * /usr/lib/os-release), /proc/meminfo, /proc/net/dev, uname, gethostname and the password
 * database. The readers fetch raw text, and the exported parse_os_release, parse_meminfo and
 * parse_proc_net_dev turn it into values, so the parsers work on plain strings. Queries give empty
 * or fallback values rather than errors: a missing file yields no fields, zero figures or no
 * interfaces.
 */
#include <fcntl.h>
#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <vector>

#include "quorvanta/platform/system_info.hpp"

namespace quorvanta::platform {
namespace {

// The whole of a small system file (read(2): no stream buffers to set up).
std::optional<std::string> read_file(const char* path) {
  // Reads in 4 KiB chunks until end of file or until at least 1 MiB is held; the last chunk can
  // pass that limit by up to 4095 bytes. A read error ends the loop and keeps what was read.
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string content;
  char buffer[4096];
  while (content.size() < (1U << 20)) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return content;
}

// Trailing carriage returns are also removed, so lines ending in CRLF parse like plain ones.
std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

template <class F>
void for_each_line(std::string_view text, F&& f) {
  // A last line with no newline is still passed on, while a trailing newline adds no empty call;
  // empty lines in between are passed as empty views.
  while (!text.empty()) {
    const auto end = text.find('\n');
    f(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
}

std::optional<std::uint64_t> parse_u64(std::string_view text) {
  std::uint64_t value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be digits: "", "12kB" or a value beyond 64 bits all give nullopt.
  if (result.ec != std::errc() || result.ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

// Splits at runs of blanks.
std::vector<std::string_view> words(std::string_view text) {
  // Only spaces and tabs separate words; runs of them and blanks at either end produce no empty
  // words.
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    const std::size_t start = i;
    while (i < text.size() && text[i] != ' ' && text[i] != '\t') ++i;
    if (i > start) out.push_back(text.substr(start, i - start));
  }
  return out;
}

class LinuxSystemInfo final : public SystemInfo {
 public:
  OsRelease os_release() override {
    const auto fields = release_fields();
    OsRelease release;
    // Without NAME in os-release, the kernel's system name from uname is used.
    release.os_type = value_or(fields, "NAME", platform_name());
    release.version = value_or(fields, "VERSION_ID", "");
    // Without VERSION_ID, the kernel release string stands in.
    if (release.version.empty()) {
      utsname names{};
      if (::uname(&names) == 0) release.version = names.release;
    }
    if (auto it = fields.find("VARIANT"); it != fields.end() && !it->second.empty()) release.edition = it->second;
    return release;
  }

  std::string platform_name() override {
    utsname names{};
    // "Linux" is returned when uname itself fails.
    if (::uname(&names) != 0) return "Linux";
    return names.sysname;
  }

  std::optional<std::string> distribution() override {
    const auto fields = release_fields();
    if (auto it = fields.find("PRETTY_NAME"); it != fields.end() && !it->second.empty()) return it->second;
    return std::nullopt;
  }

  MemoryFigures memory() override {
    const auto text = read_file("/proc/meminfo");
    if (!text) return {};
    return parse_meminfo(*text).value_or(MemoryFigures{});
  }

  std::vector<InterfaceCounters> interface_counters() override {
    const auto text = read_file("/proc/net/dev");
    if (!text) return {};
    return parse_proc_net_dev(*text);
  }

  std::optional<std::string> host_name() override {
    char buffer[256] = {};
    // Passing one byte less than the zeroed buffer keeps a terminating null even if the name is
    // cut short.
    if (::gethostname(buffer, sizeof buffer - 1) != 0 || buffer[0] == '\0') return std::nullopt;
    return std::string(buffer);
  }

  std::optional<std::string> user_name() override {
    // Scratch space for the strings getpwuid_r fills in; the lookup uses the effective uid and
    // falls back to the USER variable.
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_name != nullptr && found->pw_name[0] != '\0') {
      return std::string(found->pw_name);
    }
    if (const char* user = std::getenv("USER"); user != nullptr && user[0] != '\0') return std::string(user);
    return std::nullopt;
  }

 private:
  static std::map<std::string, std::string> release_fields() {
    // os-release is read anew on every call; nothing is cached.
    auto text = read_file("/etc/os-release");
    if (!text) text = read_file("/usr/lib/os-release");
    if (!text) return {};
    return parse_os_release(*text);
  }

  static std::string value_or(const std::map<std::string, std::string>& fields, const char* key, std::string fallback) {
    auto it = fields.find(key);
    // An empty value counts as absent, so the fallback is returned.
    if (it == fields.end() || it->second.empty()) return fallback;
    return it->second;
  }
};

}  // namespace

std::map<std::string, std::string> parse_os_release(std::string_view text) {
  std::map<std::string, std::string> fields;
  for_each_line(text, [&](std::string_view line) {
    line = trim(line);
    if (line.empty() || line.front() == '#') return;
    const auto equals = line.find('=');
    // Lines without '=' or with an empty key are ignored.
    if (equals == std::string_view::npos || equals == 0) return;
    std::string_view value = line.substr(equals + 1);
    std::string out;
    // A value wrapped in matching quotes is unwrapped; inside double quotes a backslash takes the
    // next character as it is, so "a\"b" gives a"b, while single quotes keep backslashes.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
      const char quote = value.front();
      value = value.substr(1, value.size() - 2);
      for (std::size_t i = 0; i < value.size(); ++i) {
        if (quote == '"' && value[i] == '\\' && i + 1 < value.size()) ++i;
        out += value[i];
      }
    } else {
      out = std::string(value);
    }
    // A repeated key keeps its last value.
    fields[std::string(line.substr(0, equals))] = std::move(out);
  });
  return fields;
}

std::optional<MemoryFigures> parse_meminfo(std::string_view text) {
  std::optional<std::uint64_t> total, free, available;
  for_each_line(text, [&](std::string_view line) {
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return;
    const std::string_view key = line.substr(0, colon);
    const auto parts = words(line.substr(colon + 1));
    if (parts.empty()) return;
    auto value = parse_u64(parts[0]);
    if (!value) return;
    // Figures are in kB (KiB) when a unit is given.
    if (parts.size() > 1 && parts[1] == "kB") *value *= 1024;
    if (key == "MemTotal") total = value;
    if (key == "MemFree") free = value;
    if (key == "MemAvailable") available = value;
  });
  // MemTotal and MemFree are required; without MemAvailable the free figure stands in.
  if (!total || !free) return std::nullopt;
  MemoryFigures figures;
  figures.total = *total;
  figures.free = *free;
  figures.available = available.value_or(*free);
  // used is total minus available, clamped at 0 if available exceeds total.
  figures.used = figures.total > figures.available ? figures.total - figures.available : 0;
  return figures;
}

std::vector<InterfaceCounters> parse_proc_net_dev(std::string_view text) {
  std::vector<InterfaceCounters> out;
  for_each_line(text, [&](std::string_view line) {
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return;  // the two header lines
    const std::string_view name = trim(line.substr(0, colon));
    const auto numbers = words(line.substr(colon + 1));
    // Receive: bytes packets errs drop fifo frame compressed multicast;
    // transmit: bytes ...
    if (name.empty() || numbers.size() < 9) return;
    const auto received = parse_u64(numbers[0]);
    // Index 8 is the first transmit field, the byte count, after the eight receive fields: "eth0:
    // 1500 10 0 0 0 0 0 0 2500 ..." gives 1500 received and 2500 transmitted.
    const auto transmitted = parse_u64(numbers[8]);
    if (!received || !transmitted) return;
    out.push_back({std::string(name), *received, *transmitted});
  });
  return out;
}

// Returns a new instance on every call.
std::unique_ptr<SystemInfo> make_linux_system_info() {
  return std::make_unique<LinuxSystemInfo>();
}

}  // namespace quorvanta::platform
