/*
 * Tests the command Dispatcher and webview::Responder. The fixture registers a recording body
 * under every name in command_table, so each test sees which body ran and with which Args and
 * CommandContext, while the table still decides how arguments are checked, whether a command runs
 * in place or as a task, and whether it is given state. An invocation looks the name up, checks
 * the arguments in the table's key order, and only then calls the body. The Responder tests fix
 * the rule that each invocation gets exactly one answer.
 */
#include <gtest/gtest.h>

#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <set>
#include <stdexcept>

#include "command_fixtures.hpp"
#include "quorvanta/ui/commands/dispatcher.hpp"

namespace quorvanta::ui::commands {
namespace {

using namespace quorvanta::ui::testing;
using nlohmann::json;

class DispatcherTest : public ::testing::Test {
 protected:
  // Every recording body answers "true", so a successful call shows that a body ran. last_command
  // is set only inside a body, so an empty last_command shows that no body ran.
  void SetUp() override {
    app->state().manage(std::make_shared<AppState>(AppState{engine, app}));
    for (const CommandSpec& spec : command_table()) {
      dispatcher.register_body(spec.name, [this, &spec](const CommandContext& context, const Args& args,
                                                         webview::Responder responder) {
        last_args = args;
        last_context = context;
        last_command = std::string(spec.name);
        responder.resolve("true");
      });
    }
  }
  // The caller keeps its own copy of the responder, as the webview layer does.
  Answer call(const std::string& name, const json& args) {
    Answer answer;
    // The result is copied before held is abandoned. Without abandon, held's destruction on return
    // would answer kNoAnswer, and unknown names would then look answered.
    webview::Responder held = answer.responder();
    handled = dispatcher.invoke(name, args, held);
    tasks.run();
    Answer seen = answer;
    held.abandon();
    return seen;
  }

