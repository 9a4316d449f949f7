// Server commands handed on to the web interface and the shell: messages,
// the menu, game licences, guest sign-in, the assistant chat and orders.
#include "families.hpp"
#include "quorvanta/logging/log.hpp"
#include "quorvanta/types/json/write.hpp"

namespace quorvanta::engine::server_commands {
namespace {

namespace cs = types::client_server;

// Emits `json` under `event` from the engine's event lane; a failed emit logs `error_text`.
void post_emit(const CommandContext& context, std::string_view event, std::string json, std::string_view error_text) {
  // The JSON is moved out of the mutable lambda when the event is emitted. The error text is
  // copied into an owned string because `error_text` is a view that may not outlive this call.
  context.engine().post_event(
      event, [json = std::move(json)]() mutable { return std::move(json); },
      [error = std::string(error_text)] { QV_LOG_ERROR(kServerCommandTarget, "{}", error); });
}

// A record handed to the interface as "ui-command" in its compact JSON text.
template <class UiCommand, class Record>
void relay_ui_command(const CommandContext& context, const Record& record) {
  // Goes through the engine callback, not the event lane, and does not check for an app handle.
  context.engine().callback(cs::ClientUICommand(UiCommand{types::to_json_text(record)}));
}

}  // namespace

// The message is logged, then moved to the engine, so it is not used after this line.
asio::awaitable<void> send_message(CommandContext& context, commands::SendMessage command) {
  QV_LOG_DEBUG(kServerCommandTarget, "SendMessage from server: {}", command.value);
  context.engine().emit_server_message(std::move(command.value));
  co_return;
}

// Without the shell's app handle the menu is dropped, and only the earlier debug line shows it
// arrived. `command.value` is dereferenced, so it must not be empty.
asio::awaitable<void> client_menu(CommandContext& context, commands::ClientMenu command) {
  QV_LOG_DEBUG(kServerCommandTarget, "ClientMenu received from server");
  if (!context.engine().shell.app_handle) co_return;
  post_emit(context, kClientMenuDataEvent, types::to_json_text(*command.value), "Emit error for client-menu-data");
}

// Unlike client_menu, a missing app handle is logged as a warning before the grant is dropped.
asio::awaitable<void> game_license_granted(CommandContext& context, commands::GameLicenseGranted command) {
  if (!context.engine().shell.app_handle) {
    QV_LOG_WARN(kServerCommandTarget, "[game_license] grant dropped: app_handle not set");
    co_return;
  }
  post_emit(context, kServerGameLicenseGrantEvent, types::to_json_text(command.value),
            "[game_license] grant emit failed");
}

// Denied, revoked, config-changed and launch commands go out as UI commands without any app-handle
// check.
asio::awaitable<void> game_license_denied(CommandContext& context, commands::GameLicenseDenied command) {
  relay_ui_command<cs::ui_commands::GameLicenseDenied>(context, command.value);
  co_return;
}

asio::awaitable<void> game_license_revoked(CommandContext& context, commands::GameLicenseRevoked command) {
  relay_ui_command<cs::ui_commands::GameLicenseRevoked>(context, command.value);
  co_return;
}

asio::awaitable<void> game_license_config_changed(CommandContext& context, commands::GameLicenseConfigChanged command) {
  relay_ui_command<cs::ui_commands::GameLicenseConfigChanged>(context, command.value);
  co_return;
}

asio::awaitable<void> launch_menu_app(CommandContext& context, commands::LaunchMenuApp command) {
  relay_ui_command<cs::ui_commands::LaunchMenuApp>(context, command.value);
  co_return;
}

// The rejection data is moved to the engine, which emits it to the interface.
asio::awaitable<void> guest_login_request_rejected(CommandContext& context,
                                                   commands::GuestLoginRequestRejected command) {
  QV_LOG_DEBUG(kServerCommandTarget, "GuestLoginRequestRejected from server");
  context.engine().emit_login_request_rejected(std::move(command.value));
  co_return;
}

// `command.value` is dereferenced both for the log and for the move, so it must not be empty.
asio::awaitable<void> ai_chat_reply(CommandContext& context, commands::AiChatReply command) {
  QV_LOG_DEBUG(kServerCommandTarget, "AiChatReply from server: request_id={}", command.value->request_id);
  context.engine().emit_ai_chat_reply(std::move(*command.value));
  co_return;
}

// Logs the enabled flag, then moves the info to the engine.
asio::awaitable<void> ai_chat_info(CommandContext& context, commands::AiChatInfo command) {
  QV_LOG_DEBUG(kServerCommandTarget, "AiChatInfo push from server: enabled={}", command.value.enabled);
  context.engine().emit_ai_chat_info(std::move(command.value));
  co_return;
}

// The total is passed to emit_json_event as it arrived, under kOpenOrdersTotalEvent.
asio::awaitable<void> open_orders_total(CommandContext& context, commands::OpenOrdersTotal command) {
  QV_LOG_DEBUG(kServerCommandTarget, "OpenOrdersTotal push from server: {}", command.value);
  context.engine().emit_json_event(kOpenOrdersTotalEvent, command.value);
  co_return;
}

// The amount and the seconds are logged before the whole record is emitted under
// kPrepaidOrderDeductedEvent.
asio::awaitable<void> prepaid_order_deducted(CommandContext& context, commands::PrepaidOrderDeducted command) {
  QV_LOG_DEBUG(kServerCommandTarget, "PrepaidOrderDeducted push from server: amount={} seconds={}",
               command.value.amount_minor, command.value.seconds);
  context.engine().emit_json_event(kPrepaidOrderDeductedEvent, command.value);
  co_return;
}

}  // namespace quorvanta::engine::server_commands
