// Small pieces of the shell: panic payloads, the page protocol, the path
// resolver, event listeners, the session-ending payload and the program's
// start-up clean-up of leftovers.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../src/webview/ipc.hpp"
#include "fake_app.hpp"
#include "scoped_env.hpp"
#include "temp_dir.hpp"
#include "quorvanta/logging/filter.hpp"
#include "quorvanta/logging/log.hpp"
#include "quorvanta/logging/setup.hpp"
#include "quorvanta/ui/client_ui.hpp"
#include "quorvanta/ui/panic.hpp"
#include "quorvanta/ui/webview/page_info.hpp"
#include "quorvanta/ui/webview/paths.hpp"

namespace quorvanta::ui {
namespace {

using namespace quorvanta::ui::testing;

// Rethrows the given exception so that current_exception_payload runs inside a catch block. That
// function reads the exception being handled at that moment, and it gives its fallback text when
// nothing is in flight.
std::string payload_of(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (...) {
    return current_exception_payload();
  }
}

// The console filter in force once start-up has set up its log, with no
// log-filter variable: the program's own lines from INFO on, and DEBUG too
// from the webview layer, the engine and the shell (whatever module inside
// them logs). Read from what reaches standard output, since the file's own
// filter passes INFO of self-update and the geometry guard as well. No
// library's records come into this log, so no target here is a library's.
TEST(StartUpConsoleFilter, InForceAfterInitLogging) {
  ::unsetenv(logging::kConsoleFilterVariable);
  // init_logging gets a fresh folder under this TempDir for its log files, so the test writes no
  // logs outside its own folder.
  const TempDir dir;
  const client_ui::ShellHooks hooks = client_ui::program_hooks();
  // The console logger is installed first. init_logging then adds the file log under dir/logs, and
  // the ASSERT stops the test if that setup reports failure.
  hooks.install_console_logger();
  ASSERT_TRUE(hooks.init_logging(dir.path() / "logs"));
  using logging::Level;
  // Each row is one record to log and whether it must reach standard output. For example, DEBUG
  // from quorvanta_types::network::tcp_connection is dropped, while DEBUG from
  // quorvanta_client::models::client::heartbeat is shown because it falls under the engine's
  // target. TRACE is dropped for every target.
  const struct {
    Level level;
    const char* target;
    bool shown;
  } rows[] = {
      // The program's own targets.
      {Level::Info, "client_update", true},
      {Level::Info, "geometry_guard", true},
      {Level::Info, "ui", true},
      {Level::Info, "quorvanta_types::network::tcp_connection", true},
      {Level::Warn, "quorvanta_types::network::tcp_connection", true},
      {Level::Debug, "quorvanta_types::network::tcp_connection", false},
      {Level::Debug, "client_update", false},
      {Level::Debug, "geometry_guard", false},
      // The webview layer, the engine and the shell.
      {Level::Debug, "webview", true},
      {Level::Debug, "webview::window", true},
      {Level::Debug, "quorvanta_client::models::client", true},
      {Level::Debug, "quorvanta_client::models::client::heartbeat", true},
      {Level::Debug, "quorvanta_client::utils::usb_monitor", true},
      {Level::Debug, "quorvanta_client_ui::commands", true},
      {Level::Debug, "quorvanta_client_ui::shell::client_config", true},
      {Level::Trace, "quorvanta_client::models::client", false},
      {Level::Trace, "webview", false},
  };
  ::testing::internal::CaptureStdout();
  // Each record's text holds its row index between "console row " and " end". The closing word
  // keeps row 1's marker from matching inside row 12's text: "console row 1 end" is not found in
  // "console row 12 end".
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    QV_LOG(rows[i].level, rows[i].target, {}, "console row {} end", i);
  }
  const std::string console = ::testing::internal::GetCapturedStdout();
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    // A row counts as shown only if its exact marker appears in the captured output. A mismatch
    // reports the level name and the target, which identify the failing row.
    const bool shown = console.find("console row " + std::to_string(i) + " end") != std::string::npos;
    EXPECT_EQ(shown, rows[i].shown) << logging::level_name(rows[i].level) << " " << rows[i].target;
  }
  // Installing an empty sink list drops the sinks this test set up, so its loggers do not carry
  // into later tests.
  logging::install_sinks({});
}

