// The seam through which the machine side schedules work that must not run
// on the caller's thread (termination's waits and process-table reads).
#pragma once

#include <chrono>
#include <functional>

namespace quorvanta::machine {

// Runs `task` on some worker thread once `delay` has passed; returns at once.
// The engine may hand in one over its own runtime (a timer, then the blocking
// pool); DelayedTaskRunner (delayed_tasks.hpp) is a small one of our own.
using RunLater = std::function<void(std::chrono::milliseconds delay, std::function<void()> task)>;

}  // namespace quorvanta::machine
