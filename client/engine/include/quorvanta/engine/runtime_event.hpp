// The payloads of the engine's events to the web interface and the shell:
// the engine-state report "client-runtime-state" and the "session ending"
// notice for the game-account layer, with their JSON texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "quorvanta/types/client_server/session.hpp"

namespace quorvanta::engine {

// Event names.
inline constexpr std::string_view kRuntimeStateEvent = "client-runtime-state";
inline constexpr std::string_view kUiCommandEvent = "ui-command";
inline constexpr std::string_view kServerMessageEvent = "server-message";
inline constexpr std::string_view kAiChatInfoEvent = "ai-chat-info";
inline constexpr std::string_view kAiChatReplyEvent = "ai-chat-reply";
inline constexpr std::string_view kLoginRequestRejectedEvent = "client://login-request-rejected";
inline constexpr std::string_view kGameLicenseSessionEndingEvent = "game-license-session-ending";
inline constexpr std::string_view kClientMenuDataEvent = "client-menu-data";
inline constexpr std::string_view kShutdownGuardEvent = "client://shutdown-guard";
inline constexpr std::string_view kLocaleChangedEvent = "client://locale-changed";
inline constexpr std::string_view kServerCloseRequestEvent = "server_close_request";
inline constexpr std::string_view kServerGameLicenseGrantEvent = "server-game-license-grant";
inline constexpr std::string_view kOpenOrdersTotalEvent = "open-orders-total";
inline constexpr std::string_view kPrepaidOrderDeductedEvent = "prepaid-order-deducted";

inline constexpr std::string_view kDisplayModeDesktop = "Desktop";
inline constexpr std::string_view kDisplayModeGame = "Game";

struct Connecting {
  friend bool operator==(const Connecting&, const Connecting&) = default;
};
struct ConnectionFailed {
  friend bool operator==(const ConnectionFailed&, const ConnectionFailed&) = default;
};
struct ServerSync {
  bool kiosk_mode = false;
  std::optional<types::client_server::SessionInfo> session;
  std::optional<std::string> display_mode;  // "Desktop" or "Game"; the key is left out when none
  bool has_server_admin = false;
  std::string display_name;
  friend bool operator==(const ServerSync&, const ServerSync&) = default;
};
struct TimerTick {
  std::uint32_t elapsed_seconds = 0;
  std::string clock_hms;  // local "%H:%M:%S"
  std::uint64_t clock_unix_ms = 0;
  friend bool operator==(const TimerTick&, const TimerTick&) = default;
};

using ClientRuntimeEvent = std::variant<Connecting, ConnectionFailed, ServerSync, TimerTick>;

// One object tagged by "type" ("connecting", "connection_failed",
// "server_sync", "timer_tick") with the variant's keys in order. A session's
// member goes out without its plain password: the key stays (the page reads
// the shape) but its text is empty, since nothing in the web interface needs
// the password and a secret must not reach it.
std::string runtime_event_json(const ClientRuntimeEvent& event);

// The session as the web interface receives it (the member's password blanked).
types::client_server::SessionInfo session_for_web(types::client_server::SessionInfo session);

// {"session_still_active":true|false}
std::string session_ending_json(bool session_still_active);

}  // namespace quorvanta::engine
