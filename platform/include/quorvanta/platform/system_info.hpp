// The machine's own figures the heartbeat reports: operating system, memory,
// network byte counters, host and user names.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvanta::platform {

struct OsRelease {
  std::string os_type;                 // "Debian GNU/Linux"
  std::string version;                 // "12"; the kernel release when the system names none
  std::optional<std::string> edition;  // a variant label, when the system names one
};

// Bytes.
struct MemoryFigures {
  std::uint64_t total = 0;
  std::uint64_t free = 0;
  std::uint64_t available = 0;
  std::uint64_t used = 0;  // total minus available
  friend bool operator==(const MemoryFigures&, const MemoryFigures&) = default;
};

// Totals since boot.
struct InterfaceCounters {
  std::string name;
  std::uint64_t received = 0;
  std::uint64_t transmitted = 0;
  friend bool operator==(const InterfaceCounters&, const InterfaceCounters&) = default;
};

class SystemInfo {
 public:
  virtual ~SystemInfo() = default;
  virtual OsRelease os_release() = 0;
  // The platform's name ("Linux").
  virtual std::string platform_name() = 0;
  // The distribution's display name; none when the system names none.
  virtual std::optional<std::string> distribution() = 0;
  // A fresh reading.
  virtual MemoryFigures memory() = 0;
  // Every interface, freshly read.
  virtual std::vector<InterfaceCounters> interface_counters() = 0;
  virtual std::optional<std::string> host_name() = 0;
  // The user of the operating-system session.
  virtual std::optional<std::string> user_name() = 0;
};

// /etc/os-release, uname, /proc/meminfo, /proc/net/dev, gethostname and the
// password database.
std::unique_ptr<SystemInfo> make_linux_system_info();

// The parsers the Linux reader uses, for tests on fixtures.
std::map<std::string, std::string> parse_os_release(std::string_view text);
std::optional<MemoryFigures> parse_meminfo(std::string_view text);
std::vector<InterfaceCounters> parse_proc_net_dev(std::string_view text);

}  // namespace quorvanta::platform
