// The state the webview layer manages for the commands: the shared engine
// handle and the application handle.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "quorvanta/base/expected.hpp"
#include "quorvanta/ui/webview/app_handle.hpp"

namespace quorvanta::stores {
struct ClientConfig;
}

namespace quorvanta::engine {
struct UserLoginResult;
}

namespace quorvanta::types::client_server {
struct Command;
}

namespace quorvanta::ui {

enum class ClientDisplayMode : std::uint8_t { Game, Desktop };

// The administrator account the cafe server holds for this computer: a name and
// the SHA-256 digest of its password (64 lower-case hexadecimal digits), both
// empty when the server provided none.
struct ServerAdmin {
  std::string name;
  std::string digest;
  bool present() const { return !name.empty() && !digest.empty(); }
};

// The outcome of the server administrator check of "user_login".
enum class ServerAdminLogin : std::uint8_t {
  NotServerAdmin,  // no server administrator, or another name: not decided here
  LoggedIn,        // name and password matched; the administrator session is open
  WrongPassword,   // the name matched, the password did not
};

// A cafe server found on the local network.
struct FoundServer {
  std::string host;
  std::uint16_t port = 0;
};

// The server's file port as the asset commands reach it: the server host,
// the port (0 while none is known) and the protocol password.
struct FilePortAddress {
  std::string host;
  std::uint16_t port = 0;
  std::string protocol_password;
};

// What the launch of a menu application is gated on.
struct LaunchGate {
  bool locked = true;    // the lock screen is in force
  bool session = false;  // a customer session with time recorded
  bool staff = false;    // an administrator or a cashier is logged in
};

// The engine (`Client`) as the shell's commands reach it. The calls of the
// asynchronous commands are coroutines run on the engine's runtime: each takes
// the engine lock for its own read or change and releases it before it
// returns, and none blocks a thread while it waits. The object must outlive
// the coroutines it returns (the commands hold it through `AppState`).
// The defaults, for engines that know nothing, live in app_state.cpp (the
// administrator check beside the administrator commands).
class EngineHandle {
 public:
  virtual ~EngineHandle() = default;
  // The engine's display mode: the one the server reported last (the engine
  // starts in desktop mode); none from an engine that knows no mode.
  virtual asio::awaitable<std::optional<ClientDisplayMode>> display_mode() = 0;
  // The server-held administrator; none without an engine that knows one.
  virtual asio::awaitable<ServerAdmin> server_admin();
  // Under one hold of the engine lock: when `username` equals the server-held
  // administrator's name, compares the password's digest and on a match opens
  // the administrator session, so that nothing changes between the check and
  // the login.
  virtual asio::awaitable<ServerAdminLogin> login_server_admin(const std::string& username,
                                                               const std::string& password);
  // True while an administrator is logged in on this computer. Asked by
  // synchronous commands on the main loop, so it is no coroutine: it answers
  // at once when the engine is free and waits for a busy one only briefly.
  virtual bool admin_session_active() { return false; }
  // Takes a newly saved configuration (address, protocol password, discovery
  // switch, accepted cafe id) and drops the current connection so the
  // connection loop reconnects with it.
  virtual asio::awaitable<void> apply_config(const stores::ClientConfig& config);
  // Fetches the menu from the server now; the engine sends it to the page as
  // "client-menu-data" and logs a failed exchange itself.
  virtual asio::awaitable<void> request_client_menu();

  // Login and logout. Each call holds the engine lock for its whole work.
  // Opens an administrator session.
  virtual asio::awaitable<void> login_admin();
  // The login exchange for a member name and password, or for a normalised
  // card UID; false (nothing sent) when no server connection is established.
  // `result` must outlive the call (the caller awaits it at once).
  virtual asio::awaitable<bool> user_login(const std::string& username, const std::string& password,
                                           engine::UserLoginResult& result);
  virtual asio::awaitable<bool> card_login(const std::string& uid, engine::UserLoginResult& result);
  // Tells the server (when connected), then ends the session locally and locks.
  virtual asio::awaitable<void> user_logout();
  // One browse for the cafe server within `limit`, without the engine lock;
  // none when nothing answered.
  virtual asio::awaitable<std::optional<FoundServer>> discover_server(std::chrono::seconds limit);
  // The file port's address, copied under the engine lock; no port from an
  // engine that knows none.
  virtual asio::awaitable<FilePortAddress> file_port_address();

  // The server exchanges of the interface commands.
  // One request under the engine lock (the link's 10 s reply limit): the
  // reply's payload (empty when none), or the send's failure text, or an
  // error status's message alone.
  virtual asio::awaitable<Expected<std::vector<std::uint8_t>, std::string>> exchange(
      types::client_server::Command command);
  // The member QR poll; an approval carrying a login answer starts that
  // session before the answer. Answers the status's JSON text.
  virtual asio::awaitable<Expected<std::string, std::string>> member_qr_poll(const std::string& poll_token);
  // The lock, session and staff facts, read under one hold of the lock.
  virtual asio::awaitable<LaunchGate> launch_gate();
  // Whether a server link is up, read at once; none while the engine is busy.
  virtual std::optional<bool> link_up() { return false; }
};

// The application keeps this state itself, so it holds the application weakly.
struct AppState {
  std::shared_ptr<EngineHandle> client;
  std::weak_ptr<webview::AppHandle> app;
};

}  // namespace quorvanta::ui
