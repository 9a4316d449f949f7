/*
 * Fixes the binary forms of the shop, order and chat messages and of products and product photos,
 * using a wrapper that labels each golden check by name. The bytes show the field layout: small
 * numbers fit in one byte, signed numbers are zigzag coded, floating fields are raw little-endian
 * IEEE values, and optionals carry a 0 or 1 tag. Tests for decoding errors, masked passwords in
 * text form, and random round trips over the listed types follow.
 */
#include <gtest/gtest.h>

#include "golden_bytes.hpp"
#include "quorvanta/types/client_server/shop_chat.hpp"
#include "quorvanta/types/codec.hpp"
#include "quorvanta/types/general/shop.hpp"
#include "quorvanta/types/text_form.hpp"
#include "record_testing.hpp"

namespace quorvanta::types::client_server {
namespace {

using general::Product;
using general::ProductPhotoRef;
using test::decode_err;
using test::decode_ok;

// Names the case in any failure of the shared golden check.
template <class T>
void expect_golden(const T& value, const Bytes& bytes, const char* name) {
  // SCOPED_TRACE attaches the name to every failure reported inside the shared check during this
  // call.
  SCOPED_TRACE(name);
  test::expect_golden(value, bytes);
}

TEST(ShopChatGolden, ByteForms) {
  // quoted_amount is signed: 5000 zigzags to 10000, written as 0xFB then 0x10 0x27. minutes 60
  // fits in one byte.
  expect_golden(GuestLoginRequestData{60, 5000}, {0x3C, 0xFB, 0x10, 0x27}, "guest request");
  // unit_price 1500 zigzags to 3000 (0xFB 0xB8 0x0B). qty 2.0 and vat 10.0 follow as eight-byte
  // doubles, low byte first.
  expect_golden(PlaceOrderItem{7, "abc", 1500, 2.0, 10.0},
                {0x07, 0x03, 0x61, 0x62, 0x63, 0xFB, 0xB8, 0x0B, 0x00, 0x00, 0x00, 0x00,
                 0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x24, 0x40},
                "order line");
  // An empty item list is just its length byte 0. The note is present, so a 1 tag comes before the
  // one-byte string.
  expect_golden(PlaceOrderRequest{{}, "n"}, {0x00, 0x01, 0x01, 0x6E}, "order");
  expect_golden(CallCashierRequest{}, {0x00}, "cashier call");
  expect_golden(PrepaidOrderDeductedData{-1, 60, "TRY"}, {0x01, 0x78, 0x03, 0x54, 0x52, 0x59}, "deducted");
  // fraction_digits 255 stays a single byte, while the option's amount 2 is zigzag coded as 4.
  expect_golden(GuestLoginOptionsData{true, "", 255, {GuestLoginOption{30, 2}}}, {0x01, 0x00, 0xFF, 0x01, 0x1E, 0x04},
                "guest options, fraction digits take any byte");
  expect_golden(MemberPasswordChangeRequest{std::nullopt, "pw", true}, {0x00, 0x02, 0x70, 0x77, 0x01}, "password");
  expect_golden(LaunchMenuAppData{"/a", std::nullopt, "s"}, {0x02, 0x2F, 0x61, 0x00, 0x01, 0x01, 0x73}, "launch");
  expect_golden(AiChatMessageData{"i", "t", {AiChatTurn{"user", "q"}}},
                {0x01, 0x69, 0x01, 0x74, 0x01, 0x04, 0x75, 0x73, 0x65, 0x72, 0x01, 0x71}, "chat message");
  // charged 5 becomes 0x0A and the empty currency 0x00. Balance -3 is a Some tag followed by 0x05.
  // Token counts 1 and 2 are zigzag coded too.
  expect_golden(AiChatReplyData{"i", "a", std::nullopt, 5, "", -3, 1, 2},
                {0x01, 0x69, 0x01, 0x61, 0x00, 0x0A, 0x00, 0x01, 0x05, 0x02, 0x04}, "chat reply");
  // No balance: the last field is the single byte 00.
  expect_golden(AiChatInfoData{true, 100, "", std::nullopt}, {0x01, 0xC8, 0x00, 0x00}, "chat info");
}

TEST(ShopGolden, ProductsAndPhotos) {
  Product product;
  product.id = 5;
  product.in_stock = 10;
  product.name = "Cola";
  product.unit = "pcs";
  product.sale_price = 250;
  product.vat = 8;
  const Bytes product_bytes{0x01, 0x05, 0x00, 0x00, 0x00, 0x00, 0x20, 0x41, 0x04, 0x43, 0x6F, 0x6C, 0x61, 0x00,
                            0x03, 0x70, 0x63, 0x73, 0x00, 0xFB, 0xF4, 0x01, 0x00, 0x00, 0x00, 0x41, 0x00};
  ASSERT_EQ(product_bytes.size(), 27U);
  expect_golden(product, product_bytes, "product");

  const ProductPhotoRef photo{5, "ab", "image/png", ""};
  const Bytes photo_bytes{0x05, 0x02, 0x61, 0x62, 0x09, 0x69, 0x6D, 0x61, 0x67, 0x65, 0x2F, 0x70, 0x6E, 0x67, 0x00};
  ASSERT_EQ(photo_bytes.size(), 15U);
  expect_golden(photo, photo_bytes, "photo");
  // An empty product list is a single length byte.
  expect_golden(std::vector<Product>{}, {0x00}, "no products");
}

TEST(ShopChatRead, RefusedInputs) {
  EXPECT_EQ(decode_err<GuestLoginOptionsData>({0x02}), DecodeError::invalid_bool(2));
  EXPECT_EQ(decode_err<CallCashierRequest>({0x02}), DecodeError::unexpected_variant("Option", 1, 2));
  // 0xC0 is a one-byte string that is not valid UTF-8.
  EXPECT_EQ(decode_err<AiChatTurn>({0x01, 0xC0}), DecodeError::invalid_utf8(0));
  // After id 7, an empty name and price 0, only two of qty's eight bytes remain, so 6 are missing.
  EXPECT_EQ(decode_err<PlaceOrderItem>({0x07, 0x00, 0x00, 0x00, 0x00}), DecodeError::unexpected_end(6));
  EXPECT_EQ(decode_err<Product>({0x03}), DecodeError::unexpected_variant("Option", 1, 3));
  // The photo stops after the id and the asset "ab", so the mime string's length byte is the one
  // missing.
  EXPECT_EQ(decode_err<ProductPhotoRef>({0x05, 0x02, 0x61}), DecodeError::unexpected_end(1));
}

TEST(ShopChatTextForm, PasswordsNeverPrint) {
  // Both password fields print as "***" while the setup flag prints as it is.
  const std::string text = to_text_form(MemberPasswordChangeRequest{"old-secret", "new-secret", false});
  EXPECT_EQ(text, R"(MemberPasswordChangeRequest { current_password: "***", new_password: "***", setup_mode: false })");
  EXPECT_EQ(to_text_form(GuestLoginRequestData{60, 5000}),
            "GuestLoginRequestData { minutes: 60, quoted_amount: 5000 }");
  EXPECT_EQ(to_text_form(AiChatInfoData{false, 1, "EUR", 7}),
            R"(AiChatInfoData { enabled: false, price_minor: 1, currency: "EUR", balance_minor: Some(7) })");
}

TEST(ShopChatProperty, RandomRoundTrips) {
  test::random_round_trips<PlaceOrderItem, PlaceOrderRequest, CallCashierRequest, PrepaidOrderDeductedData,
                           GuestLoginOptionsData, GuestLoginRequestData, MemberPasswordChangeRequest, LaunchMenuAppData,
                           AiChatMessageData, AiChatReplyData, AiChatInfoData, Product, ProductPhotoRef>(0x5409, 200);
}

}  // namespace
}  // namespace quorvanta::types::client_server
