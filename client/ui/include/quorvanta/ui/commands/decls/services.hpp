// Interface commands of the cafe's services: the cafeteria, guest login
// requests, menu engagement, the member account and the assistant chat.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quorvanta/types/client_menu/menu.hpp"
#include "quorvanta/types/client_server/shop_chat.hpp"
#include "quorvanta/types/record.hpp"
#include "quorvanta/ui/commands/declare.hpp"

namespace quorvanta::ui::commands::decls {

using types::field;
using enum Runs;
using enum EngineLock;

// ---------------------------------------------------------------------------
// Cafeteria

using GetProducts = Command<"get_products", NoArgs, std::vector<Opaque<"Product">>, Async, Exchange, kState>;
using GetProductPhotos =
    Command<"get_product_photos", NoArgs, std::vector<Opaque<"ProductPhotoRef">>, Async, Exchange, kState>;

// The arguments of "place_order", whose answer is an opaque "Order" value.
struct PlaceOrderArgs {
  // The items use the server-protocol type PlaceOrderItem, so the page's list goes into the
  // exchange without a separate UI-side item type.
  std::vector<types::client_server::PlaceOrderItem> items;
  // The note is optional and may be left out.
  std::optional<std::string> note;
  // No field here carries a .json() rename, so each key is the member's own name.
  QV_RECORD(PlaceOrderArgs, items, note)
};
using PlaceOrder = Command<"place_order", PlaceOrderArgs, Opaque<"Order">, Async, Exchange, kState>;

// The arguments of "call_cashier". The message is optional, so a call can carry no text; the
// answer is TrueAnswer.
struct CallCashierArgs {
  std::optional<std::string> message;
  QV_RECORD(CallCashierArgs, message)
};
using CallCashier = Command<"call_cashier", CallCashierArgs, TrueAnswer, Async, Exchange, kState>;

// Minor currency units.
using GetOpenOrdersTotal = Command<"get_open_orders_total", NoArgs, std::int64_t, Async, Exchange, kState>;

// ---------------------------------------------------------------------------
// Guest login requests

using GetGuestLoginOptions =
    Command<"get_guest_login_options", NoArgs, PageType<"GuestLoginOptionsData">, Async, Exchange, kState>;

// The arguments of "send_guest_login_request". Both numbers default to 0, and the pair travels as
// one record.
struct SendGuestLoginRequestArgs {
  std::uint32_t minutes = 0;
  // A signed 64-bit amount; the declaration itself names no currency unit.
  std::int64_t quoted_amount = 0;
  // The record's name as the reader's messages give it.
  static constexpr std::string_view type_name = "SendGuestLoginRequestArgs";
  // Describes the record as a tuple of field descriptors, each pairing a key with a member
  // pointer. The .json() call gives the key the page sends when it differs from the member's name.
  static constexpr auto fields() {
    using A = SendGuestLoginRequestArgs;
    // "minutes" is one word and needs no rename; quoted_amount is read from "quotedAmount".
    return std::make_tuple(field("minutes", &A::minutes),
                           field("quoted_amount", &A::quoted_amount).json("quotedAmount"));
  }
};
using SendGuestLoginRequest =
    Command<"send_guest_login_request", SendGuestLoginRequestArgs, NullAnswer, Async, Exchange, kState>;
using CancelGuestLoginRequest = Command<"cancel_guest_login_request", NoArgs, NullAnswer, Async, Exchange, kState>;

// ---------------------------------------------------------------------------
// Menu engagement

struct MenuEventParticipationArgs {
  // The page sends the event's id as "eventId".
  std::string event_id;
  // The member cannot be called `fields`, because a class may not have a data member and a static
  // member function with the same name. It is therefore named submitted_fields and mapped back to
  // the key "fields".
  std::optional<std::vector<types::client_menu::MenuEventSubmissionField>> submitted_fields;  // "fields"
  // The name, phone and email are each optional, so any of them may be absent from a submission.
  std::optional<std::string> full_name;
  std::optional<std::string> phone;
  std::optional<std::string> email;
  static constexpr std::string_view type_name = "MenuEventParticipationArgs";
  static constexpr auto fields() {
    using A = MenuEventParticipationArgs;
    // The descriptors follow the members' declaration order; only event_id and full_name get
    // camelCase keys.
    return std::make_tuple(field("event_id", &A::event_id).json("eventId"), field("fields", &A::submitted_fields),
                           field("full_name", &A::full_name).json("fullName"), field("phone", &A::phone),
                           field("email", &A::email));
  }
};
// Answers the server's submission id.
using SubmitMenuEventParticipation =
    Command<"submit_menu_event_participation", MenuEventParticipationArgs, std::string, Async, Exchange, kState>;

// Shared by the click and impression reports of menu events. Both send only the id, under
// "eventId".
struct EventIdArgs {
  std::string event_id;
  static constexpr std::string_view type_name = "EventIdArgs";
  // The record has a single field, so the descriptor tuple is built inline.
  static constexpr auto fields() { return std::make_tuple(field("event_id", &EventIdArgs::event_id).json("eventId")); }
};
using TrackMenuEventClick = Command<"track_menu_event_click", EventIdArgs, TrueAnswer, Async, Exchange, kState>;
using TrackMenuEventImpression =
    Command<"track_menu_event_impression", EventIdArgs, TrueAnswer, Async, Exchange, kState>;

// The announcement counterpart of EventIdArgs, shared by the click and impression reports. The id
// travels as "announcementId".
struct AnnouncementIdArgs {
  std::string announcement_id;
  static constexpr std::string_view type_name = "AnnouncementIdArgs";
  static constexpr auto fields() {
    return std::make_tuple(field("announcement_id", &AnnouncementIdArgs::announcement_id).json("announcementId"));
  }
};
using TrackMenuAnnouncementClick =
    Command<"track_menu_announcement_click", AnnouncementIdArgs, TrueAnswer, Async, Exchange, kState>;
using TrackMenuAnnouncementImpression =
    Command<"track_menu_announcement_impression", AnnouncementIdArgs, TrueAnswer, Async, Exchange, kState>;

// ---------------------------------------------------------------------------
// Member account

using GetMemberDashboard =
    Command<"get_member_dashboard", NoArgs, Opaque<"ClientMemberDashboardData">, Async, Exchange, kState>;

// The arguments of "set_member_username"; the single string is required.
struct SetMemberUsernameArgs {
  std::string username;
  QV_RECORD(SetMemberUsernameArgs, username)
};
using SetMemberUsername = Command<"set_member_username", SetMemberUsernameArgs, TrueAnswer, Async, Exchange, kState>;

// The arguments of "set_member_password_v2". The current password is optional, while the new one
// is required. setup_mode is false unless the page sends "setupMode".
struct SetMemberPasswordV2Args {
  std::optional<std::string> current_password;
  std::string new_password;
  bool setup_mode = false;
  static constexpr std::string_view type_name = "SetMemberPasswordV2Args";
  static constexpr auto fields() {
    using A = SetMemberPasswordV2Args;
    // All three keys are camelCase on the page side.
    return std::make_tuple(field("current_password", &A::current_password).json("currentPassword"),
                           field("new_password", &A::new_password).json("newPassword"),
                           field("setup_mode", &A::setup_mode).json("setupMode"));
  }
};
using SetMemberPasswordV2 =
    Command<"set_member_password_v2", SetMemberPasswordV2Args, TrueAnswer, Async, Exchange, kState>;

// The arguments of the older "set_member_password": one password and no current password. It is
// declared beside the v2 form.
struct SetMemberPasswordArgs {
  std::string password;
  QV_RECORD(SetMemberPasswordArgs, password)
};
using SetMemberPassword = Command<"set_member_password", SetMemberPasswordArgs, TrueAnswer, Async, Exchange, kState>;

using MemberClaimStart =
    Command<"member_claim_start", NoArgs, Opaque<"MemberClaimStartResult">, Async, Exchange, kState>;

// The arguments of "member_qr_poll"; the token is sent as "pollToken". The answer is an opaque
// "MemberQrPollStatus".
struct MemberQrPollArgs {
  std::string poll_token;
  static constexpr std::string_view type_name = "MemberQrPollArgs";
  static constexpr auto fields() {
    return std::make_tuple(field("poll_token", &MemberQrPollArgs::poll_token).json("pollToken"));
  }
};
using MemberQrPoll = Command<"member_qr_poll", MemberQrPollArgs, Opaque<"MemberQrPollStatus">, Async, Exchange, kState>;
using MemberQrStart = Command<"member_qr_start", NoArgs, Opaque<"MemberQrStartResult">, Async, Exchange, kState>;

// ---------------------------------------------------------------------------
// Assistant chat

struct ExportAiChatTranscriptArgs {
  // The transcript text to save. The body refuses anything longer than kTranscriptLimit (2,000,000
  // bytes) with "exportTooLarge".
  std::string contents;
  // Unlike the server commands around it, "export_ai_chat_transcript" is declared with EngineLock
  // No and kAppHandle, and answers a bool.
  QV_RECORD(ExportAiChatTranscriptArgs, contents)
};
using ExportAiChatTranscript =
    Command<"export_ai_chat_transcript", ExportAiChatTranscriptArgs, bool, Async, No, kAppHandle>;

// The arguments of "send_ai_chat_message", whose own answer is NullAnswer.
struct SendAiChatMessageArgs {
  std::string request_id;
  std::string text;
  // The earlier turns go along with each message as a vector of AiChatTurn.
  std::vector<types::client_server::AiChatTurn> history;
  static constexpr std::string_view type_name = "SendAiChatMessageArgs";
  static constexpr auto fields() {
    using A = SendAiChatMessageArgs;
    // Only request_id is renamed, to "requestId"; "text" and "history" keep their names.
    return std::make_tuple(field("request_id", &A::request_id).json("requestId"), field("text", &A::text),
                           field("history", &A::history));
  }
};
using SendAiChatMessage = Command<"send_ai_chat_message", SendAiChatMessageArgs, NullAnswer, Async, Exchange, kState>;
using GetAiChatInfo = Command<"get_ai_chat_info", NoArgs, PageType<"AiChatInfoData">, Async, Exchange, kState>;

}  // namespace quorvanta::ui::commands::decls
