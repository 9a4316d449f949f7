/*
 * Tests the JSON forms of shop, order and chat records along two paths. Written straight from a
 * record, keys follow field order; written through a JsonValue tree, keys come out sorted by
 * bytes. Reading also goes through the tree: tree_ok and tree_error parse text into a JsonValue
 * before converting it. The reader accepts records as objects or positional arrays and reports
 * fixed messages for wrong lengths, types, ranges and missing fields. The tests also fix how
 * floats, NaN and absent optionals print.
 */
#include <gtest/gtest.h>

#include <limits>

#include "quorvanta/types/client_server/shop_chat.hpp"
#include "quorvanta/types/general/shop.hpp"
#include "quorvanta/types/general/shop_orders.hpp"
#include "quorvanta/types/json/read.hpp"
#include "quorvanta/types/json/value.hpp"
#include "quorvanta/types/json/write.hpp"

namespace quorvanta::types::client_server {
namespace {

using general::Product;
using general::ProductPhotoRef;

// A command result: built as a value tree, written from the tree.
template <class T>
std::string as_command_result(const T& value) {
  // Converting to a JsonValue first is what sorts the keys. The expectations using this helper
  // rely on that byte order rather than on field order.
  return to_json_text(to_json_value(value));
}

template <class T>
std::string tree_error(std::string_view text) {
  // The text is parsed into a tree first, so a repeated key never reaches the converter. A success
  // returns "(read)", which makes the caller's comparison fail.
  auto result = from_json_value<T>(JsonValue::parse(text));
  EXPECT_FALSE(result.has_value()) << text;
  return result ? std::string("(read)") : result.error().message;
}

template <class T>
T tree_ok(std::string_view text) {
  auto result = from_json_value<T>(JsonValue::parse(text));
  EXPECT_TRUE(result.has_value()) << text << ": " << (result ? "" : result.error().message);
  // On failure the expectation above records it, and a default T is returned so the caller's
  // comparison can still run.
  return result ? *result : T{};
}

TEST(ShopChatJson, EventsWrittenDirectly) {
  // Written directly, keys keep field order.
  EXPECT_EQ(to_json_text(PrepaidOrderDeductedData{-1, 60, "TRY"}),
            R"({"amount_minor":-1,"seconds":60,"currency":"TRY"})");
  // An absent error is written as null; the key stays.
  EXPECT_EQ(to_json_text(AiChatReplyData{"r1", "Hi \"you\"", std::nullopt, 5, "EUR", std::nullopt, 10, 20}),
            R"({"request_id":"r1","text":"Hi \"you\"","error":null,"charged_minor":5,"currency":"EUR",)"
            R"("balance_minor":null,"tokens_in":10,"tokens_out":20})");
  EXPECT_EQ(to_json_text(AiChatInfoData{true, 100, "EUR", std::nullopt}),
            R"({"enabled":true,"price_minor":100,"currency":"EUR","balance_minor":null})");
  EXPECT_EQ(to_json_text(LaunchMenuAppData{"/Applications/X.app", std::nullopt, "https://s/x"}),
            R"({"exe_path":"/Applications/X.app","launch_uri":null,"store_url":"https://s/x"})");
}

TEST(ShopChatJson, CommandResultsInByteOrder) {
  EXPECT_EQ(as_command_result(AiChatInfoData{true, 100, "EUR", -4}),
            R"({"balance_minor":-4,"currency":"EUR","enabled":true,"price_minor":100})");
  // Sorting also applies inside nested objects, so amount comes before minutes.
  EXPECT_EQ(as_command_result(GuestLoginOptionsData{true, "TRY", 2, {GuestLoginOption{60, 5000}}}),
            R"({"currency":"TRY","enabled":true,"fraction_digits":2,"options":[{"amount":5000,"minutes":60}]})");
}

TEST(ShopChatJson, OrderLinesFromCommandArguments) {
  const PlaceOrderItem line{7, "Cola", 1500, 1.0, 10.0};
  using Lines = std::vector<PlaceOrderItem>;
  // An unknown key is ignored; an integer quantity reads as 1.0.
  EXPECT_EQ(tree_ok<Lines>(R"([{"product_id":7,"product_name":"Cola","unit_price":1500,"qty":1,"vat_rate":10,)"
                           R"("extra":[1,2]}])"),
            Lines{line});
  // The positional order is product_id, product_name, unit_price, qty, vat_rate. The integer 10
  // reads into the double vat_rate.
  EXPECT_EQ(tree_ok<Lines>(R"([[7,"Cola",1500,1.0,10]])"), Lines{line});
  EXPECT_EQ(tree_ok<Lines>(R"([])"), Lines{});

  struct Case {
    const char* json;
    std::string message;
  };
  // The array form needs exactly five elements. product_id must fit in a u32 (0 to 4294967295),
  // the i64 price refuses a fraction, and the f64 quantity refuses a string. A top-level object is
  // not accepted as a list.
  const Case cases[] = {
      {R"([[7,"Cola",1500]])", "invalid length 3, expected struct PlaceOrderItem with 5 elements"},
      {R"([[7,"Cola",1500,1,10,0]])", "invalid length 6, expected fewer elements in array"},
      {R"([{"product_id":-1,"product_name":"a","unit_price":1,"qty":1,"vat_rate":0}])",
       "invalid value: integer `-1`, expected u32"},
      {R"([{"product_id":4294967296,"product_name":"a","unit_price":1,"qty":1,"vat_rate":0}])",
       "invalid value: integer `4294967296`, expected u32"},
      {R"([{"product_id":1,"product_name":"a","unit_price":1.5,"qty":1,"vat_rate":0}])",
       "invalid type: floating point `1.5`, expected i64"},
      {R"([{"product_id":1,"product_name":"a","unit_price":1,"qty":"1","vat_rate":0}])",
       "invalid type: string \"1\", expected f64"},
      {R"([{"product_id":1,"product_name":"a","unit_price":1,"qty":1}])", "missing field `vat_rate`"},
      {R"([true])", "invalid type: boolean `true`, expected struct PlaceOrderItem"},
      {R"({"items":[]})", "invalid type: map, expected a sequence"},
  };
  for (const auto& c : cases) EXPECT_EQ(tree_error<Lines>(c.json), c.message) << c.json;
  // A value tree holds each key once; a text can repeat one, which fails.
  auto repeated = from_json_text<Lines>(R"([{"product_id":1,"product_id":2}])");
  ASSERT_FALSE(repeated.has_value());
  EXPECT_EQ(repeated.error().message, "duplicate field `product_id`");
  // The first bad line fails the whole list.
  EXPECT_EQ(tree_error<Lines>(R"([[7,"Cola",1500,1,10],[1]])"),
            "invalid length 1, expected struct PlaceOrderItem with 5 elements");
}

TEST(ShopChatJson, ChatHistoryFromCommandArguments) {
  using Turns = std::vector<AiChatTurn>;
  // Objects and arrays can be mixed in one list, and the unknown "at" key is ignored.
  EXPECT_EQ(tree_ok<Turns>(R"([["user","hi"],{"role":"assistant","content":"hello","at":1}])"),
            (Turns{AiChatTurn{"user", "hi"}, AiChatTurn{"assistant", "hello"}}));
  EXPECT_EQ(tree_error<Turns>(R"([{"role":"user"}])"), "missing field `content`");
  EXPECT_EQ(tree_error<Turns>(R"([["user"]])"), "invalid length 1, expected struct AiChatTurn with 2 elements");
  EXPECT_EQ(tree_error<Turns>(R"([["user","a","b"]])"), "invalid length 3, expected fewer elements in array");
  EXPECT_EQ(tree_error<Turns>(R"([{"role":5,"content":""}])"), "invalid type: integer `5`, expected a string");
  EXPECT_EQ(tree_error<Turns>(R"(["user"])"), "invalid type: string \"user\", expected struct AiChatTurn");
}

TEST(ShopJson, ProductsAndPhotosAsCommandResults) {
  Product product;
  product.id = 5;
  product.in_stock = 10;
  product.name = "Cola";
  product.unit = "pcs";
  product.sale_price = 250;
  product.vat = 0.18F;
  // vat 0.18F is widened to double before printing, which gives 0.18000000715255737. in_stock 10
  // prints with a decimal point as 10.0, and absent optionals appear as null.
  EXPECT_EQ(as_command_result(std::vector<Product>{product}),
            R"([{"barcode":null,"category":null,"created_at":null,"description":"","id":5,"in_stock":10.0,)"
            R"("name":"Cola","sale_price":250,"unit":"pcs","updated_at":null,"vat":0.18000000715255737}])");
  product.id.reset();
  product.vat = 8.5F;
  // A NaN stock has no JSON number form and is written as null. 8.5 is exact in float, so it
  // prints unchanged.
  product.in_stock = std::numeric_limits<float>::quiet_NaN();
  const std::string text = as_command_result(product);
  EXPECT_NE(text.find(R"("id":null,)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("vat":8.5})"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("in_stock":null,)"), std::string::npos) << text;
  EXPECT_EQ(as_command_result(std::vector<Product>{}), "[]");

  EXPECT_EQ(as_command_result(std::vector<ProductPhotoRef>{ProductPhotoRef{5, "ab", "image/png", "c"}}),
            R"([{"asset_id":"ab","checksum":"c","mime":"image/png","product_id":5}])");
}

TEST(ShopJson, OrderResultKeysInByteOrder) {
  general::Order order;
  order.id = 3;
  order.status = "new";
  order.total_amount = 1500;
  // Every absent optional field keeps its key and is written as null, with all keys sorted.
  EXPECT_EQ(as_command_result(order),
            R"({"cashier_id":null,"created_at":null,"delivered_at":null,"id":3,"mac":null,"member_id":null,)"
            R"("note":null,"status":"new","ticket_id":null,"total_amount":1500})");
}

}  // namespace
}  // namespace quorvanta::types::client_server
