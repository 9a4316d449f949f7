// The offline administrator commands: "setup_local_admin",
// "update_local_admin", "has_local_admin_credentials",
// "clear_local_admin_credentials" and the three PIN commands, over the
// offline administrator store in the folder "auth" of the application's
// configuration folder.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "quorvanta/base/expected.hpp"
#include "quorvanta/ui/app_state.hpp"
#include "quorvanta/ui/commands/dispatcher.hpp"

namespace quorvanta::ui::commands {

inline constexpr std::string_view kPasswordMismatch = "passwordMismatch";
inline constexpr std::string_view kInvalidCredentials = "invalidCredentials";
inline constexpr std::string_view kPinLengthInvalid = "pinLengthInvalid";
// Replacing or removing a stored credential without an administrator logged in.
inline constexpr std::string_view kAdminSessionRequired = "adminSessionRequired";
// The wait after repeated failed administrator checks; rejections carry the
// seconds left as "loginDeviceLocked:<n>".
inline constexpr std::string_view kLoginDeviceLocked = "loginDeviceLocked";

// Failed administrator password checks, counted for the whole process: from
// the third failure on, the next check waits `first_wait`, doubling with every
// further failure up to `longest_wait`. A successful check starts over.
class AdminThrottle {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  struct Settings {
    unsigned free_failures = 2;
    std::chrono::seconds first_wait{5};
    std::chrono::seconds longest_wait{300};
  };

  AdminThrottle();
  AdminThrottle(Settings settings, Clock clock);

  // Whole seconds (rounded up) before the next check may run; 0 when it may run now.
  std::uint64_t wait_seconds() const;
  void record_failure();
  void record_success();
  // Back to no failures, with another clock (tests).
  void reset(Clock clock);

 private:
  mutable std::mutex mutex_;
  Settings settings_;
  Clock clock_;
  unsigned failures_ = 0;
  std::chrono::steady_clock::time_point blocked_until_{};
};

// The one throttle of administrator checks ("update_local_admin" and the
// administrator login share it).
AdminThrottle& admin_throttle();

// "loginDeviceLocked:<n>".
std::string locked_reason(std::uint64_t seconds);

// The application's configuration folder joined with "auth", or the resolver's text.
Expected<std::filesystem::path, std::string> admin_folder(const AppState& state);

// SHA-256 of the exact bytes as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view text);

// True when the password's digest equals the server administrator's, byte for byte.
bool server_admin_matches(const ServerAdmin& admin, std::string_view password);

void register_admin_commands(Dispatcher& dispatcher);

}  // namespace quorvanta::ui::commands
