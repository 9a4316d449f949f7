// quorvanta-updater: installs a self-update the client staged, after the
// client has ended, then starts the client again.
//
//   quorvanta-updater <client pid> <installation folder> [<program> <args>...]
//   quorvanta-updater --replace <unpacked folder> <client pid> <installation folder> [<program> <args>...]
//
// The client starts it, detached in a session of its own, right before it
// exits. It waits for the client's process to end, exchanges the
// installation folder for the updated copy in one atomic rename (the staged
// self-update, `apply_staged_self_update`, or with --replace the unpacked
// update package, `replace_installation`), so an interruption leaves the old
// or the new version whole, and runs the given program (the client's
// executable in the installation folder) with the client's environment. The
// old version is kept until the new program has started (executed, and still
// running after 5 s); when it cannot start, the old version goes back in
// place and is started instead. Exit status 0 when the update was installed
// or nothing was pending, 1 on a wrong call, 2 when it failed.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "quorvanta/sync/self_update.hpp"
#include "quorvanta/sync/update_installer.hpp"

namespace {

bool process_alive(pid_t pid) {
  return ::kill(pid, 0) == 0 || errno == EPERM;
}

}  // namespace

int main(int argc, char** argv) {
  const char* unpacked = nullptr;
  if (argc > 2 && std::string(argv[1]) == "--replace") {
    unpacked = argv[2];
    argc -= 2;
    argv += 2;
  }
  if (argc < 3) {
    std::fprintf(stderr, "usage: quorvanta-updater <pid> <installation folder> [program args...]\n");
    return 1;
  }
  char* end = nullptr;
  const long pid = std::strtol(argv[1], &end, 10);
  if (end == argv[1] || *end != '\0' || pid <= 1) {
    std::fprintf(stderr, "quorvanta-updater: not a process id: %s\n", argv[1]);
    return 1;
  }
  while (process_alive(static_cast<pid_t>(pid))) std::this_thread::sleep_for(std::chrono::milliseconds(200));

  const std::vector<std::string> program(argv + 3, argv + argc);
  bool client_started = false;
  const quorvanta::sync::ClientStart start_client = [&]() -> quorvanta::Expected<void, std::string> {
    if (program.empty()) return {};
    auto started = quorvanta::sync::start_client_program(program);
    client_started = started.has_value();
    return started;
  };
  quorvanta::Expected<void, std::string> applied;
  if (unpacked != nullptr) {
    applied = quorvanta::sync::replace_installation(unpacked, argv[2], start_client);
  } else if (auto staged = quorvanta::sync::apply_staged_self_update(argv[2], {}, start_client); !staged) {
    applied = quorvanta::unexpected(staged.error());
  }
  if (!applied) std::fprintf(stderr, "quorvanta-updater: update not installed: %s\n", applied.error().c_str());
  // Nothing was pending, the update failed, or the old version is back: the
  // client in place runs again.
  if (!client_started && !program.empty()) {
    if (auto started = quorvanta::sync::start_client_program(program); !started) {
      std::fprintf(stderr, "quorvanta-updater: %s\n", started.error().c_str());
    }
  }
  return applied ? 0 : 2;
}