// A valid log-filter variable replaces the default whole; one that does not
// parse leaves the default in force.
TEST(StartUpConsoleFilter, TheVariableReplacesTheDefault) {
  // The hooks are the program's own. Each case sets the filter variable before reinstalling the
  // console logger, so every case gets a logger built with that case's value.
  const client_ui::ShellHooks hooks = client_ui::program_hooks();
  // "warn" hides both lines. "client_update=info" shows the update line but, by replacing the
  // default whole, also drops engine DEBUG. "loud" is no level, so "client_update=loud" does not
  // parse and the default stays: update INFO and engine DEBUG both show.
  const struct {
    const char* variable;
    bool info_shown;
    bool engine_debug_shown;
  } cases[] = {
      {"warn", false, false},
      {"client_update=info", true, false},
      {"client_update=loud", true, true},
  };
  for (const auto& c : cases) {
    ::setenv(logging::kConsoleFilterVariable, c.variable, 1);
    hooks.install_console_logger();
    ::testing::internal::CaptureStdout();
    QV_LOG_INFO("client_update", "update line");
    QV_LOG_DEBUG("quorvanta_client::models::client", "engine line");
    const std::string console = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(console.find("update line") != std::string::npos, c.info_shown) << c.variable;
    EXPECT_EQ(console.find("engine line") != std::string::npos, c.engine_debug_shown) << c.variable;
  }
  ::unsetenv(logging::kConsoleFilterVariable);
  // Clears the environment and the sinks so the last case's filter does not reach other tests.
  logging::install_sinks({});
}

// A runtime_error yields its what() text. A std::string and a string literal (thrown as const
// char*) are taken as text. Any other type, here an int, gives the fixed fallback text.
TEST(Panic, Payloads) {
  EXPECT_EQ(payload_of(std::make_exception_ptr(std::runtime_error("disk full at 3"))), "disk full at 3");
  EXPECT_EQ(payload_of(std::make_exception_ptr(std::string("owned text"))), "owned text");
  EXPECT_EQ(payload_of(std::make_exception_ptr("static text")), "static text");
  EXPECT_EQ(payload_of(std::make_exception_ptr(42)), "non-string panic payload");
  // Called outside any handler, there is no current exception, so the same fallback text comes
  // back.
  EXPECT_EQ(current_exception_payload(), "non-string panic payload");  // nothing in flight
}

TEST(Panic, LocationAndBacktrace) {
  const auto here = std::source_location::current();
  // format_location joins file name, line and column with colons, e.g. "test_shell.cpp:132:27" in
  // form.
  EXPECT_EQ(format_location(here), std::string(here.file_name()) + ":" + std::to_string(here.line()) + ":" +
                                       std::to_string(here.column()));
  // The backtrace text numbers its frames, and the first frame starts with two spaces, "0" and a
  // colon.
  EXPECT_NE(capture_backtrace().find("  0: "), std::string::npos);
}

// EXPECT_DEATH runs the block in a child process, so the hook is installed inside it. The pattern
// requires the location in this file with line and column, the exact payload, and then a backtrace
// field.
TEST(PanicDeathTest, InvariantFailureLogsPanicWithItsFields) {
  EXPECT_DEATH(
      {
        install_panic_hook();
        panic("Must be called on the main thread");
      },
      "PANIC location=.*test_shell.cpp:[0-9]+:[0-9]+ payload=Must be called on the main thread backtrace=");
}

