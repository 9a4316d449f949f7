/*
 * Tests the client-configuration commands in two ways: the helpers config_view and config_to_save
 * are called directly, and the registered commands are driven through a Dispatcher whose tasks
 * wait on a test executor. The fixture points the commands at a ConfigStore in a temporary
 * directory and clears that pointer again in TearDown. Each save is checked three ways: the
 * answer, what the store reads back, and how many configs the fake engine received in applied.
 */
#include <gtest/gtest.h>

#include "command_fixtures.hpp"
#include "quorvanta/stores/client_config.hpp"
#include "quorvanta/ui/commands/config_commands.hpp"
#include "temp_dir.hpp"

namespace quorvanta::ui::commands {
namespace {

using namespace quorvanta::ui::testing;
using nlohmann::json;
using stores::ClientConfig;

class ConfigCommandsTest : public ::testing::Test {
 protected:
  // The commands reach the engine through the AppState managed here. set_config_store is a free
  // function, so the store pointer it keeps is not tied to this fixture; TearDown sets it back to
  // null before store and dir are destroyed.
  void SetUp() override {
    app->state().manage(std::make_shared<AppState>(AppState{engine, app}));
    register_config_commands(dispatcher);
    set_config_store(&store);
  }
  void TearDown() override { set_config_store(nullptr); }

  // invoke must report the name as handled, and tasks.run() drains any body queued on the test
  // executor, so an async command has answered before answered is checked; the name is streamed
  // into the failure to show which call went unanswered.
  Answer call(const std::string& name, const json& args = json::object()) {
    Answer answer;
    EXPECT_TRUE(dispatcher.invoke(name, args, answer.responder()));
    tasks.run();
    EXPECT_TRUE(answer.answered) << name;
    return answer;
  }
  // save_client_config reads its whole config from the single argument key "config".
  Answer save(const json& config) { return call("save_client_config", {{"config", config}}); }
  // Assertions read the config back through the store, so they check what the save wrote, not what
  // the command answered.
  ClientConfig stored() { return store.load_config_from_disk(); }

