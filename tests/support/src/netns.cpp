/*
 * Linux network namespace helpers for tests, all driven through the ip command. run_program spawns
 * a command with stdout and stderr captured through one pipe. It turns a spawn failure or a
 * nonzero exit into an error string that carries the output. NetnsPair::create makes two named
 * namespaces joined by a veth pair with fixed addresses, and its destructor deletes whichever of
 * them it created. NetnsScope moves the calling thread into a named namespace, and its destructor
 * moves the thread back.
 */
#include "quorvanta/test_support/netns.hpp"

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

// Passed to posix_spawnp so the child inherits this process's environment.
extern char** environ;

namespace quorvanta::test_support {
namespace {

std::string errno_text(const char* what) {
  return std::string(what) + ": " + std::strerror(errno);
}

}  // namespace

Expected<void, std::string> run_program(const std::vector<std::string>& argv) {
  int pipe_fds[2];
  // The child's dup2 copies lose O_CLOEXEC while the originals close on exec, so the child keeps
  // only fds 1 and 2 on the pipe.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return unexpected(errno_text("pipe"));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDERR_FILENO);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawnp looks the program up in PATH and returns an error number rather than setting
  // errno.
  const int spawned = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  // Read to the end before waiting, so a talkative program never blocks on a full pipe.
  std::string output;
  char chunk[512];
  // read returns 0 only once every write end is closed. The parent's end is already closed, so the
  // loop ends when the child and anything holding its output exit. After a failed spawn there is
  // no writer, and read returns 0 at once.
  for (ssize_t n; (n = ::read(pipe_fds[0], chunk, sizeof chunk)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    output.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(pipe_fds[0]);
  std::string command;
  for (const auto& a : argv) command += (command.empty() ? "" : " ") + a;
  // A spawn failure is reported only after the pipe is drained and closed.
  if (spawned != 0) return unexpected(command + ": cannot start: " + std::strerror(spawned));
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Death by signal also counts as failure.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return unexpected(command + " failed: " + output);
  return {};
}

Expected<std::unique_ptr<NetnsPair>, std::string> NetnsPair::create() {
  static std::atomic<int> counter{0};
  // pid plus a per-process counter keeps names unique across processes and across calls.
  const std::string tag = std::to_string(::getpid()) + "-" + std::to_string(counter++);
  const std::string client = "qv-c-" + tag;
  const std::string server = "qv-s-" + tag;
  // Interface names are limited to 15 characters.
  const std::string link_client = ("qvc" + tag).substr(0, 15);
  const std::string link_server = ("qvs" + tag).substr(0, 15);
  std::unique_ptr<NetnsPair> pair;
  if (auto r = run_program({"ip", "netns", "add", client}); !r) return unexpected(r.error());
  // Owned from right after the first namespace exists, so every early return below lets the
  // destructor delete what was made; server_ stays empty until its namespace exists.
  pair.reset(new NetnsPair(client, ""));
  if (auto r = run_program({"ip", "netns", "add", server}); !r) return unexpected(r.error());
  pair->server_ = server;
  // Each end of the veth link is created already inside its namespace. Both addresses share a /24,
  // and the loopback and veth devices are brought up in each namespace.
  const std::vector<std::vector<std::string>> steps = {
      {"ip", "link", "add", link_client, "netns", client, "type", "veth", "peer", "name", link_server, "netns", server},
      {"ip", "-n", client, "addr", "add", std::string(kClientAddress) + "/24", "dev", link_client},
      {"ip", "-n", server, "addr", "add", std::string(kServerAddress) + "/24", "dev", link_server},
      {"ip", "-n", client, "link", "set", "lo", "up"},
      {"ip", "-n", server, "link", "set", "lo", "up"},
      {"ip", "-n", client, "link", "set", link_client, "up"},
      {"ip", "-n", server, "link", "set", link_server, "up"},
  };
  for (const auto& step : steps) {
    if (auto r = run_program(step); !r) return unexpected(r.error());
  }
  return pair;
}

NetnsPair::~NetnsPair() {
  for (const auto* name : {&client_, &server_}) {
    // Deletion errors are ignored.
    if (!name->empty()) (void)run_program({"ip", "netns", "del", *name});
  }
}

Expected<std::unique_ptr<NetnsScope>, std::string> NetnsScope::enter(const std::string& name) {
  // thread-self names this thread's namespace rather than the process's; it is kept open so the
  // destructor can return to it.
  const int original = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  if (original < 0) return unexpected(errno_text("open /proc/thread-self/ns/net"));
  const std::string path = "/var/run/netns/" + name;
  const int target = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (target < 0) {
    const std::string reason = errno_text(("open " + path).c_str());
    ::close(original);
    return unexpected(reason);
  }
  // setns only moves the calling thread, so the scope moves back whichever thread runs its
  // destructor.
  const int entered = ::setns(target, CLONE_NEWNET);
  const std::string reason = entered != 0 ? errno_text("setns") : std::string();
  ::close(target);
  if (entered != 0) {
    ::close(original);
    return unexpected(reason);
  }
  return std::unique_ptr<NetnsScope>(new NetnsScope(original));
}

// Returns the thread to the saved namespace, ignoring failure, then releases the handle.
NetnsScope::~NetnsScope() {
  (void)::setns(original_, CLONE_NEWNET);
  ::close(original_);
}

}  // namespace quorvanta::test_support
