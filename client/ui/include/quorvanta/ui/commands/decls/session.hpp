// Interface commands of the session and the shell: login and logout, the
// lock window, the shutdown guard, the page's log, the configuration and the
// administrator credentials.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "quorvanta/types/record.hpp"
#include "quorvanta/ui/commands/declare.hpp"

namespace quorvanta::ui::commands::decls {

using types::field;
using enum Runs;
using enum EngineLock;

// ---------------------------------------------------------------------------
// Login and logout

struct UserLoginArgs {
  // The arguments of "user_login". A refused login still resolves, as a LoginAttemptResult
  // carrying a reason key; only failures of the offline administrator store reject.
  std::string username;
  std::string password;
  QV_RECORD(UserLoginArgs, username, password)
};
using UserLogin = Command<"user_login", UserLoginArgs, PageType<"LoginAttemptResult">, Async, Exchange, kState>;

// The arguments of "card_login". An unknown uid comes back as an answer with a reason key such as
// "cardNotRecognized", not as a rejected call.
struct CardLoginArgs {
  std::string uid;
  QV_RECORD(CardLoginArgs, uid)
};
using CardLogin = Command<"card_login", CardLoginArgs, PageType<"LoginAttemptResult">, Async, Exchange, kState>;

using UserLogout = Command<"user_logout", NoArgs, TrueAnswer, Async, Exchange, kState>;

// ---------------------------------------------------------------------------
// Windows and the shell

// The lock window's arguments; "displayMode" is "Game" or "Desktop".
struct WindowArgs {
  // Shared by "reveal_window", "prepare_window" and "lock_system". When true, choose_preset takes
  // the lock preset whatever the mode; "prepare_window" and "lock_system" also store this value
  // into KIOSK_ENFORCE.
  bool locked = false;
  // parse_display_mode trims and ASCII-lower-cases this text. For example, " DESKTOP " gives
  // Desktop, "tablet" gives none, and none falls back to the game preset.
  std::optional<std::string> display_mode;
  static constexpr std::string_view type_name = "WindowArgs";
  static constexpr auto fields() {
    // "locked" keeps its own key; display_mode is read from "displayMode".
    return std::make_tuple(field("locked", &WindowArgs::locked),
                           field("display_mode", &WindowArgs::display_mode).json("displayMode"));
  }
};
using RevealWindow = Command<"reveal_window", WindowArgs, TrueAnswer, Async, Brief, kState>;
using PrepareWindow = Command<"prepare_window", WindowArgs, TrueAnswer, Async, Brief, kState>;
using LockSystem = Command<"lock_system", WindowArgs, TrueAnswer, Async, Brief, kState>;

// The arguments of "set_shutdown_guard". The command is Sync with EngineLock No and kNone, so it
// answers at once without the state or the engine.
struct SetShutdownGuardArgs {
  bool enabled = false;
  QV_RECORD(SetShutdownGuardArgs, enabled)
};
using SetShutdownGuard = Command<"set_shutdown_guard", SetShutdownGuardArgs, NullAnswer, Sync, No, kNone>;

using ExitApp = Command<"exit_app", NoArgs, NoAnswer, Async, No, kState>;

// One log line from the page. ui_log_level maps only "warn" and "error", exactly as spelled, so
// "Warn" or "debug" are logged as info.
struct UiLogArgs {
  std::string level;
  std::string message;
  // When absent or empty, the location is left out of the record; otherwise it is masked and
  // written as the field "location".
  std::optional<std::string> location;
  QV_RECORD(UiLogArgs, level, message, location)
};
using UiLog = Command<"ui_log", UiLogArgs, NullAnswer, Sync, No, kNone>;

using RequestClientMenu = Command<"request_client_menu", NoArgs, NullAnswer, Async, Exchange, kState>;

// ---------------------------------------------------------------------------
// Configuration

// The "config" argument of "save_client_config". Without "protocol_password"
// the stored password is kept.
struct ClientConfigSave {
  // Neither the host nor the port has default_if_missing.
  std::string server_host;
  // A 32-bit field whose member default is 0.
  std::uint32_t server_tcp_port = 0;
  // default_if_missing lets the key be absent, leaving the member's default empty string.
  std::string protocol_password;
  // A missing key keeps the default, true.
  bool auto_discover = true;
  // An optional string, so absence needs no default marker.
  std::optional<std::string> discovered_cafe_id;
  // The reader's messages name it "ClientConfig"; the page calls it ClientConfigSave.
  static constexpr std::string_view type_name = "ClientConfig";
  static constexpr std::string_view page_name = "ClientConfigSave";
  static constexpr auto fields() {
    using C = ClientConfigSave;
    // No key is renamed, so the page sends the snake_case names as they are.
    return std::make_tuple(field("server_host", &C::server_host), field("server_tcp_port", &C::server_tcp_port),
                           field("protocol_password", &C::protocol_password).default_if_missing(),
                           field("auto_discover", &C::auto_discover).default_if_missing(),
                           field("discovered_cafe_id", &C::discovered_cafe_id));
  }
  // The defaulted comparison checks every member in declaration order. Two configs that differ
  // only in protocol_password or discovered_cafe_id therefore compare unequal.
  friend bool operator==(const ClientConfigSave&, const ClientConfigSave&) = default;
};

// The page nests the configuration under the single key "config".
struct SaveClientConfigArgs {
  // Read through ClientConfigSave's own fields(), so its missing-key defaults apply here too.
  ClientConfigSave config;
  QV_RECORD(SaveClientConfigArgs, config)
};
using SaveClientConfig = Command<"save_client_config", SaveClientConfigArgs, NullAnswer, Async, Brief, kState>;
using GetClientConfig = Command<"get_client_config", NoArgs, PageType<"ClientConfigView">, Async, No, kNone>;
using RestoreDefaultConfig = Command<"restore_default_config", NoArgs, PageType<"ClientConfigView">, Async, No, kNone>;
using DiscoverServer =
    Command<"discover_server", NoArgs, std::optional<PageType<"DiscoveredServer">>, Async, No, kNone>;

// ---------------------------------------------------------------------------
// Administrator credentials

struct SetupLocalAdminArgs {
  // The arguments of "setup_local_admin", which is Sync and holds the state. The confirmation
  // travels separately as "confirmPassword".
  std::string username;
  std::string password;
  std::string confirm_password;
  static constexpr std::string_view type_name = "SetupLocalAdminArgs";
  static constexpr auto fields() {
    using A = SetupLocalAdminArgs;
    // Only confirm_password is renamed.
    return std::make_tuple(field("username", &A::username), field("password", &A::password),
                           field("confirm_password", &A::confirm_password).json("confirmPassword"));
  }
};
using SetupLocalAdmin = Command<"setup_local_admin", SetupLocalAdminArgs, TrueAnswer, Sync, No, kState>;

// The arguments of "update_local_admin", which is Async with a Brief engine lock. All three
// strings are required, none optional.
struct UpdateLocalAdminArgs {
  std::string current_password;
  std::string new_username;
  std::string new_password;
  static constexpr std::string_view type_name = "UpdateLocalAdminArgs";
  static constexpr auto fields() {
    using A = UpdateLocalAdminArgs;
    // Each key is sent in camelCase.
    return std::make_tuple(field("current_password", &A::current_password).json("currentPassword"),
                           field("new_username", &A::new_username).json("newUsername"),
                           field("new_password", &A::new_password).json("newPassword"));
  }
};
using UpdateLocalAdmin = Command<"update_local_admin", UpdateLocalAdminArgs, NullAnswer, Async, Brief, kState>;

using HasLocalAdminCredentials = Command<"has_local_admin_credentials", NoArgs, bool, Sync, No, kState>;
using ClearLocalAdminCredentials = Command<"clear_local_admin_credentials", NoArgs, TrueAnswer, Sync, No, kState>;

// The arguments of "set_offline_admin_pin", a Sync command that holds the state. The PIN is kept
// as a string rather than a number.
struct SetOfflineAdminPinArgs {
  std::string pin;
  QV_RECORD(SetOfflineAdminPinArgs, pin)
};
using SetOfflineAdminPin = Command<"set_offline_admin_pin", SetOfflineAdminPinArgs, NullAnswer, Sync, No, kState>;
using HasOfflineAdminPin = Command<"has_offline_admin_pin", NoArgs, bool, Sync, No, kState>;
using ClearOfflineAdminPin = Command<"clear_offline_admin_pin", NoArgs, NullAnswer, Sync, No, kState>;

}  // namespace quorvanta::ui::commands::decls
