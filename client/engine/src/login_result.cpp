#include "quorvanta/engine/login_result.hpp"

#include <algorithm>
#include <charconv>

namespace quorvanta::engine {
namespace {

bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The text after "<prefix>:", when the message starts that way.
std::optional<std::string_view> after_prefix(std::string_view message, std::string_view prefix) {
  if (message.size() <= prefix.size() || !message.starts_with(prefix) || message[prefix.size()] != ':') {
    return std::nullopt;
  }
  return message.substr(prefix.size() + 1);
}

}  // namespace

UserLoginResult UserLoginResult::fail_locked(std::uint64_t seconds) {
  return {false, std::string(kLoginDeviceLocked), seconds, std::nullopt, false};
}

UserLoginResult UserLoginResult::fail_seat_reserved(std::int64_t minutes) {
  return {false, std::string(kSeatReserved), std::nullopt,
          static_cast<std::uint64_t>(std::max<std::int64_t>(minutes, 0)), false};
}

std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (!all_digits(text)) return std::nullopt;
  std::uint64_t value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (result.ec != std::errc() || result.ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::int64_t> parse_signed_decimal(std::string_view text) {
  bool negative = false;
  if (text.starts_with('+') || text.starts_with('-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (!all_digits(text)) return std::nullopt;
  // from_chars reads the sign itself; give it back the minus only.
  const std::string signed_text = negative ? "-" + std::string(text) : std::string(text);
  std::int64_t value = 0;
  const auto result = std::from_chars(signed_text.data(), signed_text.data() + signed_text.size(), value);
  if (result.ec != std::errc() || result.ptr != signed_text.data() + signed_text.size()) return std::nullopt;
  return value;
}

UserLoginResult login_refusal(std::string_view message) {
  if (const auto rest = after_prefix(message, kLoginDeviceLocked)) {
    if (const auto seconds = parse_unsigned_decimal(*rest)) return UserLoginResult::fail_locked(*seconds);
  }
  if (const auto rest = after_prefix(message, kSeatReserved)) {
    if (const auto minutes = parse_signed_decimal(*rest)) return UserLoginResult::fail_seat_reserved(*minutes);
  }
  return UserLoginResult::fail(std::string(message));
}

}  // namespace quorvanta::engine
