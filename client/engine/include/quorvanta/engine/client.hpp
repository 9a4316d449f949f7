// `Client`: the one engine object of the process. It holds the identity the
// client reports, the server address and discovery settings, the current
// link, the status and lock state, the customer session, the values the
// server pushes with every heartbeat answer, the security settings, the
// running-application caches and the handles of background activities.
//
// It lives behind the engine lock (shared_client.hpp): every operation below,
// except the static ones, runs with that lock held by the caller. The fields
// are named as the rest of the program knows them and are read and written
// directly by the engine's parts.
#pragma once

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "quorvanta/engine/client_meta.hpp"
#include "quorvanta/engine/connection_tracker.hpp"
#include "quorvanta/engine/environment.hpp"
#include "quorvanta/engine/login_result.hpp"
#include "quorvanta/engine/remote_stream.hpp"
#include "quorvanta/engine/runtime_event.hpp"
#include "quorvanta/engine/session_time.hpp"
#include "quorvanta/types/client_server/apps.hpp"
#include "quorvanta/types/client_server/heartbeat.hpp"
#include "quorvanta/types/client_server/request.hpp"
#include "quorvanta/types/client_server/response.hpp"
#include "quorvanta/types/client_server/session.hpp"
#include "quorvanta/types/client_server/ui_command.hpp"
#include "quorvanta/types/client_server/usage_health.hpp"
#include "quorvanta/base/expected.hpp"
#include "quorvanta/types/game_license/lending.hpp"
#include "quorvanta/types/json/write.hpp"
#include "quorvanta/types/network/wire_envelope.hpp"
#include "quorvanta/types/security/security_config.hpp"
#include "quorvanta/engine/event_sink.hpp"

namespace quorvanta::types::network {
class TcpConnection;
}

namespace quorvanta::engine {

class SharedClient;
using ClientHandle = std::shared_ptr<SharedClient>;

// The application handle: every event to the web interface and the shell
// goes through it.
using AppHandle = std::shared_ptr<engine::EventSink>;
// Saves a server address found by discovery: host, port, locked cafe id (the
// same type as discovery.hpp's AddressDiscoveredCallback).
using AddressDiscovered =
    std::function<void(const std::string& host, std::uint32_t port, const std::optional<std::string>& cafe_id)>;

// The running-application snapshot the apps watcher fills, behind its own
// plain mutex (held only to copy, replace or clear).
struct SharedAppsSnapshot {
  std::mutex mutex;
  types::client_server::AppsSnapshot value;
};

inline constexpr const char* kDefaultServerHost = "localhost";
inline constexpr std::uint32_t kDefaultServerPort = 5001;
inline constexpr const char* kNoConnection = "connection not ready";
inline constexpr const char* kNoPingConnection = "no conn";
inline constexpr const char* kPingMissingPayload = "ping response missing payload";
// The clock is set only when it is this far from the server's.
inline constexpr std::uint64_t kClockToleranceSeconds = 60;

class Client {
 public:
  using Status = types::client_server::ClientStatus;
  using UserType = types::client_server::UserType;
  using PaymentType = types::client_server::PaymentType;
  using Command = types::client_server::Command;
  using ServerResponse = types::client_server::ServerResponse;
  using WireEnvelope = types::network::WireEnvelope;
  using Connection = std::shared_ptr<types::network::TcpConnection>;

  // The engine lock of the whole program; the environment's executor must be set.
  static ClientHandle new_shared(ClientEnvironment env);

  explicit Client(ClientEnvironment env);
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  ~Client();

  // --- identity and server address
  std::string hostname;
  std::string os_user;
  std::string mac_address;
  std::string protocol_tag;
  std::string protocol_password;
  std::string server_host = kDefaultServerHost;
  std::uint32_t server_port = kDefaultServerPort;
  bool auto_discover = true;
  std::optional<std::string> locked_cafe_id;
  std::shared_ptr<AddressDiscovered> on_address_discovered;
  AppHandle app_handle;

  // --- link
  Connection connection;
  bool connected = false;
  std::uint16_t file_port = 0;
  std::uint8_t access_log_level = 1;

  // --- status and session
  Status status = Status::Idle;
  bool locked = true;
  std::optional<types::general::Member> member;
  std::optional<std::string> session_id;
  std::string username;
  UserType user_type = UserType::None;
  PaymentType payment_type = PaymentType::PostPaid;
  std::optional<std::string> payment_method;
  std::uint32_t total_seconds = 0;
  bool time_limited = false;
  SessionSegments session_segments;
  std::uint64_t session_rx_bytes = 0;
  std::uint64_t session_tx_bytes = 0;
  std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> iface_counters;

  // --- values of the heartbeat answers
  std::string server_admin_name;
  std::string server_admin_password_digest;  // hexadecimal SHA-256 of the password
  bool desktop_mode = true;
  bool terminate_apps_on_logout = false;
  std::optional<bool> shutdown_guard;
  std::optional<std::string> locale;
  types::security::ClientSecurityConfig security_config;

  // --- running applications
  std::shared_ptr<SharedAppsSnapshot> apps_snapshot;
  std::vector<types::client_server::RunningAppState> running_apps;
  std::map<types::client_server::AppSignature, types::client_server::RunningAppState> running_app_states;
  std::set<types::client_server::AppSignature> pre_login_sigs;
  std::optional<types::client_server::AppInfo> foreground_app;
  std::uint64_t last_apps_refresh_at = 0;
  std::uint64_t last_apps_slow_refresh_at = 0;
  std::uint64_t last_usage_batch_at = 0;

  // --- background activities
  std::map<std::string, std::chrono::steady_clock::time_point> feature_blocked_reports;
  std::shared_ptr<ConnectionTracker> connection_tracker;
  std::shared_ptr<RemoteStreamHandle> remote_stream;
  TaskAbort clipboard_sync_task;

