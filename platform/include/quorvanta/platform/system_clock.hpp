// Setting the operating system's clock, which the cafe server may ask for.
// Tests replace it: they never touch the real clock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "quorvanta/base/expected.hpp"

namespace quorvanta::platform {

class SystemClockSetter {
 public:
  virtual ~SystemClockSetter() = default;
  // Errors: "set_system_time: epoch_secs must be positive" for values below
  // 1, "settimeofday failed (epoch={}, errno={})" when the system refuses.
  virtual Expected<void, std::string> set_system_time(std::int64_t epoch_secs) = 0;
};

// settimeofday (needs the right to set the clock).
std::unique_ptr<SystemClockSetter> make_linux_system_clock_setter();

}  // namespace quorvanta::platform
