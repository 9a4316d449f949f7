// The status, the lock state and the customer session: who is logged in, how
// the session is paid, its allotted time and time segments, and the network
// bytes counted for it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "quorvanta/engine/session_time.hpp"
#include "quorvanta/types/client_server/session.hpp"

namespace quorvanta::engine {

struct SessionState {
  types::client_server::ClientStatus status = types::client_server::ClientStatus::Idle;
  bool locked = true;
  std::optional<types::general::Member> member;
  std::optional<std::string> session_id;
  std::string username;
  types::client_server::UserType user_type = types::client_server::UserType::None;
  types::client_server::PaymentType payment_type = types::client_server::PaymentType::PostPaid;
  std::optional<std::string> payment_method;
  std::uint32_t total_seconds = 0;
  bool time_limited = false;
  SessionSegments session_segments;
  std::uint64_t session_rx_bytes = 0;
  std::uint64_t session_tx_bytes = 0;
  // The last byte totals read per interface (received, sent).
  std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> iface_counters;
};

}  // namespace quorvanta::engine
