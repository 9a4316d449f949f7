// Shutting the computer down, restarting it and logging out of the graphical
// session.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quorvanta/base/expected.hpp"

namespace quorvanta::platform {

enum class PowerAction { Shutdown, Reboot, Logout };

class PowerControl {
 public:
  virtual ~PowerControl() = default;
  // Starts the action and returns without waiting for it; an error text when
  // it could not be started.
  virtual Expected<void, std::string> request(PowerAction action) = 0;
};

// The program and arguments that carry out `action` through logind:
//   Shutdown  systemctl poweroff
//   Reboot    systemctl reboot
//   Logout    loginctl terminate-session <session_id>   (the session this
//             program runs in, from XDG_SESSION_ID), or, outside a login
//             session, loginctl terminate-user <uid> (never for root).
// Errors: "no login session to end".
Expected<std::vector<std::string>, std::string> power_command(PowerAction action,
                                                              const std::optional<std::string>& session_id,
                                                              std::uint32_t uid);

using Spawner = std::function<Expected<void, std::string>(const std::vector<std::string>&)>;

// systemctl and loginctl, started with `spawn` (spawn_detached unless a test
// hands in another); the session comes from XDG_SESSION_ID and getuid().
std::unique_ptr<PowerControl> make_logind_power_control(Spawner spawn = {});

}  // namespace quorvanta::platform
