// The values the server pushes with every heartbeat answer (and the security
// settings it pushes on their own), as last received.
#pragma once

#include <optional>
#include <string>

#include "quorvanta/types/security/security_config.hpp"

namespace quorvanta::engine {

struct ServerPushState {
  std::string server_admin_name;
  std::string server_admin_password_digest;  // hexadecimal SHA-256 of the password
  bool desktop_mode = true;
  bool terminate_apps_on_logout = false;
  std::optional<bool> shutdown_guard;
  std::optional<std::string> locale;
  types::security::ClientSecurityConfig security_config;
};

}  // namespace quorvanta::engine
