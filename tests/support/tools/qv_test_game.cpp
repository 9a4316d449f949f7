// A stand-in for a game, for the tests of lent game accounts.
//
//   qv_test_game exit|run|fork [arguments...]
//   qv_test_game detach NAME PID_FILE [arguments...]
//
// exit: ends at once. run: runs until it is killed. fork: starts a child that
// runs until it is killed, and ends at once itself. detach: a launcher that
// starts the game detached (a double fork into a session of its own); the
// game takes NAME as its kernel name (cut to 15 bytes), writes its process id
// to PID_FILE and runs until it is killed, and the launcher ends once the game
// has done so. When QV_TEST_GAME_ARGS
// names a file, the arguments (all of argv after the program, one a line) are
// written to it first, through a sibling renamed into place, so a reader never
// sees half of them. When QV_TEST_GAME_OWNER holds the process id of the test
// that runs the game, "until it is killed" also ends when that process ends:
// a test that dies (or is killed at its time limit) leaves no game behind.
#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void write_arguments(int argc, char** argv) {
  const char* target = std::getenv("QV_TEST_GAME_ARGS");  // NOLINT(concurrency-mt-unsafe): one thread
  if (target == nullptr || *target == '\0') return;
  const std::string temporary = std::string(target) + ".part";
  std::FILE* file = std::fopen(temporary.c_str(), "w");
  if (file == nullptr) return;
  for (int i = 1; i < argc; ++i) std::fprintf(file, "%s\n", argv[i]);
  std::fclose(file);
  std::rename(temporary.c_str(), target);
}

[[noreturn]] void run_until_killed() {
  const char* owner = std::getenv("QV_TEST_GAME_OWNER");  // NOLINT(concurrency-mt-unsafe): one thread
  if (owner != nullptr && *owner != '\0') {
    // Readable once the owner has ended; refused when it already has.
    const long fd = ::syscall(SYS_pidfd_open, static_cast<pid_t>(std::strtol(owner, nullptr, 10)), 0);
    if (fd < 0) ::_exit(0);
    pollfd ended{static_cast<int>(fd), POLLIN, 0};
    for (;;) {
      if (::poll(&ended, 1, -1) == 1) ::_exit(0);
    }
  }
  for (;;) ::pause();
}

void write_file(const std::string& path, const std::string& text) {
  const std::string temporary = path + ".part";
  std::FILE* file = std::fopen(temporary.c_str(), "w");
  if (file == nullptr) return;
  std::fputs(text.c_str(), file);
  std::fclose(file);
  std::rename(temporary.c_str(), path.c_str());
}

int launch_detached(const char* name, const char* pid_file) {
  int ready[2];
  if (::pipe(ready) != 0) return 1;
  const pid_t middle = ::fork();
  if (middle < 0) return 1;
  if (middle == 0) {
    ::close(ready[0]);
    ::setsid();
    const pid_t game = ::fork();
    if (game == 0) {
      ::prctl(PR_SET_NAME, name);
      write_file(pid_file, std::to_string(::getpid()));
      const char byte = 1;
      (void)::write(ready[1], &byte, 1);
      ::close(ready[1]);
      run_until_killed();
    }
    ::_exit(game > 0 ? 0 : 1);
  }
  ::close(ready[1]);
  char byte = 0;
  const bool started = ::read(ready[0], &byte, 1) == 1;
  ::waitpid(middle, nullptr, 0);
  return started ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  write_arguments(argc, argv);
  const std::string_view mode = argc > 1 ? argv[1] : "exit";
  if (mode == "run") run_until_killed();
  if (mode == "detach") return argc > 3 ? launch_detached(argv[2], argv[3]) : 1;
  if (mode == "fork") {
    const pid_t child = ::fork();
    if (child == 0) run_until_killed();
    return child > 0 ? 0 : 1;
  }
  return 0;
}
