/*
 * Serves the webview commands that create, change, query and clear the local administrator
 * credential and the offline PIN, which share one record of the local_admin store under the app
 * config folder. Storing over an existing record or clearing it needs an active administrator
 * session. Changing the record instead needs the current password, which is checked against the
 * server administrator when the server has one. Repeated wrong passwords are slowed by the
 * process-wide AdminThrottle, with a wait that doubles per failure. Each command answers with a
 * short JSON text such as "true" or "null", or with an error text.
 */
#include "quorvanta/ui/commands/admin_commands.hpp"

#include <algorithm>

#include "quorvanta/logging/log.hpp"
#include "quorvanta/stores/local_admin.hpp"
#include "quorvanta/types/crypto/hash.hpp"
#include "quorvanta/types/text.hpp"

namespace quorvanta::ui::commands {
namespace {

namespace store = stores::local_admin;

constexpr std::string_view kAdminCommandsTarget = "quorvanta_client_ui::commands";
constexpr std::string_view kAdminUser = "admin";
// Only the length in bytes is checked, not which characters the PIN holds.
constexpr std::size_t kPinLength = 4;

bool blank(std::string_view text) { return types::trim_white_space(text).empty(); }

// Whether a credential is stored (read failures, "localAdminStorageCorrupt"
// among them, come back as their text).
Expected<bool, std::string> has_record(const std::filesystem::path& folder) {
  auto loaded = store::load_with_auto_heal(folder);
  if (!loaded) return unexpected(loaded.error());
  return loaded->has_value();
}

// Without an engine client there is no session.
bool admin_session(const AppState& state) { return state.client && state.client->admin_session_active(); }

// Storing over an existing credential needs an administrator logged in; the
// first credential of a computer does not.
Expected<std::string, std::string> store_gated(const AppState& state, const std::filesystem::path& folder,
                                               std::string_view user, std::string_view password,
                                               std::string_view success) {
  auto exists = has_record(folder);
  // A read failure is passed on, not treated as "no record", so a store that fails to read never
  // opens the path that needs no session.
  if (!exists) return unexpected(exists.error());
  if (*exists && !admin_session(state)) return unexpected(std::string(kAdminSessionRequired));
  auto stored = store::set_local_admin_credentials(folder, user, password);
  if (!stored) return unexpected(stored.error());
  return std::string(success);
}

// The password must match its confirmation exactly, untrimmed; only the blank test ignores white
// space.
Expected<std::string, std::string> setup_local_admin(const AppState& state, const Args& args) {
  const std::string& user = args.text("username");
  const std::string& password = args.text("password");
  if (blank(user) || blank(password)) return unexpected(std::string(store::kUserOrPwdEmpty));
  if (password != args.text("confirmPassword")) return unexpected(std::string(kPasswordMismatch));
  auto folder = admin_folder(state);
  if (!folder) return unexpected(folder.error());
  return store_gated(state, *folder, user, password, "true");
}

// Checks the current password: against the server administrator when the
// server holds one, else against a stored record named "admin" (no record: no check).
asio::awaitable<Expected<bool, std::string>> current_password_verifies(const AppState& state,
                                                                       const std::filesystem::path& folder,
                                                                       const std::string& password) {
  ServerAdmin server;
  if (state.client) server = co_await state.client->server_admin();
  if (server.present()) co_return server_admin_matches(server, password);
  auto exists = has_record(folder);
  if (!exists) co_return unexpected(exists.error());
  if (!*exists) co_return true;
  co_return store::verify_local_admin_credentials(folder, kAdminUser, password);
}

asio::awaitable<Expected<std::string, std::string>> update_local_admin(const AppState& state, const Args& args) {
  auto folder = admin_folder(state);
  if (!folder) co_return unexpected(folder.error());
  AdminThrottle& throttle = admin_throttle();
  const auto wait = throttle.wait_seconds();
  // The throttle is checked before any verification, so while the device is locked the password is
  // not even tried.
  if (wait > 0) co_return unexpected(locked_reason(wait));
  const std::filesystem::path& where = *folder;
  const std::string& current = args.text("currentPassword");
  auto verified = co_await current_password_verifies(state, where, current);
  // A verification error is passed on without counting as a failure; only an actual mismatch feeds
  // the throttle.
  if (!verified) co_return unexpected(verified.error());
  if (!*verified) {
    throttle.record_failure();
    co_return unexpected(std::string(kInvalidCredentials));
  }
  throttle.record_success();
  auto stored = store::set_local_admin_credentials(*folder, args.text("newUsername"), args.text("newPassword"));
  if (!stored) co_return unexpected(stored.error());
  QV_LOG_INFO(kAdminCommandsTarget, "Local admin credentials updated");
  // On success the caller gets the text "null".
  co_return std::string("null");
}

Expected<std::string, std::string> has_local_admin(const AppState& state) {
  auto folder = admin_folder(state);
  if (!folder) return unexpected(folder.error());
  auto exists = has_record(*folder);
  if (!exists) return unexpected(exists.error());
  return std::string(*exists ? "true" : "false");
}

Expected<std::string, std::string> clear_local_admin(const AppState& state, std::string_view success) {
  auto folder = admin_folder(state);
  if (!folder) return unexpected(folder.error());
  if (!admin_session(state)) return unexpected(std::string(kAdminSessionRequired));
  auto cleared = store::clear_local_admin_credentials(*folder);
  if (!cleared) return unexpected(cleared.error());
  return std::string(success);
}

Expected<std::string, std::string> set_offline_admin_pin(const AppState& state, const Args& args) {
  const std::string& pin = args.text("pin");
  if (pin.size() != kPinLength) return unexpected(std::string(kPinLengthInvalid));
  auto folder = admin_folder(state);
  if (!folder) return unexpected(folder.error());
  // The PIN is stored as the password of user "admin", so it replaces the record setup_local_admin
  // writes and is then checked like any local password.
  return store_gated(state, *folder, kAdminUser, pin, "null");
}

}  // namespace

// Uses the default Settings and the steady clock, which does not jump when the wall clock is
// changed.
AdminThrottle::AdminThrottle() : AdminThrottle(Settings{}, [] { return std::chrono::steady_clock::now(); }) {}

AdminThrottle::AdminThrottle(Settings settings, Clock clock) : settings_(settings), clock_(std::move(clock)) {}

std::uint64_t AdminThrottle::wait_seconds() const {
  std::lock_guard lock(mutex_);
  const auto now = clock_();
  if (now >= blocked_until_) return 0;
  // Rounded up, so 1.2 s left reports 2 and the result is never 0 while the block lasts.
  const auto left = std::chrono::ceil<std::chrono::seconds>(blocked_until_ - now);
  return static_cast<std::uint64_t>(left.count());
}

void AdminThrottle::record_failure() {
  std::lock_guard lock(mutex_);
  ++failures_;
  // The first free_failures failures never block.
  if (failures_ <= settings_.free_failures) return;
  auto wait = settings_.first_wait;
  // Doubles first_wait once for each failure past the first blocking one, and stops at
  // longest_wait so a long run of failures cannot overflow. For example, with 3 free failures, a
  // 30 s first wait and a 300 s cap, failures 4 to 8 wait 30, 60, 120, 240 and 300 s.
  for (unsigned extra = failures_ - settings_.free_failures - 1; extra > 0 && wait < settings_.longest_wait; --extra) {
    wait *= 2;
  }
  // The block runs from this failure and replaces any earlier one.
  blocked_until_ = clock_() + std::min(wait, settings_.longest_wait);
}

void AdminThrottle::record_success() {
  std::lock_guard lock(mutex_);
  failures_ = 0;
  blocked_until_ = {};
}

// Also swaps in a new clock, so later waits are measured with it.
void AdminThrottle::reset(Clock clock) {
  std::lock_guard lock(mutex_);
  clock_ = std::move(clock);
  failures_ = 0;
  blocked_until_ = {};
}

// A single instance for the whole process, so every update_local_admin call shares one count of
// failures.
AdminThrottle& admin_throttle() {
  static AdminThrottle throttle;
  return throttle;
}

// For example, 42 seconds gives kLoginDeviceLocked followed by ":42".
std::string locked_reason(std::uint64_t seconds) { return std::string(kLoginDeviceLocked) + ":" + std::to_string(seconds); }

Expected<std::filesystem::path, std::string> admin_folder(const AppState& state) {
  const auto app = state.app.lock();
  // The app is held weakly, and once it is gone no folder can be named.
  if (!app) return unexpected(std::string("application closed"));
  auto config = app->paths().app_config_dir();
  if (!config) return unexpected(config.error());
  return *config / store::kFolderName;
}

std::string sha256_hex(std::string_view text) {
  const auto digest = types::crypto::sha256(text);
  return types::crypto::to_hex(digest);
}

// Hashes the password with SHA-256, writes the digest as hex and compares that with the stored
// digest; an absent administrator never matches.
bool server_admin_matches(const ServerAdmin& admin, std::string_view password) {
  if (!admin.present()) return false;
  // In time that does not depend on where the digests differ.
  const std::string digest = sha256_hex(password);
  return types::crypto::constant_time_equal(types::crypto::detail::as_bytes(digest),
                                            types::crypto::detail::as_bytes(admin.digest));
}

}  // namespace quorvanta::ui::commands

