/*
 * Tests the client security settings in two forms: a compact binary encoding and a JSON cache
 * file. The defaults and one custom value are checked byte for byte, and the pretty JSON of the
 * defaults must match kDefaultCache exactly. The reading tests show what the JSON reader accepts:
 * objects or positional arrays, unknown keys (skipped), and a missing usb_monitor (filled with
 * defaults). Each kind of bad input must give one fixed message, collected through read_error.
 */
#include <gtest/gtest.h>

#include "quorvanta/types/codec.hpp"
#include "quorvanta/types/json/read.hpp"
#include "quorvanta/types/json/write.hpp"
#include "quorvanta/types/security/security_config.hpp"

namespace quorvanta::types::security {
namespace {

constexpr std::string_view kDefaultCache =
    "{\n"
    "  \"enabled\": false,\n"
    "  \"process_protection\": {\n"
    "    \"enabled\": false\n"
    "  },\n"
    "  \"system_protection\": {\n"
    "    \"enabled\": false\n"
    "  },\n"
    "  \"usb_monitor\": {\n"
    "    \"enabled\": false,\n"
    "    \"attach_warning\": true,\n"
    "    \"detach_warning\": true,\n"
    "    \"protection_mode\": \"Off\",\n"
    "    \"debounce_sec\": 5\n"
    "  }\n"
    "}";

ClientSecurityConfig custom() {
  ClientSecurityConfig config;
  config.enabled = true;
  config.process_protection.enabled = true;
  // The aggregate order is enabled, attach_warning, detach_warning, protection_mode, debounce_sec.
  // A debounce of 300 is large enough to need the multi-byte integer form in the golden bytes.
  config.usb_monitor = {true, false, true, UsbProtectionMode::Block, 300};
  return config;
}

std::string read_error(std::string_view text) {
  auto result = from_json_text<ClientSecurityConfig>(text);
  EXPECT_FALSE(result) << text;
  // An unexpected success yields "(read)", so the caller's message comparison fails visibly
  // instead of calling error() on a success.
  return result ? std::string("(read)") : result.error().message;
}

TEST(SecurityConfig, Defaults) {
  const ClientSecurityConfig config;
  EXPECT_FALSE(config.enabled);
  EXPECT_FALSE(config.usb_monitor.enabled);
  EXPECT_TRUE(config.usb_monitor.attach_warning);
  EXPECT_TRUE(config.usb_monitor.detach_warning);
  EXPECT_EQ(config.usb_monitor.protection_mode, UsbProtectionMode::Off);
  EXPECT_EQ(config.usb_monitor.debounce_sec, 5U);
}

TEST(SecurityConfig, GoldenBinary) {
  // The defaults take one byte per field in field order: three disabled flags, USB monitoring off,
  // both warnings on, mode Off as tag 0, and debounce 5.
  EXPECT_EQ(encode_to_bytes(ClientSecurityConfig{}), (Bytes{0x00, 0x00, 0x00, 0x00, 0x01, 0x01, 0x00, 0x05}));
  // Here 300 is written as 0xFB followed by 0x2C 0x01, low byte first. Smaller values such as 5
  // take a single byte.
  const Bytes bytes{0x01, 0x01, 0x00, 0x01, 0x00, 0x01, 0x02, 0xFB, 0x2C, 0x01};
  EXPECT_EQ(encode_to_bytes(custom()), bytes);
  EXPECT_EQ(decode_from_bytes<ClientSecurityConfig>(bytes)->value, custom());
  Bytes bad_mode = bytes;
  // Byte 6 is protection_mode. Block is tag 2, so 3 is one past the last tag the error reports.
  bad_mode[6] = 0x03;
  auto refused = decode_from_bytes<ClientSecurityConfig>(bad_mode);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), DecodeError::unexpected_variant("UsbProtectionMode", 2, 3));
}

TEST(SecurityConfig, CacheFileForm) {
  EXPECT_EQ(to_json_text(ClientSecurityConfig{}, JsonStyle::Pretty), kDefaultCache);
  const std::string text = to_json_text(custom(), JsonStyle::Pretty);
  // rfind starting at position 0 can only match at the start, so this is a prefix check.
  EXPECT_EQ(text.rfind("{\n  \"enabled\": true,", 0), 0U);
  EXPECT_NE(text.find("\"protection_mode\": \"Block\""), std::string::npos);
  auto back = from_json_text<ClientSecurityConfig>(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, custom());
  // The JSON round trip must also reproduce the same binary bytes, not just an equal value.
  EXPECT_EQ(encode_to_bytes(*back), encode_to_bytes(custom()));
}