  TempDir dir;
  stores::ConfigCache cache;
  // The lookup lambda answers nullopt for every name it is asked about, so the store only has
  // dir.path() to work from.
  stores::ConfigStore store{dir.path(), cache, [](const char*) -> std::optional<std::string> { return std::nullopt; }};
  std::shared_ptr<FakeApp> app = std::make_shared<FakeApp>();
  std::shared_ptr<FakeEngine> engine = std::make_shared<FakeEngine>();
  TestTasks tasks;
  // Async bodies are posted to the test executor, so none of them runs before tasks.run().
  Dispatcher dispatcher{app, tasks.executor()};
};

// Keys come out in a fixed order and the password itself never appears; hasProtocolPassword stands
// in for it. A password of only spaces ("  ") counts as none and gives false, and an unset
// discovered_cafe_id is written as null.
TEST(ConfigView, KeysInOrderAndNeverThePassword) {
  ClientConfig config;
  config.server_host = "10.0.0.2";
  config.server_tcp_port = 5002;
  config.protocol_password = "s3cret-key";
  config.auto_discover = false;
  EXPECT_EQ(config_view(config),
            R"({"server_host":"10.0.0.2","server_tcp_port":5002,"auto_discover":false,)"
            R"("discovered_cafe_id":null,"hasProtocolPassword":true})");
  config.discovered_cafe_id = "cafe-7";
  config.protocol_password = "  ";
  EXPECT_EQ(config_view(config),
            R"({"server_host":"10.0.0.2","server_tcp_port":5002,"auto_discover":false,)"
            R"("discovered_cafe_id":"cafe-7","hasProtocolPassword":false})");
}

// The stored password here is "stored". It is kept when the object has no protocol_password key or
// the array has no third element. A value that is present replaces it, even an empty one, so the
// "" row ends with "". The positional array form ["h",1,"new"] is accepted like the object form.
TEST(ConfigToSave, AMissingPasswordKeepsTheStoredOne) {
  struct Row {
    const char* argument;
    const char* password;
  };
  const Row rows[] = {
      {R"({"server_host":"h","server_tcp_port":1})", "stored"},
      {R"({"server_host":"h","server_tcp_port":1,"protocol_password":"new"})", "new"},
      {R"({"server_host":"h","server_tcp_port":1,"protocol_password":""})", ""},
      {R"(["h",1])", "stored"},
      {R"(["h",1,"new"])", "new"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.argument);
    auto config = config_to_save(row.argument, "stored");
    ASSERT_TRUE(config) << config.error();
    EXPECT_EQ(config->protocol_password, row.password);
  }
}

TEST_F(ConfigCommandsTest, PortRange) {
  struct Row {
    std::uint32_t port;
    bool ok;
  };
  // port is std::uint32_t so that 65536 reaches the command's own range check instead of being cut
  // down to 16 bits first.
  for (const Row row : {Row{0, false}, Row{65536, false}, Row{1, true}, Row{65535, true}}) {
    SCOPED_TRACE(row.port);
    // The applied count is taken per row, so every accepted row must add exactly one config and
    // every rejected row must add none.
    const std::size_t applied = engine->applied.size();
    Answer answer = save({{"server_host", "h"}, {"server_tcp_port", row.port}});
    EXPECT_EQ(answer.ok, row.ok) << answer.payload;
    if (row.ok) {
      EXPECT_EQ(answer.payload, "null");
      EXPECT_EQ(stored().server_tcp_port, row.port);
      EXPECT_EQ(engine->applied.size(), applied + 1);
    } else {
      EXPECT_EQ(answer.failure(), "Port must be between 1 and 65535");
      EXPECT_EQ(engine->applied.size(), applied);
    }
  }
}

// A save that gives only host and port keeps the stored password but resets the other fields:
// auto_discover becomes false and discovered_cafe_id is cleared. The engine is handed exactly the
// config that was stored.
TEST_F(ConfigCommandsTest, HostAndPortOnlyKeepsThePasswordAndResetsTheRest) {
  ClientConfig before;
  before.protocol_password = "custom key";
  before.auto_discover = true;
  before.discovered_cafe_id = "cafe-1";
  ASSERT_TRUE(store.save_config(before));

  Answer answer = save({{"server_host", "10.0.0.9"}, {"server_tcp_port", 5002}});
  ASSERT_TRUE(answer.ok) << answer.payload;
  const ClientConfig after = stored();
  EXPECT_EQ(after.server_host, "10.0.0.9");
  EXPECT_EQ(after.server_tcp_port, 5002u);
  EXPECT_EQ(after.protocol_password, "custom key");
  EXPECT_FALSE(after.auto_discover);
  EXPECT_EQ(after.discovered_cafe_id, std::nullopt);
  ASSERT_EQ(engine->applied.size(), 1u);
  EXPECT_EQ(engine->applied.back(), after);

  // An unchanged save still goes to the engine (which reconnects).
  ASSERT_TRUE(save({{"server_host", "10.0.0.9"}, {"server_tcp_port", 5002}}).ok);
  EXPECT_EQ(engine->applied.size(), 2u);
}

// A new password made only of spaces is refused with connectionKeyRequired before anything is
// written or applied; the store still equals before. A real password in the next save goes
// through.
TEST_F(ConfigCommandsTest, ABlankNewPasswordChangesNothing) {
  ClientConfig before;
  before.protocol_password = "custom key";
  ASSERT_TRUE(store.save_config(before));
  Answer answer = save({{"server_host", "x"}, {"server_tcp_port", 1}, {"protocol_password", "   "}});
  ASSERT_FALSE(answer.ok);
  EXPECT_EQ(answer.failure(), "connectionKeyRequired");
  EXPECT_EQ(stored(), before);
  EXPECT_TRUE(engine->applied.empty());

  ASSERT_TRUE(save({{"server_host", "x"}, {"server_tcp_port", 1}, {"protocol_password", "other"}}).ok);
  EXPECT_EQ(stored().protocol_password, "other");
}

// get_client_config shows the host and hasProtocolPassword true, never the password text.
// restore_default_config resets the fields to localhost, 5001 and auto_discover true, but keeps
// the stored password, which is why the answer still says hasProtocolPassword true.
TEST_F(ConfigCommandsTest, AnswersNeverCarryThePassword) {
  ClientConfig before;
  before.server_host = "cafe-server";
  before.protocol_password = "do-not-show";
  before.auto_discover = false;
  ASSERT_TRUE(store.save_config(before));

  Answer got = call("get_client_config");
  ASSERT_TRUE(got.ok);
  EXPECT_EQ(got.payload.find("do-not-show"), std::string::npos);
  EXPECT_EQ(json::parse(got.payload)["hasProtocolPassword"], true);
  EXPECT_EQ(json::parse(got.payload)["server_host"], "cafe-server");

  Answer restored = call("restore_default_config");
  ASSERT_TRUE(restored.ok) << restored.payload;
  EXPECT_EQ(restored.payload, R"({"server_host":"localhost","server_tcp_port":5001,"auto_discover":true,)"
                              R"("discovered_cafe_id":null,"hasProtocolPassword":true})");
  const ClientConfig after = stored();
  EXPECT_EQ(after.server_host, "localhost");
  EXPECT_EQ(after.protocol_password, "do-not-show");
  EXPECT_TRUE(after.auto_discover);
  EXPECT_TRUE(engine->applied.empty());  // the engine is not told
}

// discover_server answers null when the engine found nothing, and a host and port object when it
// found a server. Each call hands the engine kDiscoverServerLimit, which is 8 seconds. It neither
// writes the store nor applies a config.
TEST_F(ConfigCommandsTest, DiscoverServerAnswersTheServerFoundAndStoresNothing) {
  ClientConfig before;
  before.server_host = "10.0.0.9";
  before.protocol_password = "key";
  ASSERT_TRUE(store.save_config(before));

  Answer none = call("discover_server");
  ASSERT_TRUE(none.ok);
  EXPECT_EQ(none.payload, "null");

  engine->found = FoundServer{"192.168.1.50", 5002};
  Answer found = call("discover_server");
  ASSERT_TRUE(found.ok);
  EXPECT_EQ(found.payload, R"({"host":"192.168.1.50","port":5002})");

  EXPECT_EQ(engine->discovery_limits, (std::vector<std::chrono::seconds>{kDiscoverServerLimit, kDiscoverServerLimit}));
  EXPECT_EQ(kDiscoverServerLimit, std::chrono::seconds(8));
  EXPECT_EQ(stored().server_host, "10.0.0.9");
  EXPECT_TRUE(engine->applied.empty());
}

// With a null engine in AppState, discover_server still succeeds and answers null; it is not
// rejected.
TEST(DiscoverServer, WithoutAnEngineAnswersNull) {
  auto app = std::make_shared<FakeApp>();
  app->state().manage(std::make_shared<AppState>(AppState{nullptr, app}));
  TestTasks tasks;
  Dispatcher dispatcher{app, tasks.executor()};
  register_config_commands(dispatcher);
  Answer got;
  ASSERT_TRUE(dispatcher.invoke("discover_server", json::object(), got.responder()));
  tasks.run();
  ASSERT_TRUE(got.answered);
  EXPECT_TRUE(got.ok);
  EXPECT_EQ(got.payload, "null");
}

}  // namespace
}  // namespace quorvanta::ui::commands