namespace quorvanta::ui {

// The check in two calls, for engines without a lock of their own (fakes); the
// real engine overrides it with one step under its lock.
asio::awaitable<ServerAdminLogin> EngineHandle::login_server_admin(const std::string& username,
                                                                   const std::string& password) {
  const ServerAdmin server = co_await server_admin();
  // A wrong name is reported as not a server administrator, and the password is not checked.
  if (!server.present() || username != server.name) co_return ServerAdminLogin::NotServerAdmin;
  if (!commands::server_admin_matches(server, password)) co_return ServerAdminLogin::WrongPassword;
  // The session starts only after both checks have passed.
  co_await login_admin();
  co_return ServerAdminLogin::LoggedIn;
}

}  // namespace quorvanta::ui

namespace quorvanta::ui::commands {

void register_admin_commands(Dispatcher& dispatcher) {
  // Fits a synchronous (state, args) body to the dispatcher's handler shape and answers the
  // responder with its result.
  auto with_args = [](auto body) {
    return [body](const CommandContext& context, const Args& args, webview::Responder responder) {
      answer(responder, body(*context.state, args));
    };
  };
  dispatcher.register_body("setup_local_admin", with_args(setup_local_admin));
  // Registered as async because the password check may wait on the engine for the server
  // administrator.
  dispatcher.register_async("update_local_admin", [](CommandContext context, Args args,
                                                     webview::Responder responder) -> asio::awaitable<void> {
    const auto result = co_await update_local_admin(*context.state, args);
    answer(responder, result);
  });
  dispatcher.register_body("set_offline_admin_pin", with_args(set_offline_admin_pin));
  // One handler serves both queries because the PIN and the credentials live in the same record.
  const auto has = with_args([](const AppState& state, const Args&) { return has_local_admin(state); });
  dispatcher.register_body("has_local_admin_credentials", has);
  dispatcher.register_body("has_offline_admin_pin", has);
  dispatcher.register_body("clear_local_admin_credentials", with_args([](const AppState& state, const Args&) {
                             return clear_local_admin(state, "true");
                           }));
  // Does the same as clear_local_admin_credentials; only the success text differs, "null" here
  // instead of "true".
  dispatcher.register_body("clear_offline_admin_pin", with_args([](const AppState& state, const Args&) {
                             return clear_local_admin(state, "null");
                           }));
}

}  // namespace quorvanta::ui::commands