TEST(SecurityConfig, ReadingTheCache) {
  const std::string_view without_usb =
      R"({"enabled":true,"process_protection":{"enabled":false},"system_protection":{"enabled":true}})";
  auto config = from_json_text<ClientSecurityConfig>(without_usb);
  ASSERT_TRUE(config);
  // usb_monitor is absent from the object, so it reads as the default settings.
  EXPECT_EQ(config->usb_monitor, UsbMonitorConfig{});
  EXPECT_TRUE(config->system_protection.enabled);

  // The array form is positional: enabled, process_protection, system_protection. Nested records
  // may be objects or arrays. Three elements suffice here because usb_monitor falls back to its
  // default.
  auto as_array = from_json_text<ClientSecurityConfig>(R"([true,{"enabled":true},[false]])");
  ASSERT_TRUE(as_array);
  EXPECT_EQ(as_array->usb_monitor, UsbMonitorConfig{});
  EXPECT_TRUE(as_array->process_protection.enabled);

  // Unknown keys are skipped at every level, a nested record may be an array, and the mode may be
  // written as an object keyed by the variant name.
  auto with_unknown = from_json_text<ClientSecurityConfig>(
      R"({"x":[1],"enabled":false,"process_protection":{"enabled":false,"y":2},"system_protection":[false],)"
      R"("usb_monitor":{"enabled":true,"attach_warning":false,"detach_warning":false,"protection_mode":{"Block":null},)"
      R"("debounce_sec":9,"z":null}})");
  ASSERT_TRUE(with_unknown) << with_unknown.error().message;
  EXPECT_EQ(with_unknown->usb_monitor.protection_mode, UsbProtectionMode::Block);
  EXPECT_EQ(with_unknown->usb_monitor.debounce_sec, 9U);
}

TEST(SecurityConfig, CacheErrors) {
  struct Case {
    std::string_view text;
    std::string_view message;
  };
  // Each text must fail with exactly this message. Variant names must match case, so "readonly" is
  // refused, and debounce_sec must fit a u32. A nested usb_monitor array needs all five elements.
  // Top-level arrays of two or zero elements fail, and a fifth top-level element is reported as
  // trailing characters.
  const Case cases[] = {
      {R"({"usb_monitor":{}})", "missing field `enabled`"},
      {R"({"enabled":true,"system_protection":{"enabled":true}})", "missing field `process_protection`"},
      {R"({"enabled":true,"enabled":false})", "duplicate field `enabled`"},
      {R"({"enabled":true,"process_protection":{"enabled":false},"system_protection":{"enabled":false},)"
       R"("usb_monitor":{"enabled":true,"attach_warning":true,"detach_warning":true,"protection_mode":"Off"}})",
       "missing field `debounce_sec`"},
      {R"({"enabled":true,"process_protection":{"enabled":false},"system_protection":{"enabled":false},)"
       R"("usb_monitor":{"enabled":true,"attach_warning":true,"detach_warning":true,"protection_mode":"readonly",)"
       R"("debounce_sec":1}})",
       "unknown variant `readonly`, expected one of `Off`, `ReadOnly`, `Block`"},
      {R"({"enabled":true,"process_protection":{"enabled":false},"system_protection":{"enabled":false},)"
       R"("usb_monitor":{"enabled":true,"attach_warning":true,"detach_warning":true,"protection_mode":"Off",)"
       R"("debounce_sec":-1}})",
       "invalid value: integer `-1`, expected u32"},
      {R"({"enabled":true,"process_protection":{"enabled":false},"system_protection":{"enabled":false},)"
       R"("usb_monitor":[true,true]})",
       "invalid length 2, expected struct UsbMonitorConfig with 5 elements"},
      {R"({"enabled":true,"process_protection":{"enabled":false},"system_protection":{"enabled":false},)"
       R"("usb_monitor":"on"})",
       R"(invalid type: string "on", expected struct UsbMonitorConfig)"},
      {R"([true,{"enabled":true}])", "invalid length 2, expected struct ClientSecurityConfig with 4 elements"},
      {R"([true,[true],[true],[true,true,true,"Off",5],1])", "trailing characters"},
      {R"({"enabled":"yes"})", R"(invalid type: string "yes", expected a boolean)"},
      {"[]", "invalid length 0, expected struct ClientSecurityConfig with 4 elements"},
      {"42", "invalid type: integer `42`, expected struct ClientSecurityConfig"},
      {std::string_view(kDefaultCache.data(), kDefaultCache.size() - 1), "EOF while parsing an object at line 16 column 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_error(c.text), c.message) << c.text;
  // Any text after the closing brace fails, but trailing whitespace, including tabs and carriage
  // returns, is accepted.
  EXPECT_EQ(read_error(std::string(kDefaultCache) + "\n}"), "trailing characters");
  EXPECT_TRUE(from_json_text<ClientSecurityConfig>(std::string(kDefaultCache) + "\n \t\r\n"));
}

}  // namespace
}  // namespace quorvanta::types::security
