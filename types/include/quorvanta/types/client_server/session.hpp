// Session and login records: who is logged in at this computer, how the
// session is paid, its time and charges, and the login and logout messages.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "quorvanta/types/general/member.hpp"
#include "quorvanta/types/record.hpp"

namespace quorvanta::types::client_server {

// The state of the client computer.
enum class ClientStatus : std::uint32_t {
  Offline,
  Online,  // a session is running
  Paused,
  ChangeTo,
  ChangeFrom,
  Idle,  // no session
  Maintenance,
  Admin,  // an administrator is logged in
  PreLogin,
  Busy,
  None,
};
QV_ENUM_NAMES(ClientStatus, Offline, Online, Paused, ChangeTo, ChangeFrom, Idle, Maintenance, Admin, PreLogin, Busy,
              None)

enum class UserType : std::uint32_t { Guest, Member, Admin, Cashier, Ticket, None };
QV_ENUM_NAMES(UserType, Guest, Member, Admin, Cashier, Ticket, None)

enum class PaymentType : std::uint32_t { PrePaid, PostPaid, Member };
QV_ENUM_NAMES(PaymentType, PrePaid, PostPaid, Member)

// The session at this computer. Times are Unix seconds; money is in minor
// units; traffic counters are decimal digits.
struct SessionInfo {
  std::string mac_address;
  std::optional<std::string> session_id;
  std::optional<std::uint64_t> start_time;
  std::optional<std::uint64_t> active_from;
  std::optional<std::uint64_t> last_ping;
  std::uint32_t used_seconds = 0;
  std::uint32_t remaining_seconds = 0;  // 0 when the session has no limit
  std::uint32_t total_seconds = 0;      // 0 means no limit
  ClientStatus status = ClientStatus::Offline;
  UserType user_type = UserType::Guest;
  std::optional<general::Member> member;
  PaymentType payment_type = PaymentType::PrePaid;
  std::optional<std::string> payment_method;
  std::int64_t net_amount = 0;
  std::string currency;
  std::uint8_t fraction_digits = 0;
  std::string rx;
  std::string tx;
  std::string last_rx;
  std::string last_tx;
  std::string hostname;
  std::string ip;

  QV_RECORD(SessionInfo, mac_address, session_id, start_time, active_from, last_ping, used_seconds,
            remaining_seconds, total_seconds, status, user_type, member, payment_type, payment_method, net_amount,
            currency, fraction_digits, rx, tx, last_rx, last_tx, hostname, ip)
};

// The server's account of a session that starts.
struct LoginData {
  std::uint32_t total_seconds = 0;  // 0 means no limit
  UserType user_type = UserType::Guest;
  std::string username;
  std::optional<general::Member> member;
  std::optional<std::string> session_id;
  PaymentType payment_type = PaymentType::PrePaid;
  std::optional<std::string> payment_method;
  std::int64_t hour_price = 0;
  std::int64_t min_price = 0;
  std::int64_t rounding = 0;  // the server's tariff rounding; carried, not used
  std::uint8_t fraction_digits = 0;
  std::optional<std::uint64_t> start_time;
  std::uint32_t used_seconds = 0;
  std::string rx;
  std::string tx;
  bool relogin = false;  // resumes a session already running here
  std::int64_t net_amount = 0;
  std::int64_t computed_amount = 0;
  std::optional<std::int64_t> charged_amount_override;
  std::optional<std::string> charged_override_note;
  std::string currency;

  QV_RECORD(LoginData, total_seconds, user_type, username, member, session_id, payment_type, payment_method,
            hour_price, min_price, rounding, fraction_digits, start_time, used_seconds, rx, tx, relogin, net_amount,
            computed_amount, charged_amount_override, charged_override_note, currency)
};

// The server's account of a session that ends.
struct LogoutData {
  std::int64_t paid_amount = 0;
  std::uint32_t used_seconds = 0;
  bool just_logout = false;  // carried, not acted on
  std::string currency;
  std::int64_t net_amount = 0;
  std::optional<std::int64_t> charged_amount_override;
  std::optional<std::string> charged_override_note;
  std::optional<std::string> payment_method;

  QV_RECORD(LogoutData, paid_amount, used_seconds, just_logout, currency, net_amount, charged_amount_override,
            charged_override_note, payment_method)
};

// A login name and its password as the user entered them.
struct LoginRequestData {
  std::string username;
  std::string password;

  static constexpr std::string_view type_name = "LoginRequestData";
  static constexpr auto fields() {
    return std::make_tuple(field("username", &LoginRequestData::username),
                           field("password", &LoginRequestData::password).secret());
  }
  friend bool operator==(const LoginRequestData&, const LoginRequestData&) = default;
};

struct UserLoginData {
  std::string username;
  std::string password;

  static constexpr std::string_view type_name = "UserLoginData";
  static constexpr auto fields() {
    return std::make_tuple(field("username", &UserLoginData::username),
                           field("password", &UserLoginData::password).secret());
  }
  friend bool operator==(const UserLoginData&, const UserLoginData&) = default;
};

// The identifier read from a member's card. It logs the member in on its own,
// so it is kept out of log lines like a password.
struct CardLoginData {
  std::string uid;

  static constexpr std::string_view type_name = "CardLoginData";
  static constexpr auto fields() { return std::make_tuple(field("uid", &CardLoginData::uid).secret()); }
  friend bool operator==(const CardLoginData&, const CardLoginData&) = default;
};

// A session moving from one computer to another.
struct SwitchClientData {
  std::string from;
  std::string to;

  QV_RECORD(SwitchClientData, from, to)
};

}  // namespace quorvanta::types::client_server
