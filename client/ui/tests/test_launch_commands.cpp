// The launch commands: the gate (lock, session, staff), the choice of opener
// for each kind of target, the refusals that open nothing, and the order in
// which "launch_menu_app" tries its three arguments.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>

#include "command_fixtures.hpp"
#include "quorvanta/logging/log.hpp"
#include "quorvanta/ui/commands/launch_commands.hpp"
#include "temp_dir.hpp"

namespace quorvanta::ui::commands {
namespace {

using namespace quorvanta::ui::testing;
using nlohmann::json;

// An engine whose launch gate is whatever the test sets, with display_mode answering nothing. The
// default gate lets launches through, so the tests other than the gate table reach the openers.
class GateEngine final : public EngineHandle {
 public:
  asio::awaitable<std::optional<ClientDisplayMode>> display_mode() override { co_return std::nullopt; }
  asio::awaitable<LaunchGate> launch_gate() override { co_return gate; }
  // Fields are in locked, session, staff order, as the gate table builds them; unlocked with a
  // session is the first allowed row in that table.
  LaunchGate gate{false, true, false};
};

// Records what was opened and how; fails the targets listed in `failing`.
class RecordingLauncher final : public platform::Launcher {
 public:
  // Each opener records its own leading word, so `opened` shows which of the three the command
  // picked for a target.
  Expected<void, std::string> open_with_default_handler(const std::string& target) override {
    return record("default " + target, target);
  }
  Expected<void, std::string> launch_desktop_entry(const std::string& path_or_id) override {
    return record("desktop " + path_or_id, path_or_id);
  }
  Expected<void, std::string> spawn_program(const std::vector<std::string>& argv) override {
    std::string line = "spawn";
    for (const auto& arg : argv) line += " " + arg;
    // spawn_program matches `failing` against argv.front(), so it relies on argv holding at least
    // the program path; the recorded line joins every argument after "spawn".
    return record(line, argv.front());
  }
  std::vector<std::string> opened;
  std::vector<std::string> failing;

 private:
  // The line is recorded before the failure check, so `opened` lists every attempt, including
  // those made to fail. A target listed in `failing` answers the error text that launch_menu_app
  // passes on after "Failed to launch: ".
  Expected<void, std::string> record(std::string line, const std::string& target) {
    opened.push_back(std::move(line));
    if (std::find(failing.begin(), failing.end(), target) != failing.end()) {
      return unexpected("open failed: no handler");
    }
    return {};
  }
};

// Only Warn is enabled, so the sink collects warnings alone; the gate table expects exactly one
// denial line per refused launch and none for an allowed one.
class Warnings final : public logging::LogSink {
 public:
  bool enabled(logging::Level level, std::string_view) const override { return level == logging::Level::Warn; }
  void write(const logging::LogRecord& record) override { lines.push_back(record.message); }
  std::vector<std::string> lines;
};

class LaunchCommandsTest : public ::testing::Test {
 protected:
  // The AppState holding the engine is managed before the commands are registered and invoked. The
  // executable gets owner read, write and execute bits, while the document is written with no
  // change of bits; the target table shows that difference choosing spawn for one and the default
  // handler for the other.
  void SetUp() override {
    logging::install_sinks({warnings});
    app->state().manage(std::make_shared<AppState>(AppState{engine, app}));
    register_launch_commands(dispatcher, launcher);
    exe = dir.write("bin/game", "#!/bin/sh\n");
    std::filesystem::permissions(exe, std::filesystem::perms::owner_all);
    doc = dir.write("docs/readme.txt", "hello");
  }
  // Installing no sinks detaches the fixture's Warnings, which is destroyed with the fixture.
  void TearDown() override { logging::install_sinks({}); }

  // invoke returns true only when it accepted the command; tasks.run() then drains the queued
  // work, so the answer exists before the checks read it.
  Answer invoke(const std::string& name, const json& args) {
    Answer answer;
    EXPECT_TRUE(dispatcher.invoke(name, args, answer.responder()));
    tasks.run();
    EXPECT_TRUE(answer.answered);
    return answer;
  }
  // The answer's text: the JSON string answered, or the failure.
  std::string outcome(const std::string& name, const json& args) {
    Answer answer = invoke(name, args);
    // A refusal is prefixed with "rejected " so allowed and refused answers compare as one string
    // in the tables.
    if (!answer.ok) return "rejected " + answer.failure();
    return answer.payload;
  }

