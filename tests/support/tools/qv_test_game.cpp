// A stand-in for a game, for the tests of lent game accounts.
//
//   qv_test_game exit|run|fork [arguments...]
//
// exit: ends at once. run: runs until it is killed. fork: starts a child that
// runs until it is killed, and ends at once itself. When QV_TEST_GAME_ARGS
// names a file, the arguments (all of argv after the program, one a line) are
// written to it first, through a sibling renamed into place, so a reader never
// sees half of them.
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
  for (;;) ::pause();
}

}  // namespace

int main(int argc, char** argv) {
  write_arguments(argc, argv);
  const std::string_view mode = argc > 1 ? argv[1] : "exit";
  if (mode == "run") run_until_killed();
  if (mode == "fork") {
    const pid_t child = ::fork();
    if (child == 0) run_until_killed();
    return child > 0 ? 0 : 1;
  }
  return 0;
}
