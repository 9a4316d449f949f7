#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <system_error>

#include "quorvanta/platform/spawn.hpp"

extern char** environ;  // NOLINT: the process environment, as POSIX declares it

namespace quorvanta::platform {
namespace {

bool is_executable_file(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// execvp's lookup, done before forking (the child may only make
// async-signal-safe calls). Empty PATH entries, which would mean the current
// folder, are skipped.
std::optional<std::string> resolve_program(const std::string& program) {
  if (program.find('/') != std::string::npos) return program;
  const char* path_env = std::getenv("PATH");  // NOLINT(concurrency-mt-unsafe): read-only use
  std::string_view dirs = (path_env != nullptr && *path_env != '\0') ? path_env : "/usr/local/bin:/usr/bin:/bin";
  while (!dirs.empty()) {
    const auto colon = dirs.find(':');
    const std::string_view dir = dirs.substr(0, colon);
    if (!dir.empty()) {
      std::string candidate(dir);
      candidate += '/';
      candidate += program;
      if (is_executable_file(candidate)) return candidate;
    }
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

void write_error(int fd, int error) {
  const ssize_t ignored = ::write(fd, &error, sizeof error);
  (void)ignored;
}

// What the child of spawn_process reports through the pipe when it fails.
enum class Report : int { ExecFailed = 1, ChdirFailed = 2 };
struct ReportMessage {
  int kind = 0;
  int value = 0;
};

void write_report(int fd, Report kind, int value) {
  const ReportMessage message{static_cast<int>(kind), value};
  const ssize_t ignored = ::write(fd, &message, sizeof message);
  (void)ignored;
}

// The program's process: its own session, default signal handling, no signal
// blocked, standard input from /dev/null unless kept; only async-signal-safe
// calls. `report_fd` >= 0 selects the report messages of spawn_process.
[[noreturn]] void exec_program(const char* path, char* const* args, int error_fd, bool keep_stdin = false,
                               const char* working_dir = nullptr, int report_fd = -1) {
  ::setsid();
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &action, nullptr);
  }
  if (!keep_stdin) {
    const int null_fd = ::open("/dev/null", O_RDWR);
    if (null_fd >= 0) {
      ::dup2(null_fd, STDIN_FILENO);
      if (null_fd > STDERR_FILENO) ::close(null_fd);
    }
  }
  if (report_fd >= 0) {
    // Nothing of ours but the standard streams reaches the program: every
    // other descriptor closes on exec (the report pipe already does).
    (void)::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
    if (working_dir != nullptr && ::chdir(working_dir) != 0) {
      write_report(report_fd, Report::ChdirFailed, errno);
      ::_exit(127);
    }
    ::execve(path, args, environ);
    write_report(report_fd, Report::ExecFailed, errno);
    ::_exit(127);
  }
  ::execve(path, args, environ);
  write_error(error_fd, errno);
  ::_exit(127);
}

std::string reason_of(int error) { return std::generic_category().message(error); }

}  // namespace

Expected<void, std::string> spawn_detached(const std::vector<std::string>& argv) {
  if (argv.empty() || argv[0].empty()) return unexpected(std::string("spawn failed: empty argument vector"));
  const std::string& program = argv[0];
  const auto path = resolve_program(program);
  if (!path) return unexpected("spawn failed: " + program + ": not found");

  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));  // NOLINT: execve's signature
  args.push_back(nullptr);

  // The grandchild reports a failed exec through this pipe; a successful
  // exec closes it (close-on-exec) and the parent reads end of file.
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    return unexpected("spawn failed: " + program + ": " + std::generic_category().message(errno));
  }
  const pid_t child = ::fork();
  if (child < 0) {
    const int error = errno;
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    return unexpected("spawn failed: " + program + ": " + std::generic_category().message(error));
  }
  if (child == 0) {
    // The intermediate child forks the program and ends at once, so the
    // program is handed to init (or the nearest subreaper), which reaps it.
    ::close(pipe_fds[0]);
    const pid_t grandchild = ::fork();
    if (grandchild < 0) {
      write_error(pipe_fds[1], errno);
      ::_exit(127);
    }
    if (grandchild > 0) ::_exit(0);
    exec_program(path->c_str(), args.data(), pipe_fds[1]);
  }
  ::close(pipe_fds[1]);
  int error = 0;
  ssize_t n = 0;
  do {
    n = ::read(pipe_fds[0], &error, sizeof error);
  } while (n < 0 && errno == EINTR);
  ::close(pipe_fds[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (n == static_cast<ssize_t>(sizeof error)) {
    return unexpected("spawn failed: " + program + ": " + std::generic_category().message(error));
  }
  return {};
}

}  // namespace quorvanta::platform

namespace quorvanta::platform {

Expected<std::uint32_t, std::string> spawn_process(const std::vector<std::string>& argv,
                                                   const std::string& working_dir) {
  if (argv.empty() || argv[0].empty()) return unexpected(std::string("spawn failed: empty argument vector"));
  const std::string& program = argv[0];
  const auto path = resolve_program(program);
  if (!path) return unexpected("spawn failed: " + program + ": not found");

  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));  // NOLINT: execve's signature
  args.push_back(nullptr);
  const char* dir = working_dir.empty() ? nullptr : working_dir.c_str();

  // A failed chdir or exec is reported through this pipe; a successful exec
  // closes it (close-on-exec) and the parent reads end of file.
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return unexpected("spawn failed: " + program + ": " + reason_of(errno));
  const pid_t child = ::fork();
  if (child < 0) {
    const int error = errno;
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    return unexpected("spawn failed: " + program + ": " + reason_of(error));
  }
  if (child == 0) {
    ::close(pipe_fds[0]);
    exec_program(path->c_str(), args.data(), -1, true, dir, pipe_fds[1]);
  }
  ::close(pipe_fds[1]);
  ReportMessage message;
  ssize_t n = 0;
  do {
    n = ::read(pipe_fds[0], &message, sizeof message);
  } while (n < 0 && errno == EINTR);
  ::close(pipe_fds[0]);
  if (n != static_cast<ssize_t>(sizeof message)) return static_cast<std::uint32_t>(child);
  // The child ended without executing the program: it is reaped here.
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  const std::string step = static_cast<Report>(message.kind) == Report::ChdirFailed ? "chdir: " : "";
  return unexpected("spawn failed: " + program + ": " + step + reason_of(message.value));
}

}  // namespace quorvanta::platform
