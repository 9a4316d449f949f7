// The member account record: the member of a session, carried by the login
// answer and the session record and copied into every heartbeat.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "quorvanta/types/record.hpp"

namespace quorvanta::types::general {

// Holds one member account, as the server sends it, and declares through fields() the key and
// order of every member that the JSON readers and writers walk.
struct Member {
  std::optional<std::string> id;
  std::string username;
  std::string plain_password;  // as the server sends it; never in a log line
  std::string display_name;
  std::string email;
  std::optional<std::string> avatar_url;
  std::string mobile;
  bool active = false;
  std::string tier;
  std::string memo;
  std::optional<std::int64_t> created_at;
  std::optional<std::int64_t> updated_at;
  bool can_login = false;
  // Unsigned 32-bit, so reading a negative number or one above 4294967295 fails with "invalid
  // value".
  std::uint32_t max_connection = 0;
  std::optional<std::string> cashier_id;
  std::optional<std::int64_t> last_seen;
  std::string gender;
  // Basis points: 2500 is a 25 % discount.
  std::int64_t member_discount_bps = 0;  // 10000 is 100 %
  std::optional<std::string> manual_tier_code;

  static constexpr std::string_view type_name = "Member";
  static constexpr auto fields() {
    // Keep this order in step with the members: an array form is read by position. Read from an
    // object, the optional members may be absent, but any other missing key fails with "missing
    // field".
    return std::make_tuple(
        field("id", &Member::id), field("username", &Member::username),
        field("plain_password", &Member::plain_password).secret(), field("display_name", &Member::display_name),
        field("email", &Member::email), field("avatar_url", &Member::avatar_url), field("mobile", &Member::mobile),
        field("active", &Member::active), field("tier", &Member::tier), field("memo", &Member::memo),
        field("created_at", &Member::created_at), field("updated_at", &Member::updated_at),
        field("can_login", &Member::can_login), field("max_connection", &Member::max_connection),
        field("cashier_id", &Member::cashier_id), field("last_seen", &Member::last_seen),
        field("gender", &Member::gender), field("member_discount_bps", &Member::member_discount_bps),
        field("manual_tier_code", &Member::manual_tier_code));
  }
  // Compares every member, plain_password included.
  friend bool operator==(const Member&, const Member&) = default;
};

}  // namespace quorvanta::types::general
