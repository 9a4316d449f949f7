// Bad input to every interface command, sent as the page sends it (one
// message text through the message reader and the dispatcher) to the real
// bodies: wrong types, missing and extra keys, a 10 MB text, JSON nested
// 10,000 deep and invalid UTF-8. Each is refused before its body runs, and
// nothing is written under the scratch home. The commands come from the
// table, so a new one is covered by adding it there.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "../src/webview/ipc.hpp"
#include "command_fixtures.hpp"
#include "quorvanta/platform/launcher.hpp"
#include "quorvanta/ui/commands/admin_commands.hpp"
#include "quorvanta/ui/commands/asset_commands.hpp"
#include "quorvanta/ui/commands/config_commands.hpp"
#include "quorvanta/ui/commands/game_license_commands.hpp"
#include "quorvanta/ui/commands/launch_commands.hpp"
#include "quorvanta/ui/commands/log_commands.hpp"
#include "quorvanta/ui/commands/login_commands.hpp"
#include "quorvanta/ui/commands/service_commands.hpp"
#include "quorvanta/ui/commands/window_commands.hpp"
#include "temp_dir.hpp"

namespace quorvanta::ui::commands {
namespace {

namespace fs = std::filesystem;
using namespace quorvanta::ui::testing;
using nlohmann::json;

// Every file under `root` with its content (folders as "name/").
std::map<std::string, std::string> files_under(const fs::path& root) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string relative = fs::relative(it->path(), root).string();
    if (it->is_directory()) {
      out[relative + "/"] = "";
      continue;
    }
    std::ifstream in(it->path(), std::ios::binary);
    out[relative] = std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return out;
}

// Fails the test if any body ever gets this far.
class RefusingLauncher final : public platform::Launcher {
 public:
  Expected<void, std::string> open_with_default_handler(const std::string& target) override { return opened(target); }
  Expected<void, std::string> launch_desktop_entry(const std::string& entry) override { return opened(entry); }
  Expected<void, std::string> spawn_program(const std::vector<std::string>& argv) override {
    return opened(argv.empty() ? std::string() : argv.front());
  }

 private:
  static Expected<void, std::string> opened(const std::string& target) {
    ADD_FAILURE() << "a body launched " << target;
    return unexpected(std::string("refused in tests"));
  }
};

json valid_value(ArgType type) {
  switch (type) {
    case ArgType::Text: return "x";
    case ArgType::I64: return 1;
    case ArgType::U32: return 1;
    case ArgType::Bool: return true;
    case ArgType::Record: return json::object();
    case ArgType::RecordList: return json::array();
  }
  return nullptr;
}

json wrong_value(ArgType type) {
  switch (type) {
    case ArgType::Text: return 5;
    case ArgType::I64: return "1";
    case ArgType::U32: return -1;
    case ArgType::Bool: return "yes";
    case ArgType::Record: return "text";
    case ArgType::RecordList: return json::object();
  }
  return nullptr;
}

// Stands in the arguments' JSON for a value that is spliced in as raw text.
constexpr std::string_view kRawValue = "@raw@";
constexpr std::string_view kRaw = "\"@raw@\"";

class CommandBadInput : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : kHomeVariables) {
      const char* old = ::getenv(name);
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
      const fs::path folder = home_.path() / name;
      fs::create_directories(folder);
      ::setenv(name, folder.c_str(), 1);
    }
    app->set_paths(webview::PathResolver());
    app->state().manage(std::make_shared<AppState>(AppState{engine, app}));
    register_window_commands(dispatcher);
    register_admin_commands(dispatcher);
    register_config_commands(dispatcher);
    register_log_commands(dispatcher);
    register_login_commands(dispatcher);
    register_asset_commands(dispatcher, tasks.executor());
    register_service_commands(dispatcher);
    register_launch_commands(dispatcher, std::make_shared<RefusingLauncher>());
    register_game_license_commands(dispatcher, [] { return std::shared_ptr<game_license::GameLicenses>(); });
    before_ = files_under(home_.path());
  }
  void TearDown() override {
    EXPECT_EQ(files_under(home_.path()), before_) << "a refused command wrote under the home folder";
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

  // Sends one invocation as the page's message text (the name as it is, so
  // it may carry bytes that are not UTF-8); the reader's refusal or the
  // dispatcher's answer.
  std::string send(std::string_view command, const json& args, const std::string& raw = {}) {
    std::string args_text = args.dump();
    if (const auto at = args_text.find(kRaw); at != std::string::npos) args_text.replace(at, kRaw.size(), raw);
    std::string text = R"({"kind":"invoke","id":7,"cmd":")" + std::string(command) + R"(","args":)" + args_text + "}";
    auto message = webview::parse_page_message(text);
    if (!message) return "unread: " + message.error();
    return invoke(message->command, message->args);
  }

  // The dispatcher's answer to arguments as the message reader gives them.
  std::string invoke(const std::string& command, const json& args) {
    Answer answer;
    webview::Responder held = answer.responder();
    const bool handled = dispatcher.invoke(command, args, held);
    tasks.run();
    held.abandon();
    if (!handled) return "not handled";
    if (!answer.answered) return "no answer";
    if (answer.ok) return "ok: " + answer.payload.substr(0, 200);
    return answer.failure();
  }

  static constexpr const char* kHomeVariables[] = {"HOME",          "XDG_CONFIG_HOME", "XDG_DATA_HOME",
                                                   "XDG_CACHE_HOME", "XDG_STATE_HOME",  "XDG_RUNTIME_DIR"};
  TempDir home_;
  std::map<std::string, std::optional<std::string>> saved_;
  std::map<std::string, std::string> before_;
  std::shared_ptr<FakeApp> app = std::make_shared<FakeApp>();
  std::shared_ptr<FakeEngine> engine = std::make_shared<FakeEngine>();
  TestTasks tasks;
  Dispatcher dispatcher{app, tasks.executor()};
};

