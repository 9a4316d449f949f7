// The process table: every process with the facts the machine side needs
// (listing, termination with an identity check, the client's ancestors).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvanta/base/expected.hpp"

namespace quorvanta::platform {

struct ProcessEntry {
  std::uint32_t pid = 0;
  std::optional<std::uint32_t> parent_pid;  // none for the first process
  // The program's name: the file name of its executable when readable, else
  // the kernel's name (`comm`).
  std::string name;
  // The kernel's name, cut to 15 bytes.
  std::string comm;
  std::string exe_path;           // empty when unreadable
  std::uint64_t start_time = 0;   // Unix seconds
  std::uint64_t start_ticks = 0;  // clock ticks since boot: exact identity with the pid
  std::uint64_t cpu_time_ms = 0;  // user plus system
  std::uint64_t resident_bytes = 0;
  std::optional<std::uint32_t> uid;         // real user id
  std::optional<std::uint32_t> session_id;  // the session (setsid) it belongs to
  friend bool operator==(const ProcessEntry&, const ProcessEntry&) = default;
};

class ProcessTable {
 public:
  virtual ~ProcessTable() = default;
  // Every process, in the system's own order. A process that has ended and
  // waits to be reaped (a zombie) is not listed.
  virtual std::vector<ProcessEntry> list() = 0;
  // One process, freshly read; none when it is gone.
  virtual std::optional<ProcessEntry> find(std::uint32_t pid) = 0;
  virtual std::uint32_t own_pid() = 0;
  // Now, in the unit of `start_ticks`: a process started after this call
  // has a start_ticks no smaller than the value returned.
  virtual std::uint64_t now_ticks() = 0;
};

class ProcessSignaller {
 public:
  virtual ~ProcessSignaller() = default;
  // Sends `signal_number` to `pid` only while that pid still belongs to the
  // process started at `start_ticks`; a pid reused by another program is
  // never signalled. Errors name the step ("process gone", "kill failed: ...").
  virtual Expected<void, std::string> send(std::uint32_t pid, std::uint64_t start_ticks, int signal_number) = 0;
};

// /proc.
std::unique_ptr<ProcessTable> make_linux_process_table();
// pidfd_open and pidfd_send_signal, checked against /proc's start time.
std::unique_ptr<ProcessSignaller> make_linux_process_signaller();

// The fields of /proc/<pid>/stat the table uses.
struct ProcStat {
  std::uint32_t pid = 0;
  std::string comm;
  char state = '?';
  std::uint32_t parent_pid = 0;  // 0 for the first process
  std::uint32_t session_id = 0;
  std::uint64_t user_ticks = 0;
  std::uint64_t system_ticks = 0;
  std::uint64_t start_ticks = 0;
  std::uint64_t resident_pages = 0;
  friend bool operator==(const ProcStat&, const ProcStat&) = default;
};

// The parsers the Linux table uses, for tests on fixtures. The kernel's name
// may hold blanks and ')', so the fields are read after the last ')'.
std::optional<ProcStat> parse_proc_stat(std::string_view text);
// The real uid of /proc/<pid>/status's "Uid:" line.
std::optional<std::uint32_t> parse_status_uid(std::string_view text);
// The boot time (Unix seconds) of /proc/stat's "btime" line.
std::optional<std::uint64_t> parse_boot_time(std::string_view text);

}  // namespace quorvanta::platform