  // --- setters (client start task)
  void set_app_handle(AppHandle handle);
  void set_server_address(std::string host, std::uint32_t port);
  void set_protocol_password(std::string password);
  void set_locked_cafe_id(std::optional<std::string> cafe_id);
  void set_on_address_discovered(AddressDiscovered callback);
  // Releases the background activities; the link and every other field stay.
  void destroy();
  void stop_remote_stream();

  // --- identity
  ClientMeta meta() const;
  Expected<WireEnvelope, std::string> build_envelope(Command command) const;
  void ensure_mac_address();

  // --- events (events.cpp)
  void emit_runtime_event(ClientRuntimeEvent event) const;
  void callback(types::client_server::ClientUICommand command) const;
  void emit_server_message(std::string text) const;
  void emit_ai_chat_info(types::client_server::AiChatInfoData data) const;
  void emit_ai_chat_reply(types::client_server::AiChatReplyData data) const;
  void emit_login_request_rejected(std::string reason) const;
  void emit_game_license_session_ending(bool session_still_active) const;
  // Sends a copy of `value` in its JSON form under `event`.
  template <class T>
  void emit_json_event(std::string_view event, const T& value) const {
    emit_json_text(event, [copy = value] { return types::to_json_text(copy); });
  }
  bool should_report_feature_blocked(const std::string& feature);
  // "has_server_admin": the server's administrator name and digest are both known.
  bool has_server_admin() const;
  // The administrator confirmation of "user_login": the name equals the
  // server's (byte for byte) and the password's SHA-256 equals the digest,
  // compared in constant time.
  bool matches_server_admin(std::string_view user_name, std::string_view password) const;

  // --- requests (requests.cpp)
  asio::awaitable<Expected<ServerResponse, std::string>> send_data(Command command);
  asio::awaitable<void> close_server_connection();
  asio::awaitable<Expected<void, std::string>> release_game_license(types::game_license::GameLicenseReleaseData data);

  // --- status and session time (status.cpp)
  void update_last_check_point();
  std::uint32_t get_remaining_seconds() const;
  std::uint32_t get_used_seconds() const;
  asio::awaitable<void> set_status(Status new_status);
  void set_locked(bool value);

  // --- login and logout (login.cpp)
  asio::awaitable<UserLoginResult> perform_login(Command command);
  asio::awaitable<void> handle_server_login(types::client_server::LoginData login);
  asio::awaitable<void> login_admin();
  asio::awaitable<void> handle_server_logout(types::client_server::LogoutData logout);
  asio::awaitable<void> handle_server_logout_inner(types::client_server::LogoutData logout, bool terminate_apps);
  void reset_session();
  asio::awaitable<void> request_client_menu();

  // --- heartbeat (heartbeat.cpp, ping.cpp)
  // The figures a heartbeat reports, gathered without the engine lock.
  struct PingFigures {
    platform::OsRelease os;
    std::string platform_name;
    std::optional<std::string> distribution;
    types::client_server::RamInfo ram_kib;
    std::vector<platform::InterfaceCounters> interfaces;
    std::uint64_t idle_seconds = 0;
    std::optional<platform::DisplaySize> display;  // read here too: file reads stay off the lock
  };
  static PingFigures gather_ping_figures(const ClientEnvironment& env);
  types::client_server::PingInfo build_ping_info(const PingFigures& figures);
  Expected<WireEnvelope, std::string> build_ping_envelope();
  Expected<WireEnvelope, std::string> build_ping_envelope_with(const PingFigures& figures);
  std::pair<std::uint64_t, std::uint64_t> accumulate_session_network(
      const std::vector<platform::InterfaceCounters>& interfaces);
  static std::string os_distro_label(const platform::OsRelease& os, const std::optional<std::string>& distribution,
                                     const std::string& platform_name);
  asio::awaitable<Expected<void, std::string>> handle_ping_response(WireEnvelope reply);
  asio::awaitable<Expected<void, std::string>> send_ping();
  static void spawn_ping(const ClientHandle& handle);
  std::optional<types::client_server::AppUsageBatchPayload> build_app_usage_batch_if_due(std::uint64_t now);
  void refresh_running_apps_cache();

  // --- connection loop (connection_loop_client.cpp)
  // Starts the engine's background activities and runs the connection loop
  // for the life of the process; never returns.
  static asio::awaitable<void> start(ClientHandle handle);
  // One server request, run to completion with the engine lock held by the caller.
  asio::awaitable<void> process_command(std::string id, types::client_server::ClientServerData data,
                                        ClientHandle handle);

  // Changes whenever a session starts or ends (every reset).
  std::uint64_t session_generation() const { return session_generation_; }

  const ClientEnvironment& env() const { return env_; }
  std::uint64_t now_unix() const { return env_.clock->unix_seconds(); }

 private:
  // The common emit steps: skipped (with a warning) without an application
  // handle, else the JSON is written and sent from a task of its own.
  void emit_from_task(std::string_view event, std::function<std::string()> make_json, std::string_view skip_text,
                      std::string error_text) const;
  void emit_json_text(std::string_view event, std::function<std::string()> make_json) const;
  // Decrypts the administrator's password the server pushed and writes it
  // into the offline administrator store (logged, never failing the answer).
  asio::awaitable<void> store_server_admin(std::string user_name, std::string ciphertext);

  ClientEnvironment env_;
  // The session's last segment was closed when it left Online; the next
  // Online opens a new one. A session start or reset clears it.
  bool segment_closed_ = false;
  std::uint64_t session_generation_ = 0;
};

}  // namespace quorvanta::engine
