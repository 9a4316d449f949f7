/*
 * Checks the UI log commands through the dispatcher: ui_log maps the level word, masks the message
 * and adds a location field, and request_client_menu forwards to the engine. LogCommandsTest
 * installs a recording sink, puts an AppState holding MenuEngine into the fake app and registers
 * the commands. Each call invokes the command, then runs the queued tasks before the answer is
 * read. TearDown removes the sink so it does not outlive the fixture.
 */
#include <gtest/gtest.h>

#include <mutex>

#include "command_fixtures.hpp"
#include "quorvanta/ui/commands/log_commands.hpp"

namespace quorvanta::ui::commands {
namespace {

using namespace quorvanta::ui::testing;
using logging::Level;
using nlohmann::json;

// An owned copy of one log record: the target and field keys are copied into strings so the
// records stay valid after write returns.
struct Recorded {
  Level level;
  std::string target;
  std::string message;
  std::vector<std::pair<std::string, std::string>> fields;
};

class RecordingSink final : public logging::LogSink {
 public:
  bool enabled(Level, std::string_view) const override { return true; }
  void write(const logging::LogRecord& record) override {
    // write and ui_records share the mutex, so a line logged from another thread does not race the
    // test's read.
    std::lock_guard lock(mutex);
    Recorded copy{record.level, std::string(record.target), record.message, {}};
    for (const auto& field : record.fields) copy.fields.emplace_back(std::string(field.key), field.value);
    records.push_back(std::move(copy));
  }
  std::vector<Recorded> ui_records() {
    std::lock_guard lock(mutex);
    std::vector<Recorded> out;
    for (const auto& record : records) {
      // Only records with target "ui" are kept, so lines logged under other targets do not shift
      // the indexes the test reads.
      if (record.target == "ui") out.push_back(record);
    }
    return out;
  }
  std::mutex mutex;
  std::vector<Recorded> records;
};

class MenuEngine final : public EngineHandle {
 public:
  asio::awaitable<std::optional<ClientDisplayMode>> display_mode() override { co_return std::nullopt; }
  asio::awaitable<void> request_client_menu() override {
    ++requests;
    co_return;
  }
  int requests = 0;
};

class LogCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    logging::install_sinks({sink});
    app->state().manage(std::make_shared<AppState>(AppState{engine, app}));
    register_log_commands(dispatcher);
  }
  void TearDown() override { logging::install_sinks({}); }

  // Arguments default to an empty JSON object for commands that take none.
  Answer call(const std::string& name, const json& args = json::object()) {
    Answer answer;
    EXPECT_TRUE(dispatcher.invoke(name, args, answer.responder()));
    tasks.run();
    EXPECT_TRUE(answer.answered) << name;
    return answer;
  }

  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  std::shared_ptr<FakeApp> app = std::make_shared<FakeApp>();
  std::shared_ptr<MenuEngine> engine = std::make_shared<MenuEngine>();
  TestTasks tasks;
  Dispatcher dispatcher{app, tasks.executor()};
};

TEST(UiLogLevel, ExactWordsOnly) {
  // Only the exact lowercase words map to their levels; upper case, the empty word, "warning" and
  // "debug" all fall back to Info.
  const std::pair<const char*, Level> rows[] = {
      {"warn", Level::Warn}, {"error", Level::Error}, {"info", Level::Info}, {"WARN", Level::Info},
      {"ERROR", Level::Info}, {"", Level::Info}, {"warning", Level::Info}, {"debug", Level::Info},
  };
  for (const auto& [text, level] : rows) {
    SCOPED_TRACE(text);
    EXPECT_EQ(ui_log_level(text), level);
  }
}

TEST_F(LogCommandsTest, TheMessageIsMaskedAndTheLocationIsAFieldWhenNotEmpty) {
  Answer answer = call("ui_log", {{"level", "error"}, {"message", "login password=hunter2 from aa:bb:cc:dd:ee:ff"}});
  ASSERT_TRUE(answer.ok);
  EXPECT_EQ(answer.payload, "null");
  // An empty location adds no field, the same as the null one below.
  call("ui_log", {{"level", "warn"}, {"message", "m"}, {"location", ""}});
  // "ERROR" logs at Info, and the location becomes a field whose value is masked, so "abc" is gone
  // from it.
  call("ui_log", {{"level", "ERROR"}, {"message", "m"}, {"location", "app.js:10 token=abc"}});
  call("ui_log", {{"level", "info"}, {"message", "m"}, {"location", nullptr}});

  const auto records = sink->ui_records();
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[0].level, Level::Error);
  // The value after "password=" becomes "***", and the hardware address keeps its first two groups
  // while the other four become "**".
  EXPECT_EQ(records[0].message, "login password=*** from aa:bb:**:**:**:**");
  EXPECT_TRUE(records[0].fields.empty());
  EXPECT_EQ(records[1].level, Level::Warn);
  EXPECT_TRUE(records[1].fields.empty());
  EXPECT_EQ(records[2].level, Level::Info);
  ASSERT_EQ(records[2].fields.size(), 1u);
  EXPECT_EQ(records[2].fields[0].first, "location");
  EXPECT_EQ(records[2].fields[0].second.find("abc"), std::string::npos) << records[2].fields[0].second;
  EXPECT_TRUE(records[3].fields.empty());
  // This runs over every record, not only the ui ones, so the password appears in no line the
  // command logged.
  for (const auto& record : sink->records) EXPECT_EQ(record.message.find("hunter2"), std::string::npos);
}

TEST_F(LogCommandsTest, MenuRequestAsksTheEngineAndAnswersNull) {
  Answer answer = call("request_client_menu");
  ASSERT_TRUE(answer.ok);
  EXPECT_EQ(answer.payload, "null");
  // One call gives the engine exactly one menu request.
  EXPECT_EQ(engine->requests, 1);
}

}  // namespace
}  // namespace quorvanta::ui::commands
