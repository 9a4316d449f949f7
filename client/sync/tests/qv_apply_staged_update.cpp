// Installs the staged self-update of an installation folder, as the updater
// does, and kills itself right after the named step (none: runs to the end).
//
//   qv_apply_staged_update <installation folder> [<step>]
//
// Exit status 0 when the update was installed, 3 when it failed.
#include <signal.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "quorvanta/sync/self_update.hpp"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: qv_apply_staged_update <installation folder> [<step>]\n");
    return 1;
  }
  const std::string kill_after = argc > 2 ? argv[2] : "";
  const auto applied = quorvanta::sync::apply_staged_self_update(argv[1], [&](std::string_view step) {
    if (step == kill_after) ::raise(SIGKILL);
  });
  if (!applied) std::fprintf(stderr, "qv_apply_staged_update: %s\n", applied.error().c_str());
  return applied ? 0 : 3;
}
