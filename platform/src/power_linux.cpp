#include <unistd.h>

#include <cstdlib>

#include "quorvanta/platform/power.hpp"
#include "quorvanta/platform/spawn.hpp"

namespace quorvanta::platform {
namespace {

// logind's session ids are short names of letters and digits ("2", "c1").
bool plausible_session_id(const std::string& id) {
  if (id.empty() || id.size() > 64) return false;
  for (const char c : id) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool digit = c >= '0' && c <= '9';
    if (!letter && !digit) return false;
  }
  return true;
}

class LogindPowerControl final : public PowerControl {
 public:
  explicit LogindPowerControl(Spawner spawn) : spawn_(std::move(spawn)) {
    if (!spawn_) spawn_ = [](const std::vector<std::string>& argv) { return spawn_detached(argv); };
  }

  Expected<void, std::string> request(PowerAction action) override {
    std::optional<std::string> session;
    // NOLINTNEXTLINE(concurrency-mt-unsafe): read-only use of the environment
    if (const char* id = std::getenv("XDG_SESSION_ID"); id != nullptr) session = std::string(id);
    auto command = power_command(action, session, static_cast<std::uint32_t>(::getuid()));
    if (!command) return unexpected(std::move(command).error());
    return spawn_(*command);
  }

 private:
  Spawner spawn_;
};

}  // namespace

Expected<std::vector<std::string>, std::string> power_command(PowerAction action,
                                                              const std::optional<std::string>& session_id,
                                                              std::uint32_t uid) {
  switch (action) {
    case PowerAction::Shutdown: return std::vector<std::string>{"systemctl", "poweroff"};
    case PowerAction::Reboot: return std::vector<std::string>{"systemctl", "reboot"};
    case PowerAction::Logout: break;
  }
  // Ending our own session closes exactly the desktop the customer sees;
  // other sessions of the same account (a maintenance login) stay.
  if (session_id && plausible_session_id(*session_id)) {
    return std::vector<std::string>{"loginctl", "terminate-session", *session_id};
  }
  // Started outside a login session (a user service): end the account's
  // sessions instead, but never root's.
  if (uid != 0) return std::vector<std::string>{"loginctl", "terminate-user", std::to_string(uid)};
  return unexpected(std::string("no login session to end"));
}

std::unique_ptr<PowerControl> make_logind_power_control(Spawner spawn) {
  return std::make_unique<LogindPowerControl>(std::move(spawn));
}

}  // namespace quorvanta::platform
