/*
 * Checks the JSON text produced for runtime events, comparing whole strings so that key order is
 * fixed with "type" first. An absent session is written as null, while an absent display mode
 * drops its key entirely. A session is always serialized through a copy with the member's password
 * blanked, and `session_for_web` leaves the caller's record as it was. A short payload for a
 * session ending is also checked.
 */
#include <gtest/gtest.h>

#include "quorvanta/engine/runtime_event.hpp"

namespace quorvanta::engine {
namespace {

using types::client_server::SessionInfo;

// Fills every session field, including a member with a plain password, so the test can search the
// serialized text for both the kept values and the removed secret.
SessionInfo member_session() {
  SessionInfo s;
  s.mac_address = "aa:bb:cc:dd:ee:0f";
  s.session_id = "s-1";
  s.start_time = 1000;
  s.active_from = 1600;
  s.last_ping = 1700;
  s.used_seconds = 600;
  s.remaining_seconds = 300;
  s.total_seconds = 900;
  s.status = types::client_server::ClientStatus::Online;
  s.user_type = types::client_server::UserType::Member;
  types::general::Member m;
  m.id = "m-9";
  m.username = "ada";
  m.plain_password = "hunter2";
  s.member = m;
  s.payment_type = types::client_server::PaymentType::PostPaid;
  // The chained assignment sets all four traffic strings to "0".
  s.rx = s.tx = s.last_rx = s.last_tx = "0";
  s.hostname = "seat-07";
  return s;
}

TEST(RuntimeEvent, SimpleVariantsAndTick) {
  // Variants without fields serialize to nothing but their type key.
  EXPECT_EQ(runtime_event_json(Connecting{}), R"({"type":"connecting"})");
  EXPECT_EQ(runtime_event_json(ConnectionFailed{}), R"({"type":"connection_failed"})");
  // TimerTick's three fields map in order to elapsed_seconds, clock_hms and clock_unix_ms.
  EXPECT_EQ(runtime_event_json(TimerTick{125, "09:05:01", 1700000000123}),
            R"({"type":"timer_tick","elapsed_seconds":125,"clock_hms":"09:05:01","clock_unix_ms":1700000000123})");
}

TEST(RuntimeEvent, ServerSyncKeysInOrder) {
  // The first case has no display mode, so its key is missing, while the nullopt session still
  // appears as null. In the second case display_mode sits between session and has_server_admin.
  EXPECT_EQ(runtime_event_json(ServerSync{true, std::nullopt, std::nullopt, false, ""}),
            R"({"type":"server_sync","kiosk_mode":true,"session":null,"has_server_admin":false,"display_name":""})");
  EXPECT_EQ(runtime_event_json(ServerSync{false, std::nullopt, std::string("Desktop"), true, "seat-07"}),
            R"({"type":"server_sync","kiosk_mode":false,"session":null,"display_mode":"Desktop",)"
            R"("has_server_admin":true,"display_name":"seat-07"})");
}

TEST(RuntimeEvent, SessionGoesOutWithoutTheMembersPassword) {
  // The output is too long to compare whole, so the checks below look for fragments in it.
  const std::string json = runtime_event_json(ServerSync{false, member_session(), std::string("Game"), false, ""});
  EXPECT_EQ(json.find("hunter2"), std::string::npos) << json;
  // The password is blanked, not removed: the key stays in the member object with an empty value.
  EXPECT_NE(json.find(R"("plain_password":"")"), std::string::npos) << json;  // the key stays
  EXPECT_NE(json.find(R"("session":{"mac_address":"aa:bb:cc:dd:ee:0f","session_id":"s-1","start_time":1000,)"),
            std::string::npos)
      << json;
  EXPECT_NE(json.find(R"("status":"Online","user_type":"Member","member":{"id":"m-9","username":"ada",)"),
            std::string::npos)
      << json;
  EXPECT_NE(json.find(R"("display_mode":"Game")"), std::string::npos);
  // The caller's record is not touched.
  const SessionInfo original = member_session();
  // `session_for_web` returns a changed copy, while the record passed in still holds "hunter2".
  EXPECT_EQ(session_for_web(original).member->plain_password, "");
  EXPECT_EQ(original.member->plain_password, "hunter2");
}

TEST(RuntimeEvent, SessionEndingPayload) {
  // Only the boolean is carried, under the key session_still_active.
  EXPECT_EQ(session_ending_json(false), R"({"session_still_active":false})");
  EXPECT_EQ(session_ending_json(true), R"({"session_still_active":true})");
}

}  // namespace
}  // namespace quorvanta::engine
