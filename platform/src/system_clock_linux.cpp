/*
 * Sets the system wall clock to a whole number of seconds since the Unix epoch through
 * settimeofday, behind SystemClockSetter; the factory returns a new setter on each call.
 */
#include <sys/time.h>

#include <cerrno>

#include "quorvanta/platform/system_clock.hpp"

namespace quorvanta::platform {
namespace {

class LinuxClockSetter final : public SystemClockSetter {
 public:
  Expected<void, std::string> set_system_time(std::int64_t epoch_secs) override {
    // Zero and negative times are rejected; microseconds stay 0, so the clock lands at the start
    // of that second.
    if (epoch_secs < 1) return unexpected(std::string("set_system_time: epoch_secs must be positive"));
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(epoch_secs);
    if (::settimeofday(&tv, nullptr) != 0) {
      // errno is saved before the message is built, since building strings may change it.
      const int error = errno;
      return unexpected("settimeofday failed (epoch=" + std::to_string(epoch_secs) +
                        ", errno=" + std::to_string(error) + ")");
    }
    return {};
  }
};

}  // namespace

std::unique_ptr<SystemClockSetter> make_linux_system_clock_setter() {
  return std::make_unique<LinuxClockSetter>();
}

}  // namespace quorvanta::platform
