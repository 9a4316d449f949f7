#include <gtest/gtest.h>

#include "golden_bytes.hpp"
#include "quorvanta/types/general/member_dashboard.hpp"
#include "quorvanta/types/json/value.hpp"
#include "quorvanta/types/text_form.hpp"

namespace quorvanta::types::general {
namespace {

using test::decode_err;
using test::decode_ok;
using test::expect_golden;

// A dashboard with one transaction, typed field by field.
ClientMemberDashboardData sample_dashboard() {
  ClientMemberDashboardData d;
  d.profile = {"m1", "ali", "", std::nullopt, "5", std::nullopt, std::nullopt, true};
  d.summary.currency = "TRY";
  d.summary.wallet_paid_minor = 100;
  d.summary.wallet_total_minor = 100;
  d.summary.balance_minor = -1;
  d.summary.debt_minor = -250;
  d.summary.active_source = "paid";
  ClientMemberTransactionItem t;
  t.purchase_id = "p";
  t.purchased_at = 1;
  t.expires_at = 2;
  t.status = "ok";
  d.transaction_ledger = {t};
  d.updated_at = 1700000000;
  return d;
}

const Bytes kSampleBytes = {
    // profile: "m1", "ali", "", email none, mobile Some("5"), tier none, avatar none, cloud_linked
    0x02, 0x6D, 0x31, 0x03, 0x61, 0x6C, 0x69, 0x00, 0x00, 0x01, 0x01, 0x35, 0x00, 0x00, 0x01,
    // summary: "TRY", wallet 100 0 0 100, time 0 0 0 0, balance -1, debt -250, receivable 0,
    // used 0, rate 0, points 0, tier code none, active source Some("paid")
    0x03, 0x54, 0x52, 0x59, 0xC8, 0x00, 0x00, 0xC8, 0x00, 0x00, 0x00, 0x00, 0x01, 0xFB, 0xF3, 0x01, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x01, 0x04, 0x70, 0x61, 0x69, 0x64,
    // purchase_options: none
    0x00,
    // transaction_ledger: one item
    //   "p", purchased 1, no start, expires 2, "ok", kind "", name "", six zero amounts,
    //   no currency, no payment method, scope "", no note
    0x01, 0x01, 0x70, 0x02, 0x00, 0x01, 0x04, 0x02, 0x6F, 0x6B, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00,
    // session_usage_history: none
    0x00,
    // updated_at 1700000000
    0xFC, 0x00, 0xE2, 0xA7, 0xCA};

TEST(MemberDashboard, GoldenBytes) {
  expect_golden(sample_dashboard(), kSampleBytes);
  const auto d = decode_ok<ClientMemberDashboardData>(kSampleBytes);
  EXPECT_EQ(d.summary.debt_minor, -250);
  EXPECT_EQ(d.summary.balance_minor, -1);
  ASSERT_EQ(d.transaction_ledger.size(), 1U);
  EXPECT_FALSE(d.transaction_ledger[0].currency.has_value());
  EXPECT_EQ(d.transaction_ledger[0].expires_at, std::optional<std::int64_t>{2});
}

TEST(MemberDashboard, EmptyListsAreOneByteEach) {
  ClientMemberDashboardData d;
  const Bytes bytes = encode_to_bytes(d);
  // profile 3 texts + 4 options + bool, summary text + 14 integers + 2 options,
  // three lists, updated_at: every one of them a single zero byte.
  EXPECT_EQ(bytes, Bytes(8 + 17 + 3 + 1, 0x00));
  EXPECT_TRUE(decode_ok<ClientMemberDashboardData>(bytes) == d);
}

TEST(MemberDashboard, FailuresAbandonTheWholeDashboard) {
  test::expect_every_prefix_fails<ClientMemberDashboardData>(kSampleBytes);

  Bytes bad_option = kSampleBytes;
  bad_option[8] = 0x02;  // the email's option tag
  EXPECT_EQ(decode_err<ClientMemberDashboardData>(bad_option).kind, DecodeError::Kind::UnexpectedVariant);

  Bytes bad_bool = kSampleBytes;
  bad_bool[14] = 0x02;  // cloud_linked
  EXPECT_EQ(decode_err<ClientMemberDashboardData>(bad_bool), DecodeError::invalid_bool(2));

  Bytes huge_list = kSampleBytes;
  huge_list[42] = 0xFC;  // purchase_options announces billions of elements
  huge_list.insert(huge_list.begin() + 43, {0xFF, 0xFF, 0xFF, 0xFF});
  EXPECT_EQ(decode_err<ClientMemberDashboardData>(huge_list).kind, DecodeError::Kind::UnexpectedEnd);
}

TEST(MemberDashboard, TextFormListsFieldsInOrder) {
  ClientMemberPurchaseOption option{"p1", "Gold", -5, "active"};
  EXPECT_EQ(to_text_form(option),
            R"(ClientMemberPurchaseOption { purchase_id: "p1", package_name: "Gold", purchased_at: -5, )"
            R"(status: "active" })");
  ClientMemberSessionUsageItem usage{"s", "pc", "local", std::nullopt, 3, 4, 5, "closed"};
  EXPECT_EQ(to_text_form(usage),
            R"(ClientMemberSessionUsageItem { session_id: "s", source: "pc", device_scope: "local", mac: None, )"
            R"(billed_minutes: 3, started_at: 4, ended_at: Some(5), status: "closed" })");
}

TEST(MemberDashboard, RandomValuesRoundTrip) {
  test::random_round_trips<ClientMemberDashboardData, ClientMemberProfile, ClientMemberSummary>(11, 200);
}

// The dashboard is a command result: built as a value tree, so every object's
// keys come out in ascending byte order.
TEST(MemberDashboard, JsonKeysInAscendingOrder) {
  EXPECT_EQ(to_json_text(to_json_value(ClientMemberDashboardData{})),
            R"({"profile":{"avatar_url":null,"cloud_linked":false,"display_name":"","email":null,"member_id":"",)"
            R"("mobile":null,"tier":null,"username":""},"purchase_options":[],"session_usage_history":[],)"
            R"("summary":{"active_source":null,"balance_minor":0,"currency":"","debt_minor":0,"loyalty_points":0,)"
            R"("loyalty_tier_code":null,"receivable_minor":0,"time_bonus_minutes":0,"time_manual_minutes":0,)"
            R"("time_paid_minutes":0,"time_total_minutes":0,"total_used_minutes":0,"user_hourly_rate_minor":0,)"
            R"("wallet_bonus_minor":0,"wallet_manual_minor":0,"wallet_paid_minor":0,"wallet_total_minor":0},)"
            R"("transaction_ledger":[],"updated_at":0})");

  const JsonValue tree = to_json_value(sample_dashboard());
  EXPECT_EQ(tree["summary"]["debt_minor"], -250);
  EXPECT_EQ(tree["summary"]["balance_minor"], -1);
  EXPECT_EQ(to_json_text(tree["transaction_ledger"][0]),
            R"({"currency":null,"device_scope":"","entitlement_bonus_minor":0,"entitlement_bonus_minutes":0,)"
            R"("entitlement_paid_minor":0,"entitlement_paid_minutes":0,"expires_at":2,"kind":"","name":"",)"
            R"("note":null,"payment_method":null,"payment_minor":0,"purchase_id":"p","purchased_at":1,)"
            R"("refunded_paid_minor":0,"starts_at":null,"status":"ok"})");
  EXPECT_EQ(to_json_text(tree["profile"]["mobile"]), R"("5")");
}

}  // namespace
}  // namespace quorvanta::types::general
