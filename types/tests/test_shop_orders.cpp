/*
 * Pins the binary, JSON and text forms of the general shop order and of the cafeteria order with
 * its items and variants. Fixed byte arrays are compared with values through the shared golden
 * check. Malformed or truncated input is compared with the decode errors it must produce. Random
 * round trips cover values the fixed cases do not.
 */
#include <gtest/gtest.h>

#include "golden_bytes.hpp"
#include "quorvanta/types/general/shop_orders.hpp"
#include "quorvanta/types/json/value.hpp"
#include "quorvanta/types/text_form.hpp"

namespace quorvanta::types {
namespace {

using cafeteria::CafeteriaOrder;
using cafeteria::CafeteriaOrderItem;
using cafeteria::CafeteriaOrderItemVariant;
using cafeteria::CafeteriaOrderStatus;
using cafeteria::CafeteriaPaymentMethod;
using cafeteria::CafeteriaPaymentStatus;
using general::Order;
using test::decode_err;
using test::decode_ok;
using test::expect_golden;
using test::variant_error;

// Each of the order's ten fields takes a single zero byte here: an absent option, an empty status
// string and a zero amount. So ten zero bytes are the smallest complete order, and they equal a
// default-built one.
TEST(ShopOrder, TenZeroBytesAreAnEmptyOrder) {
  const Order order = decode_ok<Order>(Bytes(10, 0x00));
  EXPECT_TRUE(order == Order{});
  EXPECT_FALSE(order.id.has_value());
  EXPECT_EQ(order.status, "");
  EXPECT_EQ(order.total_amount, 0);
}

TEST(ShopOrder, GoldenBytesAndTrailingBytesIgnored) {
  Order order;
  order.id = 7;
  order.created_at = -1;
  order.cashier_id = "c";
  order.mac = "m";
  order.status = "new";
  order.total_amount = 1500;
  // Signed integers appear zigzagged: 7 becomes 0E, -1 becomes 01, and 1500 becomes 3000 (0x0BB8),
  // which is too big for one byte, so FB announces two little-endian bytes. Strings carry a length
  // byte, as in 03 "new". The pairs of 00 are optional fields left absent.
  const Bytes bytes = {0x01, 0x0E, 0x01, 0x01, 0x01, 0x01, 0x63, 0x00, 0x00, 0x01, 0x01,
                       0x6D, 0x03, 0x6E, 0x65, 0x77, 0xFB, 0xB8, 0x0B, 0x00, 0x00};
  expect_golden(order, bytes);

  // Decoding stops at the end of the record and reports how far it read, so the two extra bytes
  // are neither read nor an error; consumed stays at the 21 golden bytes.
  Bytes with_trailing = bytes;
  with_trailing.insert(with_trailing.end(), {0xFF, 0xFE});
  auto decoded = decode_from_bytes<Order>(with_trailing);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_TRUE(decoded->value == order);
  EXPECT_EQ(decoded->consumed, bytes.size());
}

// An option's presence byte may only be 0 or 1, so 2 is refused with the highest allowed index 1
// and the value found. Nine zero bytes leave the tenth field without input and fail as an
// unexpected end.
TEST(ShopOrder, BadPresenceByteFails) {
  Bytes bytes(10, 0x00);
  bytes[0] = 0x02;
  EXPECT_EQ(decode_err<Order>(bytes), variant_error("Option", 1, 2));
  EXPECT_EQ(decode_err<Order>(Bytes(9, 0x00)), DecodeError::unexpected_end(1));
}

// Builds a cafeteria order whose enumerations all sit at nonzero indices and whose item mixes a
// negative variant price, a fractional double quantity and a float VAT rate. One value therefore
// exercises every field shape of the golden bytes below.
CafeteriaOrder sample_cafeteria_order() {
  CafeteriaOrderItem item{"p", "Tea", {CafeteriaOrderItemVariant{"v", "Big", -50}}, 20, 0.5, 0.2F, 10, std::nullopt};
  CafeteriaOrder order;
  order.id = "o";
  order.table_id = "t";
  order.status = CafeteriaOrderStatus::Refunded;
  order.payment_method = CafeteriaPaymentMethod::Online;
  order.payment_status = CafeteriaPaymentStatus::Refunded;
  order.items = {item};
  order.subtotal_minor = 10;
  order.vat_total_minor = 2;
  order.total_minor = 12;
  order.currency = "TRY";
  order.created_at = 5;
  order.paid_at = 6;
  return order;
}

// Ids and names are plain length-prefixed strings with no presence byte. Integers are zigzagged:
// 20 becomes 28, -50 becomes 63, 10 becomes 14 and 12 becomes 18. The quantity is a little-endian
// double and the VAT rate a little-endian float.
const Bytes kCafeteriaOrderBytes = {0x01, 0x6F, 0x01, 0x74, 0x00,                    // id "o", table "t", no code
                                    0x06, 0x01, 0x03,                                // Refunded, Online, Refunded
                                    0x01,                                            // one line:
                                    0x01, 0x70, 0x03, 0x54, 0x65, 0x61,              // "p", "Tea"
                                    0x01, 0x01, 0x76, 0x03, 0x42, 0x69, 0x67, 0x63,  // variant "v" "Big" -50
                                    0x28,                                            // unit price 20
                                    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xE0, 0x3F,  // qty 0.5
                                    0xCD, 0xCC, 0x4C, 0x3E,                          // VAT 0.2
                                    0x14, 0x00,                                      // line total 10, no note
                                    0x14, 0x04, 0x18, 0x03, 0x54, 0x52, 0x59, 0x00,
                                    0x00,                           // 10, 2, 12, "TRY", no note or phone
                                    0x0A, 0x01, 0x0C, 0x00, 0x00};  // created 5, paid 6, not ready, not served

// The id "o" and the table "t" take two bytes each and the absent code one byte, so the status
// byte is at index 5.
constexpr std::size_t kStatusOffset = 5;

TEST(CafeteriaOrder, GoldenBytes) {
  expect_golden(sample_cafeteria_order(), kCafeteriaOrderBytes);
  // Every proper prefix of the record must fail, so no trailing field can be dropped and still
  // decode.
  test::expect_every_prefix_fails<CafeteriaOrder>(kCafeteriaOrderBytes);
  // Empty strings encode as a lone zero length byte, and -50 as 63 after zigzag (2·50−1 = 99).
  expect_golden(CafeteriaOrderItemVariant{"", "", -50}, Bytes{0x00, 0x00, 0x63});
}

// Each error names the enumeration, its highest valid index and the byte found, so the three
// enumerations have 7, 2 and 4 values.
TEST(CafeteriaOrder, EnumerationRanges) {
  struct Case {
    DecodeError got;
    DecodeError want;
  };
  const Case cases[] = {
      {decode_err<CafeteriaOrderStatus>({7}), variant_error("CafeteriaOrderStatus", 6, 7)},
      {decode_err<CafeteriaPaymentMethod>({2}), variant_error("CafeteriaPaymentMethod", 1, 2)},
      {decode_err<CafeteriaPaymentStatus>({4}), variant_error("CafeteriaPaymentStatus", 3, 4)},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.want.describe();
  // Two separate enumerations, each with its own index for Refunded.
  EXPECT_EQ(decode_ok<CafeteriaOrderStatus>({6}), CafeteriaOrderStatus::Refunded);
  EXPECT_EQ(decode_ok<CafeteriaPaymentStatus>({3}), CafeteriaPaymentStatus::Refunded);

  // Corrupting the status inside a whole order gives the same error as decoding the enumeration
  // alone, so the order does not wrap or rename it; the assertion guards that the offset really
  // points at the status.
  Bytes bad_status = kCafeteriaOrderBytes;
  ASSERT_EQ(bad_status[kStatusOffset], 0x06);
  bad_status[kStatusOffset] = 0x07;
  EXPECT_EQ(decode_err<CafeteriaOrder>(bad_status), variant_error("CafeteriaOrderStatus", 6, 7));
}

// Floats print in their shortest form, so the float 0.2 reads as 0.2, and an absent note prints as
// None.
TEST(CafeteriaOrder, TextForm) {
  EXPECT_EQ(to_text_form(sample_cafeteria_order().items[0]),
            R"(CafeteriaOrderItem { product_id: "p", product_name: "Tea", variants: [CafeteriaOrderItemVariant )"
            R"({ variant_id: "v", name: "Big", price_delta_minor: -50 }], unit_price_minor: 20, qty: 0.5, )"
            R"(vat_rate: 0.2, line_total_minor: 10, note: None })");
  EXPECT_EQ(to_text_form(CafeteriaPaymentMethod::Online), "Online");
}

TEST(CafeteriaOrder, RandomValuesRoundTrip) {
  // A fixed seed makes any failing random value repeat on every run.
  test::random_round_trips<general::Order, CafeteriaOrder, CafeteriaOrderItem>(13, 200);
}

// The order is a command result: written through a value tree, keys ascending.
TEST(ShopOrder, JsonKeysInAscendingOrder) {
  // All ten keys appear even when empty, absent ones as null, in alphabetical order rather than
  // the byte order of the fields. Negative amounts and large times are written as plain integers.
  EXPECT_EQ(to_json_text(to_json_value(decode_ok<Order>(Bytes(10, 0x00)))),
            R"({"cashier_id":null,"created_at":null,"delivered_at":null,"id":null,"mac":null,"member_id":null,)"
            R"("note":null,"status":"","ticket_id":null,"total_amount":0})");
  Order order;
  order.id = 7;
  order.created_at = -1;
  order.cashier_id = "c";
  order.status = "new";
  order.total_amount = -1500;
  order.delivered_at = 1700000000;
  EXPECT_EQ(to_json_text(to_json_value(order)),
            R"({"cashier_id":"c","created_at":-1,"delivered_at":1700000000,"id":7,"mac":null,"member_id":null,)"
            R"("note":null,"status":"new","ticket_id":null,"total_amount":-1500})");
}

}  // namespace
}  // namespace quorvanta::types
