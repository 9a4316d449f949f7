/*
 * Tests ClientConfig serialisation: the exact pretty JSON and compact body() texts, the log text
 * form with the password masked, reading back from object or array form, and the exact error text
 * of each refusal. The reader's defaults differ from ClientConfig{} in auto_discover, so the read
 * cases list full expected records.
 */
#include "quorvanta/stores/config_json.hpp"

#include <gtest/gtest.h>

#include "quorvanta/types/text_form.hpp"

namespace quorvanta::stores {
namespace {

TEST(ConfigJson, PrettyFormIsExact) {
  EXPECT_EQ(*to_pretty_json(ClientConfig{}),
            "{\n"
            "  \"server_host\": \"localhost\",\n"
            "  \"server_tcp_port\": 5001,\n"
            "  \"protocol_password\": \"vexdarlum\",\n"
            "  \"auto_discover\": true,\n"
            "  \"discovered_cafe_id\": null\n"
            "}");
  const ClientConfig custom{"10.0.0.5", 6001, "p\"a\\s\ns\x01", false, "cafe-\xC3\xBC"};
  EXPECT_EQ(*to_pretty_json(custom),
            "{\n"
            "  \"server_host\": \"10.0.0.5\",\n"
            "  \"server_tcp_port\": 6001,\n"
            "  \"protocol_password\": \"p\\\"a\\\\s\\ns\\u0001\",\n"
            "  \"auto_discover\": false,\n"
            "  \"discovered_cafe_id\": \"cafe-\xC3\xBC\"\n"
            "}");
  // body() is the same record with no spaces or newlines, using the same escapes.
  EXPECT_EQ(custom.body(),
            "{\"server_host\":\"10.0.0.5\",\"server_tcp_port\":6001,\"protocol_password\":\"p\\\"a\\\\s\\ns\\u0001\","
            "\"auto_discover\":false,\"discovered_cafe_id\":\"cafe-\xC3\xBC\"}");
  EXPECT_EQ(ClientConfig{}.body(),
            R"({"server_host":"localhost","server_tcp_port":5001,"protocol_password":"vexdarlum",)"
            R"("auto_discover":true,"discovered_cafe_id":null})");
}

// The protocol password never shows in a log line that prints the record.
TEST(ConfigJson, PasswordNeverInTextForm) {
  const ClientConfig config{"10.0.0.5", 6001, "cafe-secret", false, "cafe-42"};
  const std::string text = types::to_text_form(config);
  EXPECT_EQ(text.find("cafe-secret"), std::string::npos) << text;
  EXPECT_TRUE(text.starts_with(R"(ClientConfig { server_host: "10.0.0.5", server_tcp_port: 6001, )"
                               R"(protocol_password: "***", auto_discover: false, discovered_cafe_id: )"))
      << text;
  EXPECT_NE(text.find("cafe-42"), std::string::npos) << text;
}

TEST(ConfigJson, TextThatIsNotUtf8CannotBeSerialised) {
  ClientConfig config;
  // A lone 0xFF byte never occurs in UTF-8; body() puts U+FFFD, the bytes EF BF BD, in its place.
  config.server_host = "host\xFF";
  EXPECT_FALSE(to_pretty_json(config));
  // The answer body never fails; it repairs the text.
  EXPECT_NE(config.body().find("host\xEF\xBF\xBD"), std::string::npos);
}

// Each record must survive both the pretty form and body(): " x " keeps its outer spaces, 65535 is
// the top TCP port, and a null cafe id comes back as nullopt.
TEST(ConfigJson, RoundTrip) {
  for (const ClientConfig& config : {ClientConfig{}, ClientConfig{"a", 1, " x ", false, std::nullopt},
                                     ClientConfig{"srv", 65535, "p", true, "cafe"}}) {
    auto text = to_pretty_json(config);
    ASSERT_TRUE(text);
    auto back = read_client_config(*text);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, config);
    EXPECT_EQ(*read_client_config(config.body()), config);
  }
}

// what is printed beside a failure, to find the case in the table.
struct ReadCase {
  const char* what;
  const char* text;
  ClientConfig expected;
};

TEST(ConfigJson, ReaderDefaultsAndForms) {
  // Unlike ClientConfig{}, the reader fills a missing auto_discover with false; the other defaults
  // match.
  const ClientConfig reader_defaults{"localhost", 5001, "vexdarlum", false, std::nullopt};
  // A server_host nested inside an unknown key is skipped along with that key's value and never
  // sets the field; the reader accepts the whole u32 range with no TCP port check; arrays map by
  // position to host, port, password, auto_discover and cafe id, and a short array leaves the rest
  // at the reader's defaults.
  const ReadCase cases[] = {
      {"empty object takes the reader's defaults (auto_discover false)", "{}", reader_defaults},
      {"host and port only", R"({"server_host":"10.1.1.1","server_tcp_port":6000})",
       {"10.1.1.1", 6000, "vexdarlum", false, std::nullopt}},
      {"null cafe id", R"({"auto_discover":true,"discovered_cafe_id":null})",
       {"localhost", 5001, "vexdarlum", true, std::nullopt}},
      {"unknown keys are skipped with nested values",
       R"({"extra":{"a":[1,{"server_host":2}]},"server_host":"h","x":[true,null],"y":"z"})",
       {"h", 5001, "vexdarlum", false, std::nullopt}},
      {"largest port", R"({"server_tcp_port":4294967295})", {"localhost", 4294967295U, "vexdarlum", false, std::nullopt}},
      {"array by position", R"(["h",7,"pw",true,"cafe"])", {"h", 7, "pw", true, "cafe"}},
      {"short array", R"(["h",7])", {"h", 7, "vexdarlum", false, std::nullopt}},
      {"white space around", " \n\t{\"server_host\":\"h\"} \r\n", {"h", 5001, "vexdarlum", false, std::nullopt}},
  };
  for (const auto& c : cases) {
    auto result = read_client_config(c.text);
    ASSERT_TRUE(result) << c.what << ": " << result.error();
    EXPECT_EQ(*result, c.expected) << c.what;
  }
}

TEST(ConfigJson, ReaderRefusals) {
  // Each error names what was found and what was expected; 4294967296 is 2^32, one past the u32
  // maximum, and a sixth array element is one more than the five fields.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"server_host":"a","server_host":"b"})", "duplicate field `server_host`"},
      {R"({"server_host":null})", "invalid type: null, expected a string"},
      {R"({"protocol_password":5})", "invalid type: integer `5`, expected a string"},
      {R"({"server_tcp_port":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"server_tcp_port":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"server_tcp_port":"5001"})", "invalid type: string \"5001\", expected u32"},
      {R"({"server_tcp_port":5001.5})", "invalid type: floating point `5001.5`, expected u32"},
      {R"({"server_tcp_port":null})", "invalid type: null, expected u32"},
      {R"({"auto_discover":"yes"})", "invalid type: string \"yes\", expected a boolean"},
      {R"({"discovered_cafe_id":{}})", "invalid type: map, expected a string"},
      {R"(["h",1,"p",true,null,6])", "invalid length 6, expected fewer elements in array"},
      {R"("text")", "invalid type: string \"text\", expected struct ClientConfig"},
  };
  for (const auto& [text, error] : cases) {
    auto result = read_client_config(text);
    ASSERT_FALSE(result) << text;
    EXPECT_EQ(result.error(), error) << text;
  }
  // Malformed text only has to fail: empty input, an unclosed object, trailing content, a trailing
  // comma and a cut-off literal.
  for (const char* text : {"", "{", "{} x", R"({"server_host":"a",})", "nul"}) {
    EXPECT_FALSE(read_client_config(text)) << text;
  }
}

}  // namespace
}  // namespace quorvanta::stores
