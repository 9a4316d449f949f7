// Ending applications on the customer computer: one process (SIGTERM, then
// SIGKILL for a survivor that is still the same process), or a sweep over the
// applications the customer runs. The work runs later on workers; the public
// operations return at once.
//
// Whoever asks, the client never signals itself, its ancestors, its own web
// processes, the product's programs or the desktop's infrastructure (X server,
// window manager, session and display managers, the bus, audio, login shells
// of other sessions, processes of other accounts). The Windows system names of
// the deny list only keep processes out of sweeps.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "quorvanta/machine/run_later.hpp"

namespace quorvanta::platform {
class ProcessTable;
class ProcessSignaller;
class DesktopWindows;
}  // namespace quorvanta::platform

namespace quorvanta::machine {

struct TerminationTimings {
  std::chrono::milliseconds survivor_wait{2000};  // SIGTERM to the survivor check
  std::chrono::milliseconds sweep_gap{5000};      // first sweep to the second
};

// The product's own programs and the desktop's infrastructure, compared with
// process_names_equal, or as the kernel's name cut to 15 bytes.
bool is_protected_proc_name(std::string_view name);

// A sweep's filter: false for 0, the own pid, an ancestor, a protected name
// or a name of the system deny list.
bool terminate_candidate_allowed(std::uint32_t pid, std::uint32_t own_pid, const std::set<std::uint32_t>& ancestors,
                                 std::string_view name);

// "C:\Games\foo.bar.exe" -> "foo.bar"; ".profile" stays; "dir/" -> "".
std::string exe_file_stem(std::string_view path);

class AppTerminator {
 public:
  AppTerminator(std::shared_ptr<platform::ProcessTable> table, std::shared_ptr<platform::ProcessSignaller> signaller,
                std::shared_ptr<platform::DesktopWindows> windows, RunLater run_later, TerminationTimings timings = {});
  ~AppTerminator();
  AppTerminator(const AppTerminator&) = default;
  AppTerminator& operator=(const AppTerminator&) = default;

  // SIGTERM now, SIGKILL after the survivor wait when the same process (start
  // time and name) is still there. Nothing for 0 and the own pid.
  void terminate_pid(std::uint32_t pid) const;
  // Two sweeps over terminate_target_pids, the second after the sweep gap.
  void terminate_running_apps() const;
  // active_window_pid on a worker, then terminate_pid with what it found.
  void terminate_active_app() const;

  // Blocking: the client's siblings, then the pids of the windowed
  // applications, each once, that a sweep ends.
  std::vector<std::uint32_t> terminate_target_pids() const;
  // Blocking: the own pid and up to 64 ancestors, stopping at a cycle.
  std::set<std::uint32_t> ancestor_pids() const;
  // Blocking: the pid of the active window's process, unless it is the
  // client or protected; none without an active window.
  std::optional<std::uint32_t> active_window_pid() const;
  // Blocking: SIGKILL to the process now holding `pid`; false when it is gone,
  // protected or the signal fails.
  bool hard_kill(std::uint32_t pid) const;

  struct Parts;

 private:
  std::shared_ptr<const Parts> parts_;
};

}  // namespace quorvanta::machine
