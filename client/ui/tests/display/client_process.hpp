// The real program started as its own process on the X server of the test run
// (xvfb-run), with private home, XDG and temporary folders and its output in a
// log file.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>

// XTest's header needs the Xlib macros that display_support.hpp takes back.
#include "x_input.hpp"
// (after x_input.hpp)
#include "display_support.hpp"

namespace quorvanta::ui::testing {

namespace fs = std::filesystem;

class ClientProcess {
 public:
  ClientProcess(const XdgHome& home, fs::path log, const std::string& log_filter = "info,webview=debug")
      : log_(std::move(log)) {
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string text = *entry;
      if (text.rfind("XDG_", 0) == 0 || text.rfind("HOME=", 0) == 0 ||
          text.rfind("DBUS_SESSION_BUS_ADDRESS=", 0) == 0 || text.rfind("QUORVANTA_LOG=", 0) == 0 ||
          text.rfind("NO_COLOR=", 0) == 0 || text.rfind("TMPDIR=", 0) == 0) {
        continue;
      }
      env.push_back(text);
    }
    for (const auto& [name, value] : home.variables()) env.push_back(name + "=" + value);
    // The lines these tests wait for are the webview layer's debug lines.
    env.push_back("QUORVANTA_LOG=" + log_filter);
    env.push_back("NO_COLOR=1");
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    std::string program = QV_CLIENT_BINARY;
    char* argv[] = {program.data(), nullptr};
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~ClientProcess() {
    if (pid_ > 0 && running()) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  ClientProcess(const ClientProcess&) = delete;
  ClientProcess& operator=(const ClientProcess&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  bool running() const {
    if (exited_) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      exited_ = true;
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      signal_ = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
      return false;
    }
    return true;
  }
  std::optional<int> status() const {
    running();
    return exited_ ? std::optional<int>(status_) : std::nullopt;
  }
  // Its output so far; once it has ended, with how it ended, which a failed
  // wait otherwise leaves unsaid.
  std::string log() const {
    std::string text = output();
    if (auto ended = status()) text += "\n[the program has ended: " + describe_end(*ended) + "]\n";
    return text;
  }
  bool logged(const std::string& text) const { return output().find(text) != std::string::npos; }
  std::size_t count_logged(std::string_view text) const {
    const std::string all = output();
    std::size_t n = 0;
    for (auto at = all.find(text); at != std::string::npos; at = all.find(text, at + text.size())) ++n;
    return n;
  }

 private:
  std::string output() const {
    std::ifstream in(log_);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
  }
  std::string describe_end(int status) const {
    if (signal_ == 0) return "exit status " + std::to_string(status);
    const char* name = sigabbrev_np(signal_);
    return name != nullptr ? std::string("signal SIG") + name : "signal " + std::to_string(signal_);
  }

  fs::path log_;
  pid_t pid_ = -1;
  mutable bool exited_ = false;
  mutable int status_ = 0;
  mutable int signal_ = 0;
};

// The log filter of the tests that wait for the engine's lines too.
inline constexpr const char* kEngineDebugFilter = "info,webview=debug,quorvanta_client=debug";

// The protocol password the display tests give their programs and cafes.
// Beacons on the protocol's fixed UDP port reach every program on the machine,
// and one that verifies is followed whatever cafe sent it: a cafe server of
// the machine or its network on a fresh installation's password must not draw
// a test's program away from the address the test gave it.
inline constexpr const char* kTestProtocolPassword = "quorvanta-display-test";

// Points the next start of the program at a cafe server on loopback through a
// configuration file of the earlier plain form, which the program takes over
// into its encrypted store (and removes).
inline void write_first_start_config(const XdgHome& home, std::uint16_t port, const std::string& protocol_password) {
  const fs::path dir = home.root.path() / "XDG_CONFIG_HOME" / "Quorvanta";
  fs::create_directories(dir);
  std::ofstream(dir / "client_config.json") << R"({"server_host":"127.0.0.1","server_tcp_port":)" << port
                                            << R"(,"protocol_password":")" << protocol_password
                                            << R"(","auto_discover":false,"discovered_cafe_id":null})";
}

}  // namespace quorvanta::ui::testing
