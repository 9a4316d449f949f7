// Starting a program without waiting for it: an argument vector, never a
// shell command line.
#pragma once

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

}  // namespace quorvanta::platform
