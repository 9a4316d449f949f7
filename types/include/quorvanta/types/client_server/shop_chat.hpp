// Customer-facing services between the client and the server: shop orders and
// cashier calls, prepaid deductions, guest login offers and requests, member
// password changes, menu launches and the paid assistant chat.
//
// Money is a signed count of minor currency units beside a currency code.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quorvanta/types/record.hpp"

namespace quorvanta::types::client_server {

// One line of a shop order.
struct PlaceOrderItem {
  std::uint32_t product_id = 0;  // 0 for a product without an id
  std::string product_name;
  std::int64_t unit_price = 0;
  double qty = 0;  // fractions allowed
  double vat_rate = 0;
  QV_RECORD(PlaceOrderItem, product_id, product_name, unit_price, qty, vat_rate)
};

struct PlaceOrderRequest {
  std::vector<PlaceOrderItem> items;
  std::optional<std::string> note;
  QV_RECORD(PlaceOrderRequest, items, note)
};

struct CallCashierRequest {
  std::optional<std::string> message;
  QV_RECORD(CallCashierRequest, message)
};

// An order paid by taking time off the running prepaid session.
struct PrepaidOrderDeductedData {
  std::int64_t amount_minor = 0;
  std::int64_t seconds = 0;
  std::string currency;
  QV_RECORD(PrepaidOrderDeductedData, amount_minor, seconds, currency)
};

struct GuestLoginOption {
  std::uint32_t minutes = 0;
  std::int64_t amount = 0;
  QV_RECORD(GuestLoginOption, minutes, amount)
};

struct GuestLoginOptionsData {
  bool enabled = false;
  std::string currency;
  std::uint8_t fraction_digits = 0;  // major amount = amount / 10^fraction_digits
  std::vector<GuestLoginOption> options;
  QV_RECORD(GuestLoginOptionsData, enabled, currency, fraction_digits, options)
};

struct GuestLoginRequestData {
  std::uint32_t minutes = 0;
  std::int64_t quoted_amount = 0;
  QV_RECORD(GuestLoginRequestData, minutes, quoted_amount)
};

// Both passwords are secrets: log lines show "***".
struct MemberPasswordChangeRequest {
  std::optional<std::string> current_password;  // absent when a first password is set
  std::string new_password;
  bool setup_mode = false;

  static constexpr std::string_view type_name = "MemberPasswordChangeRequest";
  static constexpr auto fields() {
    using R = MemberPasswordChangeRequest;
    return std::make_tuple(field("current_password", &R::current_password).secret(),
                           field("new_password", &R::new_password).secret(), field("setup_mode", &R::setup_mode));
  }
  friend bool operator==(const MemberPasswordChangeRequest&, const MemberPasswordChangeRequest&) = default;
};

// The server's order to start a menu application: the program first, then the
// URI, then the store page.
struct LaunchMenuAppData {
  std::string exe_path;
  std::optional<std::string> launch_uri;
  std::optional<std::string> store_url;
  QV_RECORD(LaunchMenuAppData, exe_path, launch_uri, store_url)
};

struct AiChatTurn {
  std::string role;  // "user" or "assistant"
  std::string content;
  QV_RECORD(AiChatTurn, role, content)
};

struct AiChatMessageData {
  std::string request_id;  // chosen by the web interface, echoed in the reply
  std::string text;
  std::vector<AiChatTurn> history;  // oldest first
  QV_RECORD(AiChatMessageData, request_id, text, history)
};

struct AiChatReplyData {
  std::string request_id;
  std::string text;
  std::optional<std::string> error;
  std::int64_t charged_minor = 0;
  std::string currency;
  std::optional<std::int64_t> balance_minor;
  std::int64_t tokens_in = 0;
  std::int64_t tokens_out = 0;
  QV_RECORD(AiChatReplyData, request_id, text, error, charged_minor, currency, balance_minor, tokens_in, tokens_out)
};

struct AiChatInfoData {
  bool enabled = false;
  std::int64_t price_minor = 0;
  std::string currency;
  std::optional<std::int64_t> balance_minor;
  QV_RECORD(AiChatInfoData, enabled, price_minor, currency, balance_minor)
};

}  // namespace quorvanta::types::client_server
