// Lending the cafe's own game accounts: the request, grant, denial, heartbeat,
// release and revoke of a lease, and the server's list of providers.
//
// Lease tokens and the encrypted credentials never appear in a log line: they
// are declared secret, so the log text form prints "***" for them. The JSON
// forms carry them, since the shell needs them to start the game.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "quorvanta/types/record.hpp"

namespace quorvanta::types::game_license {

// Client to server: an account of a provider is wanted.
struct GameLicenseRequestData {
  std::string provider_key;
  std::optional<std::string> menu_app_id;  // the menu entry the game starts from, if any
  std::string executable_path;
  std::string app_label;
  bool prefer_own_login = false;  // the customer plays with their own account

  QV_RECORD(GameLicenseRequestData, provider_key, menu_app_id, executable_path, app_label, prefer_own_login)
};

// Server to client: a lease with encrypted credentials.
struct GameLicenseGrantData {
  std::int64_t license_id = 0;
  std::string provider_key;
  std::string executable_path;
  // Placeholders "{USERNAME}", "{PASSWORD}", "{EXECUTABLE}", "{APP_ID}", "{LAUNCH_URI}".
  std::string launch_args_template;
  std::optional<std::string> store_app_id;
  std::optional<std::string> launch_uri;
  std::string lease_token;
  // Base64 of a 12-byte nonce, AES-256-GCM ciphertext and tag.
  std::string credentials_ciphertext;
  std::string watch_process_name;
  std::int64_t suspension_timeout_seconds = 0;
  std::int64_t heartbeat_interval_seconds = 0;

  static constexpr std::string_view type_name = "GameLicenseGrantData";
  static constexpr auto fields() {
    using T = GameLicenseGrantData;
    return std::make_tuple(field("license_id", &T::license_id), field("provider_key", &T::provider_key),
                           field("executable_path", &T::executable_path),
                           field("launch_args_template", &T::launch_args_template),
                           field("store_app_id", &T::store_app_id), field("launch_uri", &T::launch_uri),
                           field("lease_token", &T::lease_token).secret(),
                           field("credentials_ciphertext", &T::credentials_ciphertext).secret(),
                           field("watch_process_name", &T::watch_process_name),
                           field("suspension_timeout_seconds", &T::suspension_timeout_seconds),
                           field("heartbeat_interval_seconds", &T::heartbeat_interval_seconds));
  }
  friend bool operator==(const GameLicenseGrantData&, const GameLicenseGrantData&) = default;
};

// Server to client: the request is refused.
struct GameLicenseDenialData {
  std::string provider_key;
  std::string reason_code;
  std::string localized_message;  // in the server's language
  bool allow_user_login_fallback = false;
  std::string fallback_executable_path;  // empty when there is none

  QV_RECORD(GameLicenseDenialData, provider_key, reason_code, localized_message, allow_user_login_fallback,
            fallback_executable_path)
};

// Client to server, every heartbeat interval while the game runs.
struct GameLicenseHeartbeatData {
  std::int64_t license_id = 0;
  std::string lease_token;
  bool process_alive = false;
  std::int64_t process_pid = 0;

  static constexpr std::string_view type_name = "GameLicenseHeartbeatData";
  static constexpr auto fields() {
    using T = GameLicenseHeartbeatData;
    return std::make_tuple(field("license_id", &T::license_id), field("lease_token", &T::lease_token).secret(),
                           field("process_alive", &T::process_alive), field("process_pid", &T::process_pid));
  }
  friend bool operator==(const GameLicenseHeartbeatData&, const GameLicenseHeartbeatData&) = default;
};

// Client to server: the lease is given back.
struct GameLicenseReleaseData {
  std::int64_t license_id = 0;
  std::string lease_token;
  std::string reason;  // "process_died", "logout", "spawn_failed" or the web interface's text
  bool session_still_active = false;

  static constexpr std::string_view type_name = "GameLicenseReleaseData";
  static constexpr auto fields() {
    using T = GameLicenseReleaseData;
    return std::make_tuple(field("license_id", &T::license_id), field("lease_token", &T::lease_token).secret(),
                           field("reason", &T::reason), field("session_still_active", &T::session_still_active));
  }
  friend bool operator==(const GameLicenseReleaseData&, const GameLicenseReleaseData&) = default;
};

// Server to client: the server takes a lease back.
struct GameLicenseRevokeData {
  std::int64_t license_id = 0;
  std::string reason;
  std::string localized_message;

  QV_RECORD(GameLicenseRevokeData, license_id, reason, localized_message)
};

struct GameLicenseClientProvider {
  std::string provider_key;
  std::string display_name;
  bool enabled = false;
  std::string process_name;
  std::string launch_args_template;
  std::string no_license_message;
  bool customer_can_open_directly = false;
  bool allow_in_timed_sessions = false;
  bool auto_capture_enabled = false;

  QV_RECORD(GameLicenseClientProvider, provider_key, display_name, enabled, process_name, launch_args_template,
            no_license_message, customer_can_open_directly, allow_in_timed_sessions, auto_capture_enabled)
};

// Server to client, at any time: the providers in the server's order.
struct GameLicenseClientConfig {
  std::vector<GameLicenseClientProvider> providers;

  QV_RECORD(GameLicenseClientConfig, providers)
};

}  // namespace quorvanta::types::game_license
