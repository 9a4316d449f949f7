// The heartbeat the client sends every second and the server's answer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quorvanta/types/client_menu/appearance.hpp"
#include "quorvanta/types/client_server/apps.hpp"
#include "quorvanta/types/client_server/session.hpp"
#include "quorvanta/types/record.hpp"

namespace quorvanta::types::client_server {

struct OsInfo {
  std::string os;
  std::string os_user;  // "unknown" when it cannot be read
  std::string os_version;
  std::string platform;
  std::string distro;  // "Unknown <platform>" when none is found

  QV_RECORD(OsInfo, os, os_user, os_version, platform, distro)
};

// Memory figures in KiB (bytes / 1024, rounded down).
struct RamInfo {
  std::uint64_t used = 0;
  std::uint64_t available = 0;
  std::uint64_t free = 0;
  std::uint64_t total = 0;

  QV_RECORD(RamInfo, used, available, free, total)
};

// Traffic counters of the session (decimal digits) and the MAC address.
struct NetworkInfo {
  std::string rx;
  std::string tx;
  std::string mac_address;

  QV_RECORD(NetworkInfo, rx, tx, mac_address)
};

// Size of the first display; 0 x 0 when none is found.
struct ScreenSize {
  std::uint32_t w = 0;
  std::uint32_t h = 0;

  QV_RECORD(ScreenSize, w, h)
};

// The heartbeat.
struct PingInfo {
  std::uint64_t t = 0;            // built at, Unix seconds
  std::uint64_t system_idle = 0;  // seconds since the last input; 0 when unknown
  OsInfo os;
  RamInfo ram;
  NetworkInfo network;
  ScreenSize screen_size;
  SessionInfo session_info;
  std::vector<RunningAppState> running_apps;
  float cpu_usage = 0;  // always sent as 0.0

  QV_RECORD(PingInfo, t, system_idle, os, ram, network, screen_size, session_info, running_apps, cpu_usage)
};

// The server's answer to a heartbeat.
struct ClientRuntimeSync {
  bool kiosk_mode = false;
  std::optional<SessionInfo> session;
  client_menu::ClientDisplayMode display_mode = client_menu::ClientDisplayMode::Game;
  std::string admin_username;
  std::string admin_fingerprint;          // opaque marker of the current credentials
  std::string admin_password_ciphertext;  // base64, under the protocol password
  std::string display_name;
  std::uint16_t file_port = 0;  // 0 leaves the known port unchanged
  std::string locale;
  bool shutdown_guard = false;
  bool terminate_apps_on_logout = false;
  std::int64_t server_time = 0;  // Unix seconds; 0 or less means none

  static constexpr std::string_view type_name = "ClientRuntimeSync";
  static constexpr auto fields() {
    using S = ClientRuntimeSync;
    return std::make_tuple(field("kiosk_mode", &S::kiosk_mode), field("session", &S::session),
                           field("display_mode", &S::display_mode), field("admin_username", &S::admin_username),
                           field("admin_fingerprint", &S::admin_fingerprint),
                           field("admin_password_ciphertext", &S::admin_password_ciphertext).secret(),
                           field("display_name", &S::display_name), field("file_port", &S::file_port),
                           field("locale", &S::locale), field("shutdown_guard", &S::shutdown_guard),
                           field("terminate_apps_on_logout", &S::terminate_apps_on_logout),
                           field("server_time", &S::server_time));
  }
  friend bool operator==(const ClientRuntimeSync&, const ClientRuntimeSync&) = default;
};

}  // namespace quorvanta::types::client_server
