// The state the webview layer manages for the commands: the shared engine
// handle and the application handle.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "quorvanta/ui/webview/app_handle.hpp"

namespace quorvanta::stores {
struct ClientConfig;
}

namespace quorvanta::engine {
struct UserLoginResult;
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

// The engine (`Client`) as the shell's commands reach it. Each call takes the
// engine lock for its own read or change and releases it before returning.
class EngineHandle {
 public:
  virtual ~EngineHandle() = default;
  // The engine's display mode: the one the server reported last (the engine
  // starts in desktop mode); none from an engine that knows no mode.
  virtual std::optional<ClientDisplayMode> display_mode() = 0;
  // The server-held administrator; none without an engine that knows one.
  virtual ServerAdmin server_admin() { return {}; }
  // Under one hold of the engine lock: when `username` equals the server-held
  // administrator's name, compares the password's digest and on a match opens
  // the administrator session, so that nothing changes between the check and
  // the login. (Defined beside the administrator commands.)
  virtual ServerAdminLogin login_server_admin(const std::string& username, const std::string& password);
  // True while an administrator is logged in on this computer.
  virtual bool admin_session_active() { return false; }
  // Takes a newly saved configuration (address, protocol password, discovery
  // switch, accepted cafe id) and drops the current connection so the
  // connection loop reconnects with it.
  virtual void apply_config(const stores::ClientConfig& config) { (void)config; }
  // Fetches the menu from the server now; the engine sends it to the page as
  // "client-menu-data" and logs a failed exchange itself.
  virtual void request_client_menu() {}

  // Login and logout. Each call holds the engine lock for its whole work.
  // Opens an administrator session.
  virtual void login_admin() {}
  // The login exchange for a member name and password, or for a normalised
  // card UID; false (nothing sent) when no server connection is established.
  virtual bool user_login(const std::string& username, const std::string& password, engine::UserLoginResult& result) {
    (void)username, (void)password, (void)result;
    return false;
  }
  virtual bool card_login(const std::string& uid, engine::UserLoginResult& result) {
    (void)uid, (void)result;
    return false;
  }
  // Tells the server (when connected), then ends the session locally and locks.
  virtual void user_logout() {}
  // One browse for the cafe server within `limit`, without the engine lock;
  // none when nothing answered.
  virtual std::optional<FoundServer> discover_server(std::chrono::seconds limit) {
    (void)limit;
    return std::nullopt;
  }
};

// The application keeps this state itself, so it holds the application weakly.
struct AppState {
  std::shared_ptr<EngineHandle> client;
  std::weak_ptr<webview::AppHandle> app;
};

}  // namespace quorvanta::ui
