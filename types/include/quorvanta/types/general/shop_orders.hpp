// Shop orders: the server's record of an order placed from the web interface
// (`Order`), and the cafeteria order records and notices the server sends,
// which the client decodes with every command and only logs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quorvanta/types/record.hpp"

namespace quorvanta::types::general {

// The answer to PlaceOrder. Read only; times and amounts pass through as sent.
struct Order {
  std::optional<std::int64_t> id;
  std::optional<std::int64_t> created_at;
  std::optional<std::string> cashier_id;
  std::optional<std::string> member_id;
  std::optional<std::string> ticket_id;
  std::optional<std::string> mac;
  std::string status;
  std::int64_t total_amount = 0;  // minor units
  std::optional<std::string> note;
  std::optional<std::int64_t> delivered_at;

  QV_RECORD(Order, id, created_at, cashier_id, member_id, ticket_id, mac, status, total_amount, note, delivered_at)
};

}  // namespace quorvanta::types::general

namespace quorvanta::types::cafeteria {

enum class CafeteriaOrderStatus : std::uint32_t { Placed, Confirmed, Preparing, Ready, Served, Cancelled, Refunded };
QV_ENUM_NAMES(CafeteriaOrderStatus, Placed, Confirmed, Preparing, Ready, Served, Cancelled, Refunded)

enum class CafeteriaPaymentMethod : std::uint32_t { Cash, Online };
QV_ENUM_NAMES(CafeteriaPaymentMethod, Cash, Online)

enum class CafeteriaPaymentStatus : std::uint32_t { Pending, Paid, Failed, Refunded };
QV_ENUM_NAMES(CafeteriaPaymentStatus, Pending, Paid, Failed, Refunded)

// One chosen variant of an order line.
struct CafeteriaOrderItemVariant {
  std::string variant_id;
  std::string name;
  std::int64_t price_delta_minor = 0;  // may be negative

  QV_RECORD(CafeteriaOrderItemVariant, variant_id, name, price_delta_minor)
};

struct CafeteriaOrderItem {
  std::string product_id;
  std::string product_name;  // as named when ordered
  std::vector<CafeteriaOrderItemVariant> variants;
  std::int64_t unit_price_minor = 0;
  double qty = 0;  // fractional quantities are allowed
  float vat_rate = 0;
  std::int64_t line_total_minor = 0;
  std::optional<std::string> note;

  QV_RECORD(CafeteriaOrderItem, product_id, product_name, variants, unit_price_minor, qty, vat_rate, line_total_minor,
            note)
};

struct CafeteriaOrder {
  std::string id;
  std::string table_id;
  std::optional<std::string> table_code;
  CafeteriaOrderStatus status = CafeteriaOrderStatus::Placed;
  CafeteriaPaymentMethod payment_method = CafeteriaPaymentMethod::Cash;
  CafeteriaPaymentStatus payment_status = CafeteriaPaymentStatus::Pending;
  std::vector<CafeteriaOrderItem> items;
  std::int64_t subtotal_minor = 0;
  std::int64_t vat_total_minor = 0;
  std::int64_t total_minor = 0;
  std::string currency;  // of every "_minor" amount of the order
  std::optional<std::string> note;
  std::optional<std::string> customer_phone;
  std::int64_t created_at = 0;
  std::optional<std::int64_t> paid_at;
  std::optional<std::int64_t> ready_at;
  std::optional<std::int64_t> served_at;

  QV_RECORD(CafeteriaOrder, id, table_id, table_code, status, payment_method, payment_status, items, subtotal_minor,
            vat_total_minor, total_minor, currency, note, customer_phone, created_at, paid_at, ready_at, served_at)
};

}  // namespace quorvanta::types::cafeteria
