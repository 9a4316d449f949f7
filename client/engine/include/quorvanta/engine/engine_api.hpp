// The engine's front door for the shell: every operation the interface
// commands need, as coroutines over the shared engine handle. Each takes the
// engine lock itself, for as long as the operation says, and reads or changes
// the engine only through its own state; the shell never touches `Client` or
// its lock.
//
//   auto attempt = co_await api::user_login(handle, "ada", "secret");
//   if (!attempt.sent) ...   // not connected: nothing went to the server
#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quorvanta/base/expected.hpp"
#include "quorvanta/engine/login_result.hpp"
#include "quorvanta/engine/state/shell_hooks.hpp"
#include "quorvanta/types/security/security_config.hpp"

namespace quorvanta::stores {
struct ClientConfig;
}
namespace quorvanta::types::network {
class TcpConnection;
}
namespace quorvanta::types::client_server {
struct Command;
}
namespace quorvanta::types::oauth {
struct MemberQrPollStatus;
}

namespace quorvanta::engine {

class SharedClient;
using ClientHandle = std::shared_ptr<SharedClient>;

namespace api {

// The administrator account the server pushed: name and hexadecimal SHA-256
// of its password, both empty when none.
struct ServerAdminAccount {
  std::string name;
  std::string password_digest;
};

enum class AdminLoginOutcome : std::uint8_t {
  NotServerAdmin,  // no server administrator, or another name
  LoggedIn,        // name and password matched; the administrator session is open
  WrongPassword,   // the name matched, the password did not
};

// A login handed to the server: `sent` is false (and `result` empty) when the
// engine had no link, so nothing was sent.
struct LoginAttempt {
  bool sent = false;
  UserLoginResult result;
};

struct FoundAddress {
  std::string host;
  std::uint16_t port = 0;
};

// What the client start task hands the engine before it starts.
struct StartSettings {
  AppHandle app;
  std::string server_host;
  std::uint32_t server_port = 0;
  std::string protocol_password;
  types::security::ClientSecurityConfig security;
  bool auto_discover = true;
  std::optional<std::string> locked_cafe_id;
  AddressDiscovered on_address_discovered;
};

// Under one hold of the lock, the settings go into the engine.
asio::awaitable<void> configure(ClientHandle handle, StartSettings settings);
// `Client::start`: the engine's background tasks, then the connection loop;
// never returns.
asio::awaitable<void> start(ClientHandle handle);
// Runs `body` as a long-lived task of the engine: in its task group, started
// again after the restart delay whenever a run fails (logged as an error).
void keep_running(const ClientHandle& handle, std::string name, std::function<asio::awaitable<void>()> body);

// Where the server's file port is: the server host (untrimmed), the last
// non-zero file port of its heartbeat answers (0: none known yet) and the
// protocol password the port's requests carry.
struct FilePortAddress {
  std::string host;
  std::uint16_t port = 0;
  std::string protocol_password;
};
// Copied under the lock, which is released at once.
asio::awaitable<FilePortAddress> file_port_address(ClientHandle handle);

// The display mode the server last pushed: true for desktop, false for game.
asio::awaitable<bool> desktop_mode(ClientHandle handle);

asio::awaitable<ServerAdminAccount> server_admin(ClientHandle handle);

// Under one hold of the lock: the name is compared with the server's
// administrator, the password with its digest (constant time), and a match
// opens the administrator session.
asio::awaitable<AdminLoginOutcome> login_server_admin(ClientHandle handle, std::string user_name, std::string password);

// An unlocked administrator session is open.
asio::awaitable<bool> admin_session_active(ClientHandle handle);
// The same, read at once when the lock is free; none when the engine is busy.
// Safe to call from any thread.
std::optional<bool> try_admin_session_active(const ClientHandle& handle);

// Takes the configuration's server address, protocol password, discovery
// switch and locked cafe id. Returns the current link, which the caller closes
// outside the lock so that the loop reconnects with the new settings.
asio::awaitable<std::shared_ptr<types::network::TcpConnection>> apply_config(ClientHandle handle,
                                                                             stores::ClientConfig config);

asio::awaitable<void> request_client_menu(ClientHandle handle);
asio::awaitable<void> login_admin(ClientHandle handle);

// The lock stays held until the login and the session start have finished.
asio::awaitable<LoginAttempt> user_login(ClientHandle handle, std::string user_name, std::string password);
asio::awaitable<LoginAttempt> card_login(ClientHandle handle, std::string uid);

// The customer's own logout: the logout record (the session's used seconds,
// "just logout" unless a member's session ends) goes to the server when
// connected (a failed send is logged), then the session ends locally and the
// interface is told.
asio::awaitable<void> user_logout(ClientHandle handle);

// One request of an interface command to the server, under the engine lock
// from before it is sent until its reply is in (the link's reply limit, 10 s,
// bounds the wait). A failure is the send's text ("connection not ready"
// without a link) or, for an error status, the server's message alone (its
// code is dropped); an ok status answers the payload (empty when none).
// Decode the payload with `decode_reply` (engine/reply.hpp).
asio::awaitable<Expected<std::vector<std::uint8_t>, std::string>> exchange(ClientHandle handle,
                                                                          types::client_server::Command command);

// "member_qr_poll": the poll with `poll_token` as given; an approval followed
// by a login answer starts that session before the lock is released. Failures
// as for `exchange`, or "decode MemberQrPollStatus: ...".
asio::awaitable<Expected<types::oauth::MemberQrPollStatus, std::string>> member_qr_poll(ClientHandle handle,
                                                                                       std::string poll_token);

// The facts the launch of a menu application is gated on, read under one
// hold of the lock.
struct LaunchGate {
  bool locked = true;   // the lock screen is in force
  bool session = false;  // a session id and at least one usage segment
  bool staff = false;    // the current user is an administrator or a cashier
};
asio::awaitable<LaunchGate> launch_gate(ClientHandle handle);

// Whether the engine has a server link now, read without waiting: none when
// the engine is busy. Safe to call from any thread.
std::optional<bool> try_link_up(const ClientHandle& handle);

// One discovery run of at most `limit_secs` seconds (at least 1).
asio::awaitable<std::optional<FoundAddress>> discover_server(std::uint32_t limit_secs);

}  // namespace api
}  // namespace quorvanta::engine