TEST_F(CommandBadInput, EveryCommandRefusesBadArgumentsBeforeItsBody) {
  // The reader takes a 10 MB text whole (the limits are the commands'); what
  // it does with a message does not depend on the command, so it reads one
  // once, and every command gets that text as the reader gave it.
  const std::string ten_mb(10U * 1024U * 1024U, 'a');
  auto big_message = webview::parse_page_message(R"({"kind":"invoke","id":1,"cmd":"ui_log","args":{"message":")" +
                                                 ten_mb + R"("}})");
  ASSERT_TRUE(big_message) << big_message.error();
  const json& ten_mb_value = big_message->args.at("message");
  ASSERT_EQ(ten_mb_value.get_ref<const std::string&>().size(), ten_mb.size());
  const std::string deep = std::string(10'000, '[') + std::string(10'000, ']');
  const json extra = {{"extra", 1}, {"__proto__", {{"admin", true}}}, {"", nullptr}, {"constructor", "x"}};
  std::size_t commands_with_args = 0;

  for (const CommandSpec& spec : command_table()) {
    SCOPED_TRACE(std::string(spec.name));
    const std::string name(spec.name);
    const auto prefix = [&name](std::string_view key) {
      return "invalid args `" + std::string(key) + "` for command `" + name + "`: ";
    };
    // A message whose text is not UTF-8 is refused by the reader, whatever
    // the command: in the name, in a key, in a value.
    for (const std::string& raw : {std::string("{\"k\xff\":1}"), std::string("\"\xc3\x28\""), std::string("\"\xed\xa0\x80\"")}) {
      EXPECT_EQ(send(name, json{{"k", std::string(kRawValue)}}, raw),
                "unread: message is not a JSON object");
    }
    EXPECT_EQ(send(name + "\xff", json::object()), "unread: message is not a JSON object");
    // A command without arguments ignores whatever comes as its arguments,
    // as the table's rules say: nothing more to refuse there.
    if (spec.args.empty()) continue;
    ++commands_with_args;

    json valid = json::object();
    for (const ArgSpec& arg : spec.args) valid[std::string(arg.key)] = valid_value(arg.type);
    const ArgSpec* first_required = nullptr;
    for (const ArgSpec& arg : spec.args) {
      if (!arg.optional && first_required == nullptr) first_required = &arg;
    }
    // Missing keys, or arguments that are no object at all.
    if (first_required != nullptr) {
      const std::string missing = prefix(first_required->key) + "command " + name + " missing required key " +
                                  std::string(first_required->key);
      for (const json& args : {json::object(), json::array({1, 2}), json("text"), json(5), extra}) {
        EXPECT_EQ(send(name, args), missing) << args.dump();
      }
    }

    for (const ArgSpec& arg : spec.args) {
      SCOPED_TRACE(std::string(arg.key));
      const std::string key(arg.key);
      const auto with = [&](json value) {
        json args = valid;
        args[key] = std::move(value);
        return args;
      };
      // A wrong type; extra keys beside it change nothing.
      const std::string wrong = send(name, with(wrong_value(arg.type)));
      EXPECT_TRUE(wrong.starts_with(prefix(key) + "invalid ")) << wrong;
      json with_extra = with(wrong_value(arg.type));
      with_extra.update(extra);
      EXPECT_EQ(send(name, with_extra), wrong);

      // A 10 MB text: too long, whatever the key's type (a wrong type's
      // refusal would quote all of it).
      json big_value = ten_mb_value;
      if (arg.type == ArgType::Record) big_value = json{{"text", ten_mb_value}};
      if (arg.type == ArgType::RecordList) big_value = json::array({json{{"text", ten_mb_value}}});
      EXPECT_EQ(invoke(name, with(std::move(big_value))), prefix(key) + "longer than 4194304 bytes");

      // Nested 10,000 deep: too deep for a record, the wrong type elsewhere.
      const std::string nested = send(name, with(std::string(kRawValue)), deep);
      const bool structured = arg.type == ArgType::Record || arg.type == ArgType::RecordList;
      EXPECT_EQ(nested, prefix(key) + (structured ? "nested deeper than 64 levels"
                                                  : "invalid type: sequence, expected " +
                                                        std::string(arg.type == ArgType::Text   ? "a string"
                                                                    : arg.type == ArgType::Bool ? "a boolean"
                                                                    : arg.type == ArgType::I64  ? "i64"
                                                                                                : "u32")));
    }
  }
  EXPECT_GT(commands_with_args, 20U);
}

