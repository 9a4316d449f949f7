// Starting a program without waiting for it: an argument vector, never a
// shell command line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "quorvanta/base/expected.hpp"

namespace quorvanta::platform {

// Starts argv[0] (looked up in PATH when it holds no '/') with exactly these
// arguments, in a session of its own, with standard input from /dev/null and
// the caller's environment. Returns once the program has been executed; the
// program then runs on its own and is never our child, so nothing has to wait
// for it and no zombie is left. Callers put "--" before operands that could be
// read as options. Errors: "spawn failed: empty argument vector",
// "spawn failed: <program>: <reason>" (not found, not executable, fork failed).
Expected<void, std::string> spawn_detached(const std::vector<std::string>& argv);

// Starts argv[0] as our own child and answers its process id. It leads a
// session of its own whose id is its process id, so the processes it forks
// can be told apart from every other process on the machine (they keep that
// session id after it ends); signals as in spawn_detached, but it keeps the
// caller's standard streams. `working_dir`, when not empty, becomes its
// working folder. The caller must reap it (waitpid) once it has ended.
// Errors as for spawn_detached, and "spawn failed: <program>: chdir: <reason>".
Expected<std::uint32_t, std::string> spawn_process(const std::vector<std::string>& argv,
                                                   const std::string& working_dir = {});

}  // namespace quorvanta::platform