  std::shared_ptr<FakeApp> app = std::make_shared<FakeApp>();
  std::shared_ptr<FakeEngine> engine = std::make_shared<FakeEngine>();
  TestTasks tasks;
  Dispatcher dispatcher{app, tasks.executor()};
  // Holds what invoke returned for the latest call: whether the dispatcher took the name at all.
  bool handled = false;
  Args last_args;
  CommandContext last_context;
  std::string last_command;
};

// A set of the names that is the same size as the table shows that none of the 56 names repeats.
TEST(CommandTable, FiftySixDistinctNames) {
  std::set<std::string_view> names;
  for (const auto& spec : command_table()) names.insert(spec.name);
  EXPECT_EQ(command_table().size(), 56U);
  EXPECT_EQ(names.size(), 56U);
  EXPECT_NE(find_command("user_login"), nullptr);
}

// A different case, a trailing space, a prefix, an extension, the empty name and a hyphen for an
// underscore are each unhandled: invoke returns false and nothing answers. Only the exact name is
// dispatched.
TEST_F(DispatcherTest, NamesMatchByteForByteOnly) {
  for (const char* name : {"User_login", "user_login ", "user_logi", "user_loginx", "", "prepare-window"}) {
    SCOPED_TRACE(name);
    Answer answer = call(name, json::object());
    EXPECT_FALSE(handled);
    EXPECT_FALSE(answer.answered);
  }
  Answer answer = call("user_login", {{"username", "a"}, {"password", "b"}});
  EXPECT_TRUE(handled);
  EXPECT_TRUE(answer.ok);
}

TEST_F(DispatcherTest, ArgumentRejections) {
  struct Row {
    const char* command;
    json args;
    const char* failure;
  };
  // Each row's message names the key and the command. The bounds are exact: 4294967296 is one past
  // the u32 maximum, and 9223372036854775808 is one past the i64 maximum. Floats are refused even
  // when whole, as 1.0 is.
  const Row rows[] = {
      {"set_shutdown_guard", json::object(),
       "invalid args `enabled` for command `set_shutdown_guard`: command set_shutdown_guard missing required key "
       "enabled"},
      {"set_shutdown_guard", {{"enabled", "yes"}},
       "invalid args `enabled` for command `set_shutdown_guard`: invalid type: string \"yes\", expected a boolean"},
      {"send_guest_login_request", {{"minutes", -1}, {"quotedAmount", 0}},
       "invalid args `minutes` for command `send_guest_login_request`: invalid value: integer `-1`, expected u32"},
      {"send_guest_login_request", {{"minutes", 1.5}, {"quotedAmount", 0}},
       "invalid args `minutes` for command `send_guest_login_request`: invalid type: floating point `1.5`, expected "
       "u32"},
      {"send_guest_login_request", {{"minutes", 4294967296LL}, {"quotedAmount", 0}},
       "invalid args `minutes` for command `send_guest_login_request`: invalid value: integer `4294967296`, expected "
       "u32"},
      {"send_guest_login_request", {{"minutes", 5}, {"quotedAmount", "5"}},
       "invalid args `quotedAmount` for command `send_guest_login_request`: invalid type: string \"5\", expected i64"},
      {"stop_game_license_process_watcher", {{"licenseId", 9223372036854775808ULL}},
       "invalid args `licenseId` for command `stop_game_license_process_watcher`: invalid value: integer "
       "`9223372036854775808`, expected i64"},
      {"stop_game_license_process_watcher", {{"licenseId", 1.0}},
       "invalid args `licenseId` for command `stop_game_license_process_watcher`: invalid type: floating point `1.0`, "
       "expected i64"},
      {"user_login", {{"username", nullptr}, {"password", "x"}},
       "invalid args `username` for command `user_login`: invalid type: null, expected a string"},
      {"user_login", {{"username", json::array()}, {"password", "x"}},
       "invalid args `username` for command `user_login`: invalid type: sequence, expected a string"},
      {"user_login", {{"username", {{"a", 1}}}, {"password", "x"}},
       "invalid args `username` for command `user_login`: invalid type: map, expected a string"},
      {"user_login", {{"username", "a\"b\n"}, {"password", true}},
       "invalid args `password` for command `user_login`: invalid type: boolean `true`, expected a string"},
      {"call_cashier", {{"message", 5}},
       "invalid args `message` for command `call_cashier`: invalid type: integer `5`, expected a string"},
      {"save_client_config", {{"config", "text"}},
       "invalid args `config` for command `save_client_config`: invalid type: string \"text\", expected struct "
       "ClientConfig"},
      {"place_order", {{"items", json::object()}},
       "invalid args `items` for command `place_order`: invalid type: map, expected a sequence"},
      {"place_order", {{"items", json::array({1})}},
       "invalid args `items` for command `place_order`: invalid type: integer `1`, expected struct PlaceOrderItem"},
      // The first failing key in the table's order is reported.
      {"release_game_license", {{"reason", 1}},
       "invalid args `licenseId` for command `release_game_license`: command release_game_license missing required "
       "key licenseId"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.command + std::string(" ") + row.args.dump());
    // Cleared per row, so a name left over from an earlier successful call cannot hide a body that
    // ran.
    last_command.clear();
    Answer answer = call(row.command, row.args);
    EXPECT_TRUE(handled);
    ASSERT_TRUE(answer.answered);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.failure(), row.failure);
    EXPECT_TRUE(last_command.empty()) << "the body must not run";
  }
}

// An optional key that is absent, null, or only spelled differently reads as nullopt. Keys the
// table does not list are ignored rather than rejected, so "msg" or "display_mode" passes unread.
TEST_F(DispatcherTest, OptionalKeysAbsentOrNullAreNoneAndUnknownKeysAreIgnored) {
  for (const json& args : {json::object(), json{{"message", nullptr}}, json{{"msg", "x"}}}) {
    Answer answer = call("call_cashier", args);
    ASSERT_TRUE(answer.ok) << args.dump();
    EXPECT_EQ(last_args.opt_text("message"), std::nullopt);
  }
  // A key spelled otherwise than the table's is not read.
  call("prepare_window", {{"locked", false}, {"display_mode", "Game"}});
  EXPECT_EQ(last_args.opt_text("displayMode"), std::nullopt);
  call("prepare_window", {{"locked", false}, {"displayMode", "Game"}});
  EXPECT_EQ(last_args.opt_text("displayMode"), "Game");
  EXPECT_FALSE(last_args.boolean("locked"));
}

// Extreme values reach the body unchanged: u32 maximum 4294967295 and i64 minimum. A struct-typed
// argument such as config is handed over as JSON text that parses back equal to what was sent.
TEST_F(DispatcherTest, TypedValuesReachTheBody) {
  call("start_game_license_process_watcher", {{"licenseId", -7},
                                              {"leaseToken", "t"},
                                              {"processPid", 123},
                                              {"processName", "game"},
                                              {"executablePath", "/x"},
                                              {"heartbeatIntervalSeconds", 30}});
  EXPECT_EQ(last_args.i64("licenseId"), -7);
  EXPECT_EQ(last_args.text("processName"), "game");
  call("send_guest_login_request", {{"minutes", 4294967295U}, {"quotedAmount", -9223372036854775807LL - 1}});
  EXPECT_EQ(last_args.u32("minutes"), 4294967295U);
  EXPECT_EQ(last_args.i64("quotedAmount"), std::numeric_limits<std::int64_t>::min());
  call("save_client_config", {{"config", {{"server_host", "h"}}}});
  EXPECT_EQ(json::parse(*last_args.json("config")), (json{{"server_host", "h"}}));
}

// A synchronous entry answers inside invoke and leaves running() at 0. An async entry returns
// handled at once but counts as running (1) and stays unanswered until its task runs.
TEST_F(DispatcherTest, SyncRunsInPlaceAsyncAsATask) {
  Answer sync;
  EXPECT_TRUE(dispatcher.invoke("set_shutdown_guard", {{"enabled", true}}, sync.responder()));
  EXPECT_TRUE(sync.answered) << "answered before the invocation is reported handled";
  EXPECT_EQ(dispatcher.running(), 0U);

  Answer later;
  EXPECT_TRUE(dispatcher.invoke("prepare_window", {{"locked", true}}, later.responder()));
  EXPECT_FALSE(later.answered) << "handled at once, answered by its task";
  EXPECT_EQ(dispatcher.running(), 1U);
  tasks.run();
  EXPECT_TRUE(later.answered && later.ok);
  EXPECT_EQ(dispatcher.running(), 0U);
}

// register_async refuses entries the table marks synchronous and names that are not in the table.
// An accepted coroutine replaces the recording body, which is why get_products answers "1".
TEST_F(DispatcherTest, CoroutineBodiesOnlyForAsyncEntries) {
  auto body = [](CommandContext, Args, webview::Responder responder) -> asio::awaitable<void> {
    responder.resolve("1");
    co_return;
  };
  EXPECT_FALSE(dispatcher.register_async("set_shutdown_guard", body)) << "a synchronous entry must not wait";
  EXPECT_FALSE(dispatcher.register_async("no_such_command", body));
  EXPECT_TRUE(dispatcher.register_async("get_products", body));
  EXPECT_EQ(call("get_products", json::object()).payload, "1");
}

// An exception from either kind of body becomes a rejection carrying its what() text. The async
// one throws after a post, so it fails after suspending. A later command still succeeds, so one
// failure does not stop the dispatcher.
TEST_F(DispatcherTest, AFailingBodyRejectsItsInvocationOnly) {
  ASSERT_TRUE(dispatcher.register_body("ui_log", [](const CommandContext&, const Args&, webview::Responder) {
    throw std::runtime_error("sync broke");
  }));
  ASSERT_TRUE(dispatcher.register_async("get_products",
                                        [](CommandContext, Args, webview::Responder) -> asio::awaitable<void> {
                                          co_await asio::post(asio::use_awaitable);
                                          throw std::runtime_error("async broke");
                                        }));
  EXPECT_EQ(call("ui_log", {{"level", "info"}, {"message", "m"}}).failure(), "sync broke");
  EXPECT_EQ(call("get_products", json::object()).failure(), "async broke");
  EXPECT_TRUE(call("get_client_config", json::object()).ok);
}

// After close, a name from the table is still reported handled but is answered kNoAnswer without
// running its body; an unknown name is still unhandled and unanswered.
TEST_F(DispatcherTest, AClosedDispatcherStartsNothing) {
  dispatcher.close();
  Answer answer = call("get_products", json::object());
  EXPECT_TRUE(handled);
  EXPECT_EQ(answer.failure(), webview::kNoAnswer);
  EXPECT_TRUE(last_command.empty());
  EXPECT_FALSE(call("no_such_command", json::object()).answered);
}

// The table decides which commands are given state. prepare_window gets the managed AppState,
// whose client is the fake engine; ui_log gets a null state.
TEST_F(DispatcherTest, SuppliedParameters) {
  call("prepare_window", {{"locked", true}});
  ASSERT_NE(last_context.state, nullptr);
  EXPECT_EQ(last_context.state->client, engine);
  call("ui_log", {{"level", "info"}, {"message", "m"}});
  EXPECT_EQ(last_context.state, nullptr);
}

TEST(DispatcherWithoutState, RejectsCommandsThatDeclareIt) {
  auto app = std::make_shared<FakeApp>();
  TestTasks tasks;
  Dispatcher dispatcher(app, tasks.executor());
  Answer answer;
  // Without managed state, a command that declares state is rejected with a message naming the
  // field, once its task runs. A table command with no registered body is rejected with
  // notImplemented straight away, before any tasks run.
  EXPECT_TRUE(dispatcher.invoke("lock_system", {{"locked", true}}, answer.responder()));
  tasks.run();
  EXPECT_EQ(answer.failure(),
            "state not managed for field `state` on command `lock_system`. You must call `.manage()` before using "
            "this command");
  // A command of the table without a body in this build.
  Answer missing;
  EXPECT_TRUE(dispatcher.invoke("stop_game_license_process_watcher", {{"licenseId", 1}}, missing.responder()));
  EXPECT_EQ(missing.failure(), "notImplemented");
}

TEST(Responder, EveryInvocationGetsExactlyOneAnswer) {
  Answer dropped;
  { webview::Responder r = dropped.responder(); }
  EXPECT_TRUE(dropped.answered);
  EXPECT_EQ(dropped.failure(), webview::kNoAnswer);

  int answers = 0;
  {
    // Copies share a single answer: the copy's resolve wins, and the later reject and resolve on r
    // are dropped, so the callback runs exactly once.
    webview::Responder r([&](bool, std::string) { ++answers; });
    webview::Responder copy = r;
    copy.resolve("1");
    r.reject("late");
    r.resolve("2");
  }
  EXPECT_EQ(answers, 1);

  int abandoned = 0;
  { webview::Responder r([&](bool, std::string) { ++abandoned; }); r.abandon(); }
  EXPECT_EQ(abandoned, 0);

  Answer text;
  // Rejection text is passed through as is, with quotes, backslashes and non-ASCII characters
  // unchanged.
  text.responder().reject("quote \" and \\ and ünïcode");
  EXPECT_EQ(text.failure(), "quote \" and \\ and ünïcode");
}

}  // namespace
}  // namespace quorvanta::ui::commands