// An exception that leaves a std::thread's function ends the process through std::terminate. The
// hook then has no source location and reports "unknown" with the exception's text.
TEST(PanicDeathTest, UncaughtExceptionsLogTheirPayload) {
  EXPECT_DEATH(
      {
        install_panic_hook();
        std::thread([] { throw std::runtime_error("formatted 7"); }).join();
      },
      "PANIC location=unknown payload=formatted 7");
  // A thrown int has no text, so the hook logs the fallback payload.
  EXPECT_DEATH(
      {
        install_panic_hook();
        std::thread([] { throw 7; }).join();
      },
      "payload=non-string panic payload");
}

// For a fatal signal, the hook puts the signal's name in the location field.
TEST(PanicDeathTest, FatalSignalsAreReported) {
  EXPECT_DEATH(
      {
        install_panic_hook();
        std::raise(SIGSEGV);
      },
      "PANIC location=SIGSEGV");
}

TEST(PageProtocol, Messages) {
  using webview::parse_page_message;
  // An invoke message needs a kind, a non-negative integer id and a cmd string. Its args object is
  // passed through as parsed.
  auto invoke = parse_page_message(R"({"kind":"invoke","id":7,"cmd":"user_login","args":{"username":"a"}})");
  ASSERT_TRUE(invoke);
  EXPECT_EQ(invoke->id, 7);
  EXPECT_EQ(invoke->command, "user_login");
  EXPECT_EQ(invoke->args.dump(), R"({"username":"a"})");
  // A missing args becomes an empty object, not an error.
  EXPECT_EQ(parse_page_message(R"({"kind":"invoke","id":1,"cmd":"x"})")->args.dump(), "{}");
  // 2^53 = 9007199254740992 is accepted, while 2^53+1 in the list below is refused. That is the
  // edge past which a double no longer holds every integer exactly.
  EXPECT_EQ(parse_page_message(R"({"kind":"invoke","id":9007199254740992,"cmd":"x"})")->id, 9007199254740992);
  // Each rejected input breaks one rule: empty text, a non-object, a negative or fractional id, no
  // id, an id above 2^53, an id given as a string, no cmd, no kind, or text that is not JSON.
  for (const char* bad : {"", "[]", "{\"kind\":\"invoke\",\"id\":-1,\"cmd\":\"x\"}",
                          "{\"kind\":\"invoke\",\"id\":1.5,\"cmd\":\"x\"}", "{\"kind\":\"invoke\",\"cmd\":\"x\"}",
                          "{\"kind\":\"invoke\",\"id\":9007199254740993,\"cmd\":\"x\"}",
                          "{\"kind\":\"invoke\",\"id\":\"1\",\"cmd\":\"x\"}", "{\"kind\":\"invoke\",\"id\":1}",
                          "{\"id\":1,\"cmd\":\"x\"}", "not json"}) {
    EXPECT_FALSE(parse_page_message(bad)) << bad;
  }
}

TEST(PageProtocol, OriginsAndScripts) {
  // Only the app scheme with host exactly "localhost" passes, with or without a path after it.
  EXPECT_TRUE(webview::is_app_origin("app://localhost/idle"));
  EXPECT_TRUE(webview::is_app_origin("app://localhost"));
  // A host that only starts with "localhost", another scheme, another host or a non-URL all fail
  // the origin check.
  for (const char* uri : {"app://localhost.evil/", "app://localhostx", "https://localhost/", "about:blank",
                          "asset://localhost/x", "app://other/"}) {
    EXPECT_FALSE(webview::is_app_origin(uri)) << uri;
  }
  // Payloads travel as string literals: nothing in them can end the script.
  EXPECT_EQ(webview::reply_script(3, true, R"({"a":"</script>"})"),
            R"(window.__qv_native&&window.__qv_native.reply(3,true,"{\"a\":\"</script>\"}");)");
  // Both the event name and its payload are emitted as quoted string literals. The guard before
  // the call makes the script do nothing when window.__qv_native is not set.
  EXPECT_EQ(webview::event_script("ui-command", "\"UserLogout\""),
            R"(window.__qv_native&&window.__qv_native.event("ui-command","\"UserLogout\"");)");
  EXPECT_EQ(webview::reply_script(1, false, "\"a\u2028b\""),
            R"(window.__qv_native&&window.__qv_native.reply(1,false,"\"a\u2028b\"");)");
}

