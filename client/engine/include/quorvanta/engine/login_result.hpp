// The outcome of one login attempt, and the reading of the server's refusal
// messages into reasons the web interface translates.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvanta::engine {

inline constexpr std::string_view kServerNotConnected = "serverNotConnected";
inline constexpr std::string_view kLoginDeviceLocked = "loginDeviceLocked";
inline constexpr std::string_view kSeatReserved = "seatReserved";
inline constexpr std::string_view kInvalidLoginPayload = "invalidLoginPayload";

struct UserLoginResult {
  bool ok = false;
  std::optional<std::string> reason_key;
  std::optional<std::uint64_t> retry_after_seconds;  // only with "loginDeviceLocked"
  std::optional<std::uint64_t> reserved_in_minutes;  // only with "seatReserved"
  bool is_admin = false;

  static UserLoginResult success(bool is_admin) { return {true, std::nullopt, std::nullopt, std::nullopt, is_admin}; }
  static UserLoginResult fail(std::string reason) {
    return {false, std::move(reason), std::nullopt, std::nullopt, false};
  }
  static UserLoginResult fail_locked(std::uint64_t seconds);
  // A negative count is 0.
  static UserLoginResult fail_seat_reserved(std::int64_t minutes);

  friend bool operator==(const UserLoginResult&, const UserLoginResult&) = default;
};

// The reason of a server refusal: "loginDeviceLocked:<u64>" (one optional
// "+"), "seatReserved:<i64>" (one optional sign), else the whole message.
UserLoginResult login_refusal(std::string_view message);

// Digits with one optional leading "+", within the type's range.
std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text);
// Digits with one optional leading "+" or "-", within the type's range.
std::optional<std::int64_t> parse_signed_decimal(std::string_view text);

}  // namespace quorvanta::engine
