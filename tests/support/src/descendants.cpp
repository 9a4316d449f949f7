#include "quorvanta/test_support/descendants.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace quorvanta::test_support {
namespace {

std::optional<pid_t> number(std::string_view text) {
  pid_t value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (result.ec != std::errc() || result.ptr != text.data() + text.size() || value <= 0) return std::nullopt;
  return value;
}

struct Process {
  pid_t parent = 0;
  bool ended = false;  // a zombie, waiting to be reaped
  friend bool operator==(const Process&, const Process&) = default;
};

// A process's parent and state, read from /proc/<pid>/stat (the fields after
// the name, which may hold blanks and ')': the state, then the parent's id).
std::optional<Process> read_process(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char buffer[1024];
  const ssize_t n = ::read(fd, buffer, sizeof buffer);
  ::close(fd);
  if (n <= 0) return std::nullopt;
  const std::string_view text(buffer, static_cast<std::size_t>(n));
  const auto close_paren = text.rfind(')');
  if (close_paren == std::string_view::npos || close_paren + 4 >= text.size()) return std::nullopt;
  const std::string_view rest = text.substr(close_paren + 4);  // ") S " then the parent
  const auto parent = number(rest.substr(0, rest.find(' ')));
  if (!parent) return std::nullopt;
  return Process{*parent, text[close_paren + 2] == 'Z'};
}

// Every process.
std::map<pid_t, Process> processes() {
  std::map<pid_t, Process> found;
  DIR* dir = ::opendir("/proc");
  if (dir == nullptr) return found;
  while (const dirent* item = ::readdir(dir)) {
    const auto pid = number(item->d_name);
    if (!pid) continue;
    if (const auto process = read_process(*pid)) found[*pid] = *process;
  }
  ::closedir(dir);
  return found;
}

// The descendants of `root`.
std::map<pid_t, Process> descendants_of(pid_t root) {
  const std::map<pid_t, Process> all = processes();
  std::multimap<pid_t, pid_t> children;
  for (const auto& [pid, process] : all) children.emplace(process.parent, pid);
  std::map<pid_t, Process> found;
  std::vector<pid_t> pending{root};
  while (!pending.empty()) {
    const pid_t parent = pending.back();
    pending.pop_back();
    const auto range = children.equal_range(parent);
    for (auto it = range.first; it != range.second; ++it) {
      if (found.emplace(it->second, all.at(it->second)).second) pending.push_back(it->second);
    }
  }
  return found;
}

}  // namespace

Descendants::Descendants() : adopting_(::prctl(PR_SET_CHILD_SUBREAPER, 1L, 0L, 0L, 0L) == 0) {}

Descendants::~Descendants() {
  end_all();
  if (adopting_) (void)::prctl(PR_SET_CHILD_SUBREAPER, 0L, 0L, 0L, 0L);
}

std::vector<pid_t> Descendants::running() {
  std::vector<pid_t> pids;
  for (const auto& entry : descendants_of(::getpid())) {
    if (!entry.second.ended) pids.push_back(entry.first);
  }
  return pids;
}

void Descendants::end_all() {
  const pid_t self = ::getpid();
  std::map<pid_t, Process> before;
  // A round that finds what the last one found has ended nothing (a process
  // not ours to kill): give up rather than spin.
  for (auto found = descendants_of(self); !found.empty() && found != before; found = descendants_of(self)) {
    for (const auto& entry : found) ::kill(entry.first, SIGKILL);
    // Our children are reaped here; theirs come to us as they die (we adopt
    // orphans), for the next round.
    for (const auto& entry : found) {
      if (entry.second.parent != self) continue;
      while (::waitpid(entry.first, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
    before = std::move(found);
  }
}

}  // namespace quorvanta::test_support
