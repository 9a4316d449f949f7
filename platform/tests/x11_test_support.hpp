// Helpers of the X11 tests: a private Xvfb, child processes, polling.
// No X11 header here: the tests of layers above platform/ use it too.
#pragma once

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace quorvanta::platform::x11_test {

using Clock = std::chrono::steady_clock;

// Polls `done` every 20 ms until it holds or `limit` passed. The limit is
// only reached by a test that fails: it is generous, for a loaded machine on
// which a private Xvfb, its window manager and the test's programs come up slowly.
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    if (done()) return true;
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

inline pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& extra_env) {
  std::vector<std::string> env_text(extra_env);
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    bool replaced = false;
    for (const auto& extra : extra_env) replaced |= entry.rfind(extra.substr(0, extra.find('=') + 1), 0) == 0;
    if (!replaced) env_text.push_back(entry);
  }
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : env_text) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) return 0;
  return pid;
}

inline void stop(pid_t& pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  pid = 0;
}

// A private Xvfb that picks a free display number itself.
struct Xvfb {
  pid_t pid = 0;
  std::string name;

  // `extra`: more server options, such as "-extension", "MIT-SHM".
  bool start(const std::string& geometry, const std::vector<std::string>& extra = {}) {
    int fds[2];
    if (::pipe(fds) != 0) return false;
    std::vector<std::string> args{"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", geometry,
                                  "-nolisten", "tcp", "-noreset"};
    args.insert(args.end(), extra.begin(), extra.end());
    pid = spawn(args, {});
    ::close(fds[1]);
    std::string number;
    // As generous as eventually(): on a loaded machine the server took over
    // half a minute to come up.
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (pid > 0 && number.find('\n') == std::string::npos && Clock::now() < deadline) {
      pollfd p{fds[0], POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char buffer[16];
      const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
      if (n <= 0) break;
      number.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    if (number.find('\n') == std::string::npos) {
      // A server left running would keep the test's output open, and CTest
      // waits for that to close.
      stop(pid);
      return false;
    }
    name = ":" + number.substr(0, number.find('\n'));
    return true;
  }
};

}  // namespace quorvanta::platform::x11_test
