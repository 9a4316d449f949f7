/*
 * Reads the Linux process table from /proc: list walks the numeric entries of /proc and builds
 * each one through find, which parses /proc/<pid>/stat, the exe link and the Uid line of status.
 * Tick and page counts are converted with the clock-tick rate and page size read once in the
 * constructor, and btime from /proc/stat turns start ticks into an absolute time. The signaller
 * opens a pidfd and compares the process's start ticks with the ones the caller passes, so callers
 * must keep start_ticks from an earlier entry. The parsers are free functions so they work on any
 * text.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <csignal>
#include <ctime>
#include <system_error>

#include "quorvanta/base/unique_fd.hpp"
#include "quorvanta/platform/processes.hpp"

namespace quorvanta::platform {
namespace {

// The whole of a small /proc file (read(2): /proc files report no size).
std::optional<std::string> read_file(const std::string& path) {
  base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  std::string content;
  char buffer[4096];
  // Stops reading at 1 MiB, possibly up to one buffer over, and returns what was read.
  while (content.size() < (1U << 20)) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // A read error discards any partial content.
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  return content;
}

// The whole text must be a number: "12a", "", " 12" and "-1" for an unsigned type all give
// nullopt.
template <class T>
std::optional<T> parse_number(std::string_view text) {
  T value{};
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (result.ec != std::errc() || result.ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

// Splits at runs of blanks.
std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> out;
  // Blanks are spaces, tabs and newlines; empty or all-blank text gives no words.
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n')) ++i;
    const std::size_t start = i;
    while (i < text.size() && text[i] != ' ' && text[i] != '\t' && text[i] != '\n') ++i;
    if (i > start) out.push_back(text.substr(start, i - start));
  }
  return out;
}

// "a\nb\n" calls f with "a" and "b"; a trailing newline adds no empty line, but blank lines inside
// the text do.
template <class F>
void for_each_line(std::string_view text, F&& f) {
  while (!text.empty()) {
    const auto end = text.find('\n');
    f(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
}

std::string errno_text(int error) {
  return std::generic_category().message(error);
}

std::string proc_path(std::uint32_t pid, const char* file) {
  return "/proc/" + std::to_string(pid) + "/" + file;
}

// Gives an empty string when the link cannot be read or the target fills the whole buffer, since
// readlink truncates silently.
std::string read_exe(std::uint32_t pid) {
  const std::string link = proc_path(pid, "exe");
  char buffer[4096];
  const ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer);
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buffer) return {};
  return std::string(buffer, static_cast<std::size_t>(n));
}

// The file name of an executable path, without the " (deleted)" the kernel
// adds when the file was replaced while running (as during an update).
std::string exe_name(std::string_view path) {
  // "/usr/bin/foo (deleted)" gives "foo".
  constexpr std::string_view kDeleted = " (deleted)";
  if (path.ends_with(kDeleted)) path.remove_suffix(kDeleted.size());
  const auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

class LinuxProcessTable final : public ProcessTable {
 public:
  LinuxProcessTable() {
    const long ticks = ::sysconf(_SC_CLK_TCK);
    // sysconf failure falls back to 100 ticks per second and 4096-byte pages.
    ticks_per_second_ = ticks > 0 ? static_cast<std::uint64_t>(ticks) : 100;
    const long page = ::sysconf(_SC_PAGESIZE);
    page_size_ = page > 0 ? static_cast<std::uint64_t>(page) : 4096;
    // Without btime the boot time stays 0, and start_time then counts seconds since boot.
    if (const auto stat = read_file("/proc/stat")) boot_time_ = parse_boot_time(*stat).value_or(0);
  }

  std::vector<ProcessEntry> list() override {
    std::vector<ProcessEntry> out;
    DIR* dir = ::opendir("/proc");
    if (dir == nullptr) return out;
    while (const dirent* item = ::readdir(dir)) {
      // Non-numeric names such as "self" fail parse_number and are skipped.
      const auto pid = parse_number<std::uint32_t>(item->d_name);
      if (!pid || *pid == 0) continue;
      // A process that ends while the table is read is simply not listed.
      if (auto entry = find(*pid)) out.push_back(std::move(*entry));
    }
    ::closedir(dir);
    return out;
  }

  std::optional<ProcessEntry> find(std::uint32_t pid) override {
    if (pid == 0) return std::nullopt;
    const auto stat_text = read_file(proc_path(pid, "stat"));
    if (!stat_text) return std::nullopt;
    const auto stat = parse_proc_stat(*stat_text);
    // A stat file naming another pid is rejected.
    if (!stat || stat->pid != pid) return std::nullopt;
    // Ended, waiting to be reaped: nothing runs there any more.
    if (stat->state == 'Z' || stat->state == 'X') return std::nullopt;

    ProcessEntry entry;
    entry.pid = pid;
    // A parent pid of 0 leaves parent_pid unset.
    if (stat->parent_pid != 0) entry.parent_pid = stat->parent_pid;
    entry.comm = stat->comm;
    entry.exe_path = read_exe(pid);
    // The basename of the executable is preferred; comm, which the kernel truncates, is used when
    // the link is unreadable.
    entry.name = entry.exe_path.empty() ? entry.comm : exe_name(entry.exe_path);
    entry.start_ticks = stat->start_ticks;
    // Whole seconds only: 12345 start ticks at 100 Hz is 123 s after boot.
    entry.start_time = boot_time_ + stat->start_ticks / ticks_per_second_;
    // 250 user plus 50 system ticks at 100 Hz gives 3000 ms.
    entry.cpu_time_ms = (stat->user_ticks + stat->system_ticks) * 1000 / ticks_per_second_;
    entry.resident_bytes = stat->resident_pages * page_size_;
    // uid stays unset when status is unreadable or has no Uid line.
    if (const auto status = read_file(proc_path(pid, "status"))) entry.uid = parse_status_uid(*status);
    entry.session_id = stat->session_id;
    return entry;
  }

  std::uint32_t own_pid() override { return static_cast<std::uint32_t>(::getpid()); }

  // The kernel counts a process's start on the boot-time clock and floors it
  // to clock ticks; so does this.
  std::uint64_t now_ticks() override {
    timespec now{};
    if (::clock_gettime(CLOCK_BOOTTIME, &now) != 0) return 0;
    const std::uint64_t nanos =
        static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000U + static_cast<std::uint64_t>(now.tv_nsec);
    // At 100 Hz each tick is 10,000,000 ns, so 5.5 s since boot gives 550 ticks, comparable with
    // start_ticks.
    return nanos / (1'000'000'000U / ticks_per_second_);
  }

 private:
  std::uint64_t ticks_per_second_ = 100;
  std::uint64_t page_size_ = 4096;
  std::uint64_t boot_time_ = 0;
};

class LinuxProcessSignaller final : public ProcessSignaller {
 public:
  Expected<void, std::string> send(std::uint32_t pid, std::uint64_t start_ticks, int signal_number) override {
    // Values above INT32_MAX cannot be a pid_t.
    if (pid == 0 || pid > static_cast<std::uint32_t>(INT32_MAX)) return unexpected(std::string("process gone"));
    // The descriptor pins the process: whatever the pid later names, a signal
    // through it reaches this process or nothing.
    base::UniqueFd fd(static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0U)));
    // A -1 from the syscall leaves the descriptor invalid, and errno is read before anything else
    // can change it.
    if (!fd) {
      const int error = errno;
      if (error == ESRCH) return unexpected(std::string("process gone"));
      return unexpected("pidfd_open failed: " + errno_text(error));
    }
    // The pid may have been reused before the descriptor was opened: the
    // start time tells the process apart from an earlier one.
    const auto stat_text = read_file(proc_path(pid, "stat"));
    const auto stat = stat_text ? parse_proc_stat(*stat_text) : std::nullopt;
    if (!stat) return unexpected(std::string("process gone"));
    if (stat->start_ticks != start_ticks) return unexpected(std::string("process gone: pid reused"));
    // No siginfo is passed, so the signal arrives as if sent by kill.
    if (::syscall(SYS_pidfd_send_signal, fd.get(), signal_number, nullptr, 0U) != 0) {
      const int error = errno;
      if (error == ESRCH) return unexpected(std::string("process gone"));
      return unexpected("kill failed: " + errno_text(error));
    }
    return {};
  }
};

}  // namespace

// comm may itself contain spaces and parentheses, so it runs to the last ')': "42 (my (app)) S 1
// ..." gives comm "my (app)".
std::optional<ProcStat> parse_proc_stat(std::string_view text) {
  const auto open = text.find('(');
  const auto close = text.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open || open == 0) {
    return std::nullopt;
  }
  ProcStat stat;
  std::string_view pid_text = text.substr(0, open);
  while (!pid_text.empty() && pid_text.back() == ' ') pid_text.remove_suffix(1);
  const auto pid = parse_number<std::uint32_t>(pid_text);
  if (!pid) return std::nullopt;
  stat.pid = *pid;
  stat.comm = std::string(text.substr(open + 1, close - open - 1));

  // Fields from the third on: state, ppid, pgrp, session, tty, tpgid, flags,
  // four fault counters, utime, stime, cutime, cstime, priority, nice,
  // threads, itrealvalue, starttime, vsize, rss.
  const auto fields = words(text.substr(close + 1));
  // Indexes count from state as 0: ppid 1, session 3, utime 11, stime 12, starttime 19, rss 21, so
  // at least 22 fields are needed.
  if (fields.size() < 22 || fields[0].size() != 1) return std::nullopt;
  stat.state = fields[0][0];
  const auto parent = parse_number<std::uint32_t>(fields[1]);
  const auto session = parse_number<std::int64_t>(fields[3]);
  const auto user = parse_number<std::uint64_t>(fields[11]);
  const auto system = parse_number<std::uint64_t>(fields[12]);
  const auto start = parse_number<std::uint64_t>(fields[19]);
  const auto rss = parse_number<std::int64_t>(fields[21]);
  if (!parent || !session || !user || !system || !start || !rss) return std::nullopt;
  stat.parent_pid = *parent;
  // A session or rss of 0 or below is stored as 0.
  stat.session_id = *session > 0 ? static_cast<std::uint32_t>(*session) : 0;
  stat.user_ticks = *user;
  stat.system_ticks = *system;
  stat.start_ticks = *start;
  stat.resident_pages = *rss > 0 ? static_cast<std::uint64_t>(*rss) : 0;
  return stat;
}

// Takes the first of the values on the first "Uid:" line: "Uid:\t1000\t1000\t1000\t1000" gives
// 1000.
std::optional<std::uint32_t> parse_status_uid(std::string_view text) {
  std::optional<std::uint32_t> uid;
  for_each_line(text, [&](std::string_view line) {
    if (uid || !line.starts_with("Uid:")) return;
    const auto fields = words(line.substr(4));
    if (!fields.empty()) uid = parse_number<std::uint32_t>(fields[0]);
  });
  return uid;
}

std::optional<std::uint64_t> parse_boot_time(std::string_view text) {
  std::optional<std::uint64_t> boot;
  for_each_line(text, [&](std::string_view line) {
    if (boot || !line.starts_with("btime ")) return;
    const auto fields = words(line.substr(6));
    // The line must hold exactly one value after "btime ".
    if (fields.size() == 1) boot = parse_number<std::uint64_t>(fields[0]);
  });
  return boot;
}

// Each call builds a new table and reads the tick rate, page size and boot time again.
std::unique_ptr<ProcessTable> make_linux_process_table() {
  return std::make_unique<LinuxProcessTable>();
}

std::unique_ptr<ProcessSignaller> make_linux_process_signaller() {
  return std::make_unique<LinuxProcessSignaller>();
}

}  // namespace quorvanta::platform