// At the bounds: a text of exactly 4 MiB and a record nested exactly 64 deep
// are taken; one byte or one level more is refused.
TEST_F(CommandBadInput, BoundsAreInclusive) {
  const ArgSpec text{"message", ArgType::Text, false, {}};
  const ArgSpec record{"config", ArgType::Record, false, "ClientConfig"};
  const std::span<const ArgSpec> one_text(&text, 1);
  const std::span<const ArgSpec> one_record(&record, 1);
  const CommandSpec text_spec{"t", one_text, Runs::Sync, EngineLock::No, kNone};
  const CommandSpec record_spec{"r", one_record, Runs::Sync, EngineLock::No, kNone};
  EXPECT_TRUE(take_args(text_spec, json{{"message", std::string(kMaxArgBytes, 'a')}}));
  EXPECT_EQ(take_args(text_spec, json{{"message", std::string(kMaxArgBytes + 1, 'a')}}).error(),
            "invalid args `message` for command `t`: longer than 4194304 bytes");
  // A text of the wrong type is quoted in its refusal up to the bound only.
  EXPECT_EQ(take_args(record_spec, json{{"config", std::string(kMaxArgBytes, 'a')}}).error(),
            "invalid args `config` for command `r`: invalid type: string \"" + std::string(kMaxArgBytes, 'a') +
                "\", expected struct ClientConfig");
  EXPECT_EQ(take_args(record_spec, json{{"config", std::string(kMaxArgBytes + 1, 'a')}}).error(),
            "invalid args `config` for command `r`: longer than 4194304 bytes");
  const auto nested = [](std::size_t depth) {
    return json::parse(std::string(depth, '[') + std::string(depth, ']'));
  };
  EXPECT_TRUE(take_args(record_spec, json{{"config", nested(64)}}));
  EXPECT_EQ(take_args(record_spec, json{{"config", nested(65)}}).error(),
            "invalid args `config` for command `r`: nested deeper than 64 levels");
  // A record under the depth bound whose text is too long.
  EXPECT_EQ(take_args(record_spec, json{{"config", {{"a", std::string(kMaxArgBytes, 'a')}}}}).error(),
            "invalid args `config` for command `r`: longer than 4194304 bytes");
}

}  // namespace
}  // namespace quorvanta::ui::commands
