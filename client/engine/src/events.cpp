// The events the engine sends to the web interface and the shell.
#include <fmt/format.h>

#include <asio/post.hpp>

#include "quorvanta/engine/client.hpp"
#include "quorvanta/logging/log.hpp"
#include "quorvanta/types/crypto/hash.hpp"
#include "quorvanta/types/text.hpp"

namespace quorvanta::engine {
namespace {

constexpr const char* kEventsTarget = "quorvanta_client::models::client::events";

}  // namespace

void Client::post_event(std::string_view event, std::function<std::string()> make_json,
                        std::function<void()> on_failure) const {
  if (!shell.app_handle) return;
  // The task owns its copies; it runs whenever the lane gets to it, maybe
  // long after the engine lock was released, but never before the events
  // posted ahead of it have been sent.
  asio::post(event_lane_, [handle = shell.app_handle, name = std::string(event), make = std::move(make_json),
                           failed = std::move(on_failure)] {
    if (auto sent = handle->emit(name, make()); !sent && failed) failed();
  });
}

void Client::emit_from_task(std::string_view event, std::function<std::string()> make_json, std::string_view skip_text,
                            std::string error_text) const {
  if (!shell.app_handle) {
    QV_LOG_WARN(kEventsTarget, "{}", skip_text);
    return;
  }
  post_event(event, std::move(make_json),
             [error = std::move(error_text)] { QV_LOG_ERROR(kEventsTarget, "{}", error); });
}

void Client::emit_runtime_event(ClientRuntimeEvent event) const {
  emit_from_task(
      kRuntimeStateEvent, [event = std::move(event)] { return runtime_event_json(event); },
      "Emit skipped: app_handle not set for runtime event", "Emit error for runtime event");
}

void Client::callback(types::client_server::ClientUICommand command) const {
  emit_from_task(
      kUiCommandEvent, [command = std::move(command)] { return types::to_json_text(command); },
      "Emit skipped: app_handle not set", "Emit error");
}

void Client::emit_server_message(std::string text) const {
  if (types::trim_white_space(text).empty()) return;
  emit_from_task(
      kServerMessageEvent, [text = std::move(text)] { return types::to_json_text(text); },
      "Emit skipped: app_handle not set for server-message", "Emit error for server-message");
}

void Client::emit_ai_chat_info(types::client_server::AiChatInfoData data) const {
  emit_from_task(
      kAiChatInfoEvent, [data = std::move(data)] { return types::to_json_text(data); },
      "Emit skipped: app_handle not set for ai-chat-info", "Emit error for ai-chat-info");
}

void Client::emit_ai_chat_reply(types::client_server::AiChatReplyData data) const {
  emit_from_task(
      kAiChatReplyEvent, [data = std::move(data)] { return types::to_json_text(data); },
      "Emit skipped: app_handle not set for ai-chat-reply", "Emit error for ai-chat-reply");
}

void Client::emit_login_request_rejected(std::string reason) const {
  emit_from_task(
      kLoginRequestRejectedEvent, [reason = std::move(reason)] { return types::to_json_text(reason); },
      "Emit skipped: app_handle not set for login-request-rejected", "Emit error for login-request-rejected");
}

void Client::emit_json_text(std::string_view event, std::function<std::string()> make_json) const {
  emit_from_task(event, std::move(make_json), fmt::format("Emit skipped: app_handle not set for {}", event),
                 fmt::format("Emit error for {}", event));
}

void Client::emit_game_license_session_ending(bool session_still_active) const {
  if (!shell.app_handle) return;
  // In place: the shell's listener has started ending the lent games before
  // the status heartbeat leaves. A failure is dropped.
  (void)shell.app_handle->emit(kGameLicenseSessionEndingEvent, session_ending_json(session_still_active));
}

bool Client::should_report_feature_blocked(const std::string& feature) {
  const auto now = env_.clock->steady_now();
  auto it = activities.feature_blocked_reports.find(feature);
  if (it != activities.feature_blocked_reports.end() && now - it->second < env_.timings.feature_blocked_window)
    return false;
  activities.feature_blocked_reports[feature] = now;
  return true;
}

bool Client::has_server_admin() const {
  return !server_push.server_admin_name.empty() && !server_push.server_admin_password_digest.empty();
}

bool Client::matches_server_admin(std::string_view user_name, std::string_view password) const {
  if (!has_server_admin() || user_name != server_push.server_admin_name) return false;
  const std::string digest = types::crypto::to_hex(types::crypto::sha256(password));
  return types::crypto::constant_time_equal(types::crypto::detail::as_bytes(digest),
                                            types::crypto::detail::as_bytes(server_push.server_admin_password_digest));
}

}  // namespace quorvanta::engine