// os_locale reads LC_ALL first, then LC_MESSAGES, then LANG, and skips an empty value. It drops
// the part after "." or "@" and turns "_" into "-". C, POSIX, text with other characters, or
// nothing set at all gives no locale.
TEST(PageInfo, LocaleFromTheEnvironment) {
  struct Row {
    std::map<std::string, std::string> env;
    std::optional<std::string> locale;
  };
  const Row rows[] = {
      {{{"LANG", "de_AT.UTF-8"}}, "de-AT"},
      {{{"LANG", "tr_TR.UTF-8"}, {"LC_MESSAGES", "en_GB.UTF-8"}}, "en-GB"},
      {{{"LANG", "tr_TR.UTF-8"}, {"LC_MESSAGES", "en_GB"}, {"LC_ALL", "fr_FR"}}, "fr-FR"},
      {{{"LANG", "sr_RS@latin"}}, "sr-RS"},
      {{{"LANG", "ar"}}, "ar"},
      {{{"LANG", "C.UTF-8"}}, std::nullopt},
      {{{"LANG", "POSIX"}}, std::nullopt},
      {{{"LC_ALL", ""}, {"LANG", "pt_BR.UTF-8"}}, "pt-BR"},
      {{{"LANG", "en_US'; alert(1)"}}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& row : rows) {
    // The lookup lambda answers only from the row's map, so the process environment never affects
    // the result.
    auto locale = webview::os_locale([&](const char* name) -> std::optional<std::string> {
      auto it = row.env.find(name);
      if (it == row.env.end()) return std::nullopt;
      return it->second;
    });
    EXPECT_EQ(locale, row.locale);
  }
  // page_info_script emits a fixed object with gpu, locale and platform, writing null when no
  // locale is given.
  EXPECT_EQ(webview::page_info_script("de-AT", true),
            R"(window.__qv_native_info = {"gpu":true,"locale":"de-AT","platform":"linux"};)");
  EXPECT_EQ(webview::page_info_script(std::nullopt, false),
            R"(window.__qv_native_info = {"gpu":false,"locale":null,"platform":"linux"};)");
}

TEST(PageProtocol, DialogRequests) {
  auto message = webview::parse_page_message(
      R"({"kind":"dialog","id":8,"title":"Exit","message":"Sure?","level":"warning","okLabel":"Exit","cancelLabel":"Stay"})");
  ASSERT_TRUE(message);
  // dialog_request copies title, message, level and both button labels from the parsed message.
  const auto request = webview::dialog_request(*message);
  EXPECT_EQ(request.title, "Exit");
  EXPECT_EQ(request.message, "Sure?");
  EXPECT_EQ(request.level, "warning");
  EXPECT_EQ(request.ok_label, "Exit");
  EXPECT_EQ(request.cancel_label, "Stay");
  // A level outside the accepted set ("x") becomes "info", and missing labels default to OK and
  // Cancel.
  const auto defaults = webview::dialog_request(*webview::parse_page_message(R"({"kind":"dialog","id":9,"level":"x"})"));
  EXPECT_EQ(defaults.level, "info");
  EXPECT_EQ(defaults.ok_label, "OK");
  EXPECT_EQ(defaults.cancel_label, "Cancel");
}

TEST(PageProtocol, OnlySealedMessagesPass) {
  // new_message_seal yields 32 characters and a different value on each call, as the next two
  // checks show.
  const auto seal = webview::new_message_seal();
  ASSERT_TRUE(seal);
  EXPECT_EQ(seal->size(), 32U);
  EXPECT_NE(*seal, *webview::new_message_seal());
  const std::string body = R"({"kind":"invoke","id":1,"cmd":"exit_app","args":{}})";
  // unseal_message passes only text that starts with the exact seal, and returns what follows it.
  // The seal alone yields an empty body.
  EXPECT_EQ(webview::unseal_message(*seal + body, *seal), std::optional<std::string_view>(body));
  EXPECT_EQ(webview::unseal_message(*seal, *seal), std::optional<std::string_view>(""));
  std::string near = *seal;
  // Changing only the last character gives a seal that differs in exactly one place.
  near.back() = near.back() == '0' ? '1' : '0';
  // Each of these is refused: a body with no seal, a seal off by one character, a seal missing its
  // first character, a seal cut to 31 characters, and empty text.
  for (const std::string& text : {body, near + body, seal->substr(1) + body, seal->substr(0, 31), std::string()}) {
    EXPECT_EQ(webview::unseal_message(text, *seal), std::nullopt) << text;
  }
  // No seal at all lets nothing through.
  EXPECT_EQ(webview::unseal_message(body, ""), std::nullopt);
  // The seal reaches the page as one string literal.
  EXPECT_NE(webview::seal_script(*seal).find("const seal = \"" + *seal + "\";"), std::string::npos);
}

TEST(Paths, XdgRules) {
  std::map<std::string, std::string> env = {{"HOME", "/home/u"},
                                            {"XDG_CONFIG_HOME", "/cfg"},
                                            {"XDG_DATA_HOME", "relative/ignored"},
                                            {"XDG_CACHE_HOME", ""}};
  // The lambda captures env by reference, so later edits to the map change what the resolver sees.
  webview::PathResolver paths([&](const char* name) -> std::optional<std::string> {
    auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  });
  // An absolute XDG_CONFIG_HOME is used as it stands. A relative XDG_DATA_HOME and an empty
  // XDG_CACHE_HOME are both ignored, and HOME's defaults are used instead.
  EXPECT_EQ(*paths.config_dir(), "/cfg");
  EXPECT_EQ(*paths.data_dir(), "/home/u/.local/share");
  EXPECT_EQ(*paths.cache_dir(), "/home/u/.cache");
  EXPECT_EQ(*paths.state_dir(), "/home/u/.local/state");
  // Each app folder is the base folder plus "Quorvanta".
  EXPECT_EQ(*paths.app_config_dir(), "/cfg/Quorvanta");
  EXPECT_EQ(*paths.app_local_data_dir(), "/home/u/.local/share/Quorvanta");
  EXPECT_EQ(*paths.app_cache_dir(), "/home/u/.cache/Quorvanta");
  // With no XDG_RUNTIME_DIR, the runtime folder is the app cache folder plus "run".
  EXPECT_EQ(*paths.runtime_dir(), "/home/u/.cache/Quorvanta/run");
  // The resolver reads the variable again on each call, so setting it now changes the next answer.
  env["XDG_RUNTIME_DIR"] = "/run/user/1000";
  EXPECT_EQ(*paths.runtime_dir(), "/run/user/1000");
}

TEST(Events, NativeListenersRunOnTheSendingThreadBeforeThePages) {
  FakeApp app;
  std::vector<std::string> seen;
  std::thread::id listener_thread;
  // The check inside the listener proves it ran before the page event was queued.
  const auto id = app.listen("client-runtime-state", [&](const std::string& payload) {
    seen.push_back(payload);
    listener_thread = std::this_thread::get_id();
    EXPECT_TRUE(app.page_events.empty());
  });
  // A listener for another event name must not be called by this emit.
  app.listen("other", [&](const std::string&) { seen.push_back("other"); });
  std::thread sender([&] { EXPECT_TRUE(app.emit("client-runtime-state", R"({"type":"connecting"})")); });
  const auto sender_id = sender.get_id();
  sender.join();
  EXPECT_EQ(seen, (std::vector<std::string>{R"({"type":"connecting"})"}));
  // The listener ran on the sender thread itself, so emit calls native listeners directly rather
  // than through a queue.
  EXPECT_EQ(listener_thread, sender_id);
  ASSERT_EQ(app.page_events.size(), 1U);
  EXPECT_EQ(app.page_events[0].first, "client-runtime-state");
  app.unlisten(id);
  // After unlisten, emit still reports success, but the removed listener no longer runs and seen
  // keeps one entry.
  EXPECT_TRUE(app.emit("client-runtime-state", "{}"));
  EXPECT_EQ(seen.size(), 1U);
}

TEST(ShellListeners, SessionEndingPayload) {
  // Only a JSON object whose session_still_active is the boolean true gives true. The string
  // "true", a missing key, an array, a bare true or unparsable text all give false.
  const std::pair<const char*, bool> rows[] = {
      {R"({"session_still_active": true})", true},  {R"({"session_still_active": false})", false},
      {R"({"session_still_active": "true"})", false}, {R"({})", false},
      {"not json", false},                            {"[true]", false},
      {"true", false},
  };
  for (const auto& [payload, flag] : rows) EXPECT_EQ(client_ui::session_still_active(payload), flag) << payload;
}

// The names in `folder`, sorted.
std::vector<std::string> names_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  // Directory iteration order is unspecified, so the names are sorted before they are compared.
  std::sort(names.begin(), names.end());
  return names;
}

