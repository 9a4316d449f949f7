// The desktop program's machine seams (windows, processes, termination,
// lists, health, power, the opener).
#pragma once

#include "quorvanta/engine/environment.hpp"

namespace quorvanta::engine {

// Fills the machine seams left unset with the real Linux implementations.
void fill_machine_environment(ClientEnvironment& env);

}  // namespace quorvanta::engine