  TempDir dir;
  std::filesystem::path exe;
  std::filesystem::path doc;
  std::shared_ptr<Warnings> warnings = std::make_shared<Warnings>();
  std::shared_ptr<FakeApp> app = std::make_shared<FakeApp>();
  std::shared_ptr<GateEngine> engine = std::make_shared<GateEngine>();
  std::shared_ptr<RecordingLauncher> launcher = std::make_shared<RecordingLauncher>();
  TestTasks tasks;
  Dispatcher dispatcher{app, tasks.executor()};
};

TEST_F(LaunchCommandsTest, BothLaunchesAreGatedOnTheLockTheSessionAndStaff) {
  struct Row {
    bool locked, session, staff;
    bool allowed;
  };
  // Allowed exactly when unlocked and either a session or staff is present; being locked refuses
  // even with both. For example {false,false,true} opens, while {false,false,false} and
  // {true,true,true} do not.
  const Row rows[] = {
      {false, true, false, true},   {false, false, true, true},  {false, true, true, true},
      {false, false, false, false}, {true, true, false, false},  {true, false, true, false},
      {true, true, true, false},
  };
  for (const Row& row : rows) {
    // Both launch commands share the gate, so each row is checked through each command, with the
    // opened list and the warnings cleared first.
    for (const char* command : {"launch_menu_app", "launch_app"}) {
      SCOPED_TRACE(::testing::Message() << command << " locked=" << row.locked << " session=" << row.session
                                        << " staff=" << row.staff);
      engine->gate = LaunchGate{row.locked, row.session, row.staff};
      launcher->opened.clear();
      warnings->lines.clear();
      // A web address as exePath goes to the default handler, so an allowed launch leaves exactly
      // one "default" entry.
      const std::string got = outcome(command, {{"exePath", "https://cafe.example"}});
      if (row.allowed) {
        // For a target opened from exePath, launch_app answers null and launch_menu_app answers
        // the JSON string "local".
        EXPECT_EQ(got, std::string(command) == "launch_app" ? "null" : R"("local")");
        EXPECT_EQ(launcher->opened, std::vector<std::string>{"default https://cafe.example"});
        EXPECT_TRUE(warnings->lines.empty());
      } else {
        EXPECT_EQ(got, "rejected launchDeniedLocked");
        EXPECT_TRUE(launcher->opened.empty());
        ASSERT_EQ(warnings->lines.size(), 1U);
        // The denial warning prints the staff flag under the name admin, in locked, session, admin
        // order.
        EXPECT_EQ(warnings->lines[0], fmt::format("[launch] denied: locked={} session={} admin={}", row.locked,
                                                  row.session, row.staff));
      }
    }
  }
}

TEST_F(LaunchCommandsTest, EachKindOfTargetHasItsOpener) {
  struct Row {
    std::string target;
    std::string answer;
    std::vector<std::string> opened;
  };
  // Surrounding spaces are trimmed before the opener is chosen. URL schemes, the plain document
  // and the folder go to the default handler; only the executable file is spawned; a .desktop path
  // or bare id goes to launch_desktop_entry. The refused rows are a leading dash, the file,
  // javascript and smb schemes, and a blank target, all failing before any opener is called.
  const std::vector<Row> rows = {
      {" https://cafe.example/menu ", R"("local")", {"default https://cafe.example/menu"}},
      {"steam://rungameid/570", R"("local")", {"default steam://rungameid/570"}},
      {"com.epicgames.launcher://apps/x", R"("local")", {"default com.epicgames.launcher://apps/x"}},
      {exe.string(), R"("local")", {"spawn " + exe.string()}},
      {doc.string(), R"("local")", {"default " + doc.string()}},
      {dir.path().string(), R"("local")", {"default " + dir.path().string()}},
      {"/usr/share/applications/game.desktop", R"("local")", {"desktop /usr/share/applications/game.desktop"}},
      {"game.desktop", R"("local")", {"desktop game.desktop"}},
      // Refused before any opener starts.
      {"-rf", "rejected launchTargetMissing", {}},
      {"--help=https://x", "rejected launchTargetMissing", {}},
      {"file:///etc/shadow", "rejected launchTargetMissing", {}},
      {"javascript:alert(1)", "rejected launchTargetMissing", {}},
      {"smb://server/share", "rejected launchTargetMissing", {}},
      {"   ", "rejected launchTargetMissing", {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.target);
    launcher->opened.clear();
    // launch_menu_app folds each such refusal into launchTargetMissing, while launch_app answers
    // the specific reason.
    EXPECT_EQ(outcome("launch_menu_app", {{"exePath", row.target}}), row.answer);
    EXPECT_EQ(launcher->opened, row.opened);
  }
  // launch_app answers the refusal itself.
  EXPECT_EQ(outcome("launch_app", {{"exePath", "-x"}}), "rejected Failed to launch: target begins with '-'");
  // The refusal names the scheme alone, without its colon and slashes.
  EXPECT_EQ(outcome("launch_app", {{"exePath", "file:///etc/shadow"}}),
            "rejected Failed to launch: scheme not allowed: file");
  // A blank target is still answered with launchTargetMissing by launch_app.
  EXPECT_EQ(outcome("launch_app", {{"exePath", " "}}), "rejected launchTargetMissing");
}

TEST_F(LaunchCommandsTest, MenuLaunchTriesThePathThenTheUriThenTheStore) {
  struct Row {
    const char* what;
    json args;
    std::vector<std::string> failing;
    std::string answer;
  };
  // Each step is tried only when the one before is blank or its opener fails, and the answer names
  // the step that opened, "uri" or "store". A null storeUrl counts as absent, giving
  // launchTargetMissing, and a padded one is trimmed. When the store fails too, the answer is the
  // launcher's error after "Failed to launch: ". With no launchUri, the store comes right after
  // the path.
  const std::vector<Row> rows = {
      {"blank path, a URI", {{"exePath", "  "}, {"launchUri", "steam://run/1"}}, {}, R"("uri")"},
      {"the path fails, the URI opens",
       {{"exePath", "https://a"}, {"launchUri", "https://b"}},
       {"https://a"},
       R"("uri")"},
      {"both fail, no store",
       {{"exePath", "https://a"}, {"launchUri", "https://b"}, {"storeUrl", nullptr}},
       {"https://a", "https://b"},
       "rejected launchTargetMissing"},
      {"both fail, the store opens",
       {{"exePath", "https://a"}, {"launchUri", "https://b"}, {"storeUrl", " https://store "}},
       {"https://a", "https://b"},
       R"("store")"},
      {"the store fails too",
       {{"exePath", "https://a"}, {"storeUrl", "https://store"}},
       {"https://a", "https://store"},
       "rejected Failed to launch: open failed: no handler"},
      {"nothing given", {{"exePath", ""}, {"launchUri", " "}, {"storeUrl", ""}}, {}, "rejected launchTargetMissing"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Only the row's targets fail; `opened` is left uncleared since these rows check the answer
    // alone.
    launcher->failing = row.failing;
    EXPECT_EQ(outcome("launch_menu_app", row.args), row.answer);
  }
}

TEST_F(LaunchCommandsTest, CheckAppExists) {
  const auto link = dir.path() / "dangling";
  // A symlink whose target does not exist; its row answers false, so the check looks through the
  // link to what it points at.
  std::filesystem::create_symlink(dir.path() / "missing", link);
  struct Row {
    std::string path;
    bool exists;
  };
  // Blank paths answer false, the path is trimmed, and a directory counts as existing.
  const std::vector<Row> rows = {
      {"", false}, {"   ", false}, {exe.string(), true}, {" " + exe.string() + " ", true}, {dir.path().string(), true},
      {(dir.path() / "missing").string(), false}, {link.string(), false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    Answer answer = invoke("check_app_exists", {{"exePath", row.path}});
    // A missing path is still an ok answer, the JSON boolean false, not a refusal.
    ASSERT_TRUE(answer.ok);
    EXPECT_EQ(answer.payload, row.exists ? "true" : "false");
  }
}

}  // namespace
}  // namespace quorvanta::ui::commands