// Start-up's first step, on its thread of its own, is the one place that
// removes what earlier updates left in the temporary folder, and the pushed
// files a crash cut short in the user's Downloads folder. The program finds
// both through the environment, which points them into this test's folder:
// the machine's own are never touched.
TEST(ProgramHooks, StartUpRemovesTheLeftoversOfEarlierUpdates) {
  const TempDir temp;
  // The temporary folder and home both live inside this test's folder.
  const std::filesystem::path tmp = temp.path() / "tmp";
  const std::filesystem::path home = temp.path() / "home";
  // Three names shaped like an update's leftovers (a bundle, an extract folder, a swap script) sit
  // next to one file that must stay.
  temp.write("tmp/vq-update-41-bundle.bin", "archive");
  temp.write("tmp/vq-update-extract-41/swap.sh", "script");
  temp.write("tmp/vq-linux-swap-41", "script");
  temp.write("tmp/kept.txt", "not an update's");
  // user-dirs.dirs moves Downloads to $HOME/Fetched, so the clean-up can only find the push folder
  // by reading this file.
  temp.write("home/.config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n");
  // One part file carries another process id and one carries this process's id. Only the first is
  // removed.
  const std::string of_another = ".quorvanta-push-" + std::to_string(::getpid() + 1) + "-1.part";
  const std::string of_this = ".quorvanta-push-" + std::to_string(::getpid()) + "-1.part";
  temp.write("home/Fetched/Quorvanta/" + of_another, "half a file");
  temp.write("home/Fetched/Quorvanta/" + of_this, "a transfer of this process");
  temp.write("home/Fetched/Quorvanta/report.pdf", "a finished file");
  {
    // ScopedEnv holds these overrides for this block only.
    ScopedEnv env;
    env.set("TMPDIR", tmp.string());
    env.set("HOME", home.string());
    env.set("XDG_CONFIG_HOME", (home / ".config").string());
    client_ui::program_hooks().cleanup_stale_update_temp();
  }
  // Only the file that is not an update's remains in the temporary folder.
  EXPECT_EQ(names_in(tmp), std::vector<std::string>{"kept.txt"});
  std::vector<std::string> kept{of_this, "report.pdf"};
  std::sort(kept.begin(), kept.end());
  // The part file of this process and the finished report are kept.
  EXPECT_EQ(names_in(home / "Fetched" / "Quorvanta"), kept);
}

}  // namespace
}  // namespace quorvanta::ui
