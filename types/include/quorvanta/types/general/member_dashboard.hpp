// The member's account as the server answers GetMemberDashboard: profile,
// balances, packages bought, transactions and past sessions. The client only
// decodes it and hands it to the web interface unchanged; amounts named
// "_minor" are minor currency units, "_minutes" whole minutes, timestamps Unix
// seconds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quorvanta/types/record.hpp"

namespace quorvanta::types::general {

struct ClientMemberProfile {
  std::string member_id;
  std::string username;
  std::string display_name;
  std::optional<std::string> email;
  std::optional<std::string> mobile;
  std::optional<std::string> tier;
  std::optional<std::string> avatar_url;
  bool cloud_linked = false;  // linked to the member's online account

  QV_RECORD(ClientMemberProfile, member_id, username, display_name, email, mobile, tier, avatar_url, cloud_linked)
};

struct ClientMemberSummary {
  std::string currency;  // of every "_minor" amount below
  std::int64_t wallet_paid_minor = 0;
  std::int64_t wallet_bonus_minor = 0;
  std::int64_t wallet_manual_minor = 0;
  std::int64_t wallet_total_minor = 0;
  std::int64_t time_paid_minutes = 0;
  std::int64_t time_bonus_minutes = 0;
  std::int64_t time_manual_minutes = 0;
  std::int64_t time_total_minutes = 0;
  std::int64_t balance_minor = 0;
  std::int64_t debt_minor = 0;
  std::int64_t receivable_minor = 0;
  std::int64_t total_used_minutes = 0;
  std::int64_t user_hourly_rate_minor = 0;
  std::int64_t loyalty_points = 0;
  std::optional<std::string> loyalty_tier_code;
  std::optional<std::string> active_source;

  QV_RECORD(ClientMemberSummary, currency, wallet_paid_minor, wallet_bonus_minor, wallet_manual_minor,
            wallet_total_minor, time_paid_minutes, time_bonus_minutes, time_manual_minutes, time_total_minutes,
            balance_minor, debt_minor, receivable_minor, total_used_minutes, user_hourly_rate_minor, loyalty_points,
            loyalty_tier_code, active_source)
};

// One campaign package the member bought.
struct ClientMemberPurchaseOption {
  std::string purchase_id;
  std::string package_name;
  std::int64_t purchased_at = 0;
  std::string status;

  QV_RECORD(ClientMemberPurchaseOption, purchase_id, package_name, purchased_at, status)
};

struct ClientMemberTransactionItem {
  std::string purchase_id;
  std::int64_t purchased_at = 0;
  std::optional<std::int64_t> starts_at;
  std::optional<std::int64_t> expires_at;
  std::string status;
  std::string kind;
  std::string name;
  std::int64_t payment_minor = 0;
  std::int64_t refunded_paid_minor = 0;
  std::int64_t entitlement_paid_minor = 0;
  std::int64_t entitlement_bonus_minor = 0;
  std::int64_t entitlement_paid_minutes = 0;
  std::int64_t entitlement_bonus_minutes = 0;
  std::optional<std::string> currency;  // absent: the summary's currency
  std::optional<std::string> payment_method;
  std::string device_scope;
  std::optional<std::string> note;

  QV_RECORD(ClientMemberTransactionItem, purchase_id, purchased_at, starts_at, expires_at, status, kind, name,
            payment_minor, refunded_paid_minor, entitlement_paid_minor, entitlement_bonus_minor,
            entitlement_paid_minutes, entitlement_bonus_minutes, currency, payment_method, device_scope, note)
};

// One past session of the member.
struct ClientMemberSessionUsageItem {
  std::string session_id;
  std::string source;
  std::string device_scope;
  std::optional<std::string> mac;
  std::int64_t billed_minutes = 0;
  std::int64_t started_at = 0;
  std::optional<std::int64_t> ended_at;
  std::string status;

  QV_RECORD(ClientMemberSessionUsageItem, session_id, source, device_scope, mac, billed_minutes, started_at, ended_at,
            status)
};

struct ClientMemberDashboardData {
  ClientMemberProfile profile;  // inline: its fields follow one another with no prefix
  ClientMemberSummary summary;
  std::vector<ClientMemberPurchaseOption> purchase_options;
  std::vector<ClientMemberTransactionItem> transaction_ledger;
  std::vector<ClientMemberSessionUsageItem> session_usage_history;
  std::int64_t updated_at = 0;

  QV_RECORD(ClientMemberDashboardData, profile, summary, purchase_options, transaction_ledger, session_usage_history,
            updated_at)
};

}  // namespace quorvanta::types::general
