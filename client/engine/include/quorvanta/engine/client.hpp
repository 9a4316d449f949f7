// `Client`: the one engine object of the process. Its state is split into
// slices, one small struct per concern (state/*.hpp): the identity and server
// address, what the shell handed in, the current link, the status and
// customer session, the values the server pushes with every heartbeat
// answer, the running-application caches and the handles of background
// activities.
//
// It lives behind the engine lock (shared_client.hpp): every operation below,
// except the static ones, runs with that lock held by the caller, and so does
// every read or write of a slice. The shell does not read the slices: it goes
// through the operations of engine_api.hpp.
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

#include "quorvanta/base/expected.hpp"
#include "quorvanta/engine/client_meta.hpp"
#include "quorvanta/engine/connection_tracker.hpp"
#include "quorvanta/engine/environment.hpp"
#include "quorvanta/engine/login_result.hpp"
#include "quorvanta/engine/remote_stream.hpp"
#include "quorvanta/engine/runtime_event.hpp"
#include "quorvanta/engine/session_time.hpp"
#include "quorvanta/engine/state/activities.hpp"
#include "quorvanta/engine/state/apps.hpp"
#include "quorvanta/engine/state/identity.hpp"
#include "quorvanta/engine/state/link.hpp"
#include "quorvanta/engine/state/server_push.hpp"
#include "quorvanta/engine/state/session.hpp"
#include "quorvanta/engine/state/shell_hooks.hpp"
#include "quorvanta/types/client_server/apps.hpp"
#include "quorvanta/types/client_server/heartbeat.hpp"
#include "quorvanta/types/client_server/remote_session.hpp"
#include "quorvanta/types/client_server/request.hpp"
#include "quorvanta/types/client_server/response.hpp"
#include "quorvanta/types/client_server/session.hpp"
#include "quorvanta/types/client_server/ui_command.hpp"
#include "quorvanta/types/client_server/usage_health.hpp"
#include "quorvanta/types/game_license/lending.hpp"
#include "quorvanta/types/json/write.hpp"
#include "quorvanta/types/network/wire_envelope.hpp"
#include "quorvanta/types/security/security_config.hpp"

namespace quorvanta::types::network {
class TcpConnection;
}

namespace quorvanta::engine {

class SharedClient;
using ClientHandle = std::shared_ptr<SharedClient>;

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

  // --- state, one slice per concern (the engine lock covers them all)
  IdentityState identity;
  ShellHooks shell;
  LinkState link;
  SessionState session;
  ServerPushState server_push;
  AppsState apps;
  ActivitiesState activities;

  // --- setters (client start task)
  void set_app_handle(AppHandle handle);
  void set_server_address(std::string host, std::uint32_t port);
  void set_protocol_password(std::string password);
  void set_locked_cafe_id(std::optional<std::string> cafe_id);
  void set_on_address_discovered(AddressDiscovered callback);
  // Releases the background activities; the link and every other field stay.
  void destroy();
  void stop_remote_stream();

  // --- remote management (server_commands/remote.cpp)
  // The handshake with the server's remote-management service, then the new
  // stream and clipboard task in place of the old ones.
  asio::awaitable<Expected<void, RemoteStartFailure>> start_remote_management(
      types::client_server::RemoteManagementOffer offer);
  void handle_remote_control(types::remote_management::RemoteMgmtControl control);
  void start_remote_clipboard_sync(std::uint64_t session_id);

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
  // Sends an event from a task on the engine's event lane, when an
  // application handle is set: the lane runs one such task at a time, in the
  // order posted, so the listeners receive the events in the order the engine
  // sent them. `on_failure`, when given, runs if the send fails.
  void post_event(std::string_view event, std::function<std::string()> make_json,
                  std::function<void()> on_failure) const;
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
  // Adopts the running-application states a server Ping carries for this
  // session (after a restart of the client), so their counters go on. Only
  // when both session ids, trimmed, are non-empty and equal and the list is
  // not empty.
  void hydrate_running_apps_from_server(const types::client_server::PingInfo& info);
  // Keeps the engine's foreground application current while an Online
  // session runs on an unlocked, connected client (every 2 s; 3 s while
  // inactive). Started once by `start_engine`.
  static void start_foreground_watcher(const ClientHandle& handle);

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
  // handle, else the JSON is written and sent from a task on the event lane.
  void emit_from_task(std::string_view event, std::function<std::string()> make_json, std::string_view skip_text,
                      std::string error_text) const;
  void emit_json_text(std::string_view event, std::function<std::string()> make_json) const;
  // Decrypts the administrator's password the server pushed and writes it
  // into the offline administrator store (logged, never failing the answer).
  asio::awaitable<void> store_server_admin(std::string user_name, std::string ciphertext);
  // Notes that the last segment, just made, runs from now (see RunningSegmentClock).
  void take_up_running_segment();

  ClientEnvironment env_;
  // A strand on the environment's executor: the one queue of every event
  // sent from a task (post_event). Tasks of their own on the multi-threaded
  // runtime would race to the listeners, and the page could see the menu
  // before the unlock or end up unlocked after a quick logout.
  asio::any_io_executor event_lane_;
  // Whether the system clock may be set: asked of the environment once, and
  // false after the system refused (EPERM); a refusal is logged once.
  std::optional<bool> clock_settable_;
  // The session's last segment was closed when it left Online; the next
  // Online opens a new one. A session start or reset clears it.
  bool segment_closed_ = false;
  // Measures the running segment's growth apart from steps of the wall clock.
  RunningSegmentClock running_segment_;
  std::uint64_t session_generation_ = 0;
};

}  // namespace quorvanta::engine
