// The launch template, the credentials' text, the launcher choice and the
// names a lent game is ended by.
#include "quorvanta/ui/game_license/launch_args.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvanta::ui::game_license {
namespace {

using Args = std::vector<std::string>;

struct FillCase {
  const char* name;
  std::string launch_template;
  LaunchValues values;
  Args expected;
};

// The last two LaunchValues fields are the app id and the launch URI, as the "store values" case
// shows. They are left empty here, with a fixed executable path.
LaunchValues account(std::string user, std::string password) {
  return LaunchValues{std::move(user), std::move(password), "/opt/games/game", "", ""};
}

TEST(GameLaunchArgs, ValuesNeverChangeHowTheTemplateSplits) {
  // The template is split into words first, and placeholders are filled inside each word. Values
  // are therefore never re-split or re-scanned. Double quotes are removed from values, and \n and
  // \r become blanks. A word that ends up empty is dropped, but "--id=" stays. The executable is
  // trimmed, so " /opt/My Game/game " gives "/opt/My Game/game". Quotes join adjacent text, so e'f
  // g'h gives "ef gh".
  const std::vector<FillCase> cases = {
      {"plain", "-login {USERNAME} {PASSWORD}", account("bob", "pw"), {"-login", "bob", "pw"}},
      {"blank in a value stays in its argument", "-login {USERNAME} {PASSWORD}", account("bob", "p w"),
       {"-login", "bob", "p w"}},
      {"a user name holding a placeholder stays that text", "{USERNAME} {PASSWORD}", account("{PASSWORD}", "secret"),
       {"{PASSWORD}", "secret"}},
      {"a user name holding its own placeholder", "u={USERNAME}", account("{USERNAME}x", "pw"), {"u={USERNAME}x"}},
      {"double quotes are dropped from values", "{PASSWORD}", account("bob", "a\"b c\""), {"ab c"}},
      {"a line break becomes a blank, still one argument", "{PASSWORD} --next", account("bob", "a\nb\r"),
       {"a b ", "--next"}},
      {"a single quote in a value opens nothing", "{PASSWORD} --next 'x y'", account("bob", "it's"),
       {"it's", "--next", "x y"}},
      {"shell characters are plain text", "--user={USERNAME}", account("bob; rm -rf ~ $(id) `id` | x", "pw"),
       {"--user=bob; rm -rf ~ $(id) `id` | x"}},
      {"executable with blanks is one argument", "\"{EXECUTABLE}\" --flag",
       LaunchValues{"u", "p", " /opt/My Game/game ", "", ""}, {"/opt/My Game/game", "--flag"}},
      {"an empty value alone gives no argument", "{APP_ID} --x", account("bob", "pw"), {"--x"}},
      {"an empty value beside text vanishes", "--id={APP_ID}", account("bob", "pw"), {"--id="}},
      {"store values", "{APP_ID} {LAUNCH_URI}", LaunchValues{"u", "p", "/g", "570", "steam://run/570"},
       {"570", "steam://run/570"}},
      {"quotes group in the template", "'a b' \"c d\" e'f g'h", account("bob", "pw"), {"a b", "c d", "ef gh"}},
      {"an unclosed quote runs to the end", "x \"unclosed arg", account("bob", "pw"), {"x", "unclosed arg"}},
      {"a backslash is an ordinary character", "a\\ b", account("bob", "pw"), {"a\\", "b"}},
      {"Unicode white space separates", "a\u3000b\u00a0c", account("bob", "pw"), {"a", "b", "c"}},
      {"Unicode white space in a value does not", "{PASSWORD}", account("bob", "a\u3000b"), {"a\u3000b"}},
      {"runs of blanks give no empty arguments", "  a   b  ", account("bob", "pw"), {"a", "b"}},
      {"blank template", " \t ", account("bob", "pw"), {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(build_launch_args(c.launch_template, c.values), c.expected) << c.name;
  }
}

TEST(GameLaunchArgs, CredentialsText) {
  struct Case {
    const char* text;
    bool ok;
    const char* user;
    const char* password;
  };
  // Two shapes are accepted: an object with string username and password (extra keys, any order
  // and outer blanks allowed), or an array of exactly two strings. Everything else, including
  // duplicate keys and trailing text, gives "parse_credentials_malformed".
  const std::vector<Case> cases = {
      {R"({"username":"bob","password":"pw"})", true, "bob", "pw"},
      {R"( {"password":"pw","username":"bob","extra":1} )", true, "bob", "pw"},
      {R"(["bob","pw"])", true, "bob", "pw"},
      {R"(["bob"])", false, "", ""},
      {R"(["bob","pw","x"])", false, "", ""},
      {R"(["bob",1])", false, "", ""},
      {R"({"username":"bob"})", false, "", ""},
      {R"({"username":1,"password":"pw"})", false, "", ""},
      {R"({"username":"a","username":"b","password":"pw"})", false, "", ""},
      {R"({"username":"bob","password":"pw"} x)", false, "", ""},
      {R"("text")", false, "", ""},
      {"not json", false, "", ""},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_credentials(c.text);
    ASSERT_EQ(parsed.has_value(), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(parsed->username, c.user) << c.text;
      EXPECT_EQ(parsed->password, c.password) << c.text;
    } else {
      EXPECT_EQ(parsed.error(), "parse_credentials_malformed") << c.text;
    }
  }
}

TEST(GameLaunchArgs, LauncherByEnding) {
  // The launcher is picked by a case-insensitive ending. .sh is a shell script, .bat and .cmd are
  // refused, and .app (trailing slash allowed) and .desktop are bundles. Anything else, ".shx"
  // included, is a program.
  const std::vector<std::pair<std::string, LauncherKind>> cases = {
      {"/games/start.sh", LauncherKind::Shell},        {"/games/START.SH", LauncherKind::Shell},
      {"C:\\games\\run.Bat", LauncherKind::Refused},   {"run.CMD", LauncherKind::Refused},
      {"/Applications/Game.app", LauncherKind::Bundle}, {"/Applications/Game.APP/", LauncherKind::Bundle},
      {"/usr/share/applications/game.desktop", LauncherKind::Bundle},
      {"/usr/games/game", LauncherKind::Program},      {"/games/start.shx", LauncherKind::Program},
  };
  for (const auto& c : cases) EXPECT_EQ(launcher_kind(c.first), c.second) << c.first;
}

TEST(GameLaunchArgs, HeartbeatIntervalIsClamped) {
  // Values are held to the range 5 to 120: 0, -7 and 3 give 5, and 500 gives 120.
  const std::vector<std::pair<std::int64_t, std::int64_t>> cases = {{0, 5}, {-7, 5}, {3, 5}, {5, 5},
                                                                   {60, 60}, {120, 120}, {500, 120}};
  for (const auto& c : cases) EXPECT_EQ(clamp_heartbeat_seconds(c.first), c.second) << c.first;
}

TEST(GameProcessNames, CandidatesLeaveProtectedNamesOut) {
  struct Case {
    std::vector<std::string> values;
    Args expected;
  };
  // A name is added together with its form without .exe or .app. Only the exact endings .exe/.EXE
  // and .app/.APP are stripped, so "Game.Exe" adds only itself. "game" adds nothing after "Game",
  // so duplicates are caught regardless of case. Protected, blank and empty names add nothing.
  const std::vector<Case> cases = {
      {{"Game.exe"}, {"Game.exe", "Game"}},
      {{"Game.Exe"}, {"Game.Exe"}},
      {{"Game.exe", "game"}, {"Game.exe", "Game"}},
      {{"explorer.exe"}, {}},
      {{"Explorer.EXE", "quorvanta-client"}, {}},
      {{"gnome-shell"}, {}},
      {{"Xorg"}, {}},
      {{last_path_component("/Applications/Foo.app/")}, {"Foo.app", "Foo"}},
      {{last_path_component("C:\\Games\\Bar.exe")}, {"Bar.exe", "Bar"}},
      {{last_path_component("///")}, {}},
      {{"  "}, {}},
  };
  for (const auto& c : cases) {
    Args candidates;
    for (const auto& value : c.values) push_process_candidate(candidates, value);
    EXPECT_EQ(candidates, c.expected) << c.values.front();
  }
}

TEST(GameProcessNames, MatchingByNameAndCutKernelName) {
  struct Case {
    const char* name;
    const char* comm;
    Args candidates;
    bool matches;
  };
  // Either the process name or the kernel name may match a candidate. A 15-byte kernel name
  // matches a candidate that begins with it, as with "averyverylongga". If either name is
  // protected, the result is false, even when the other name matches.
  const std::vector<Case> cases = {
      {"game", "game", {"Game.exe", "Game"}, true},
      {"GAME.exe", "GAME.exe", {"game"}, true},
      {"gamer", "gamer", {"Game.exe", "Game"}, false},
      // An unreadable executable leaves only the kernel's cut name.
      {"averyverylongga", "averyverylongga", {"averyverylonggamename"}, true},
      {"averyverylongga", "averyverylongga", {"averyverylongxx"}, false},
      // Protected names never match, whatever the list says.
      {"explorer.exe", "explorer.exe", {"explorer.exe"}, false},
      {"quorvanta-clien", "quorvanta-clien", {"quorvanta-clien"}, false},
      {"game", "quorvanta-watch", {"game"}, false},
      {"svchost", "svchost", {"svchost"}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(process_name_matches_any_candidate(c.name, c.comm, c.candidates), c.matches) << c.name;
  }
}

TEST(GameProcessNames, AWatchedNameKnowsTheKernelsCut) {
  struct Case {
    const char* name;
    const char* comm;
    const char* watched;
    bool matches;
  };
  // Matching ignores case but neither strips endings nor trims. An empty name never matches. A
  // 15-byte kernel name counts as cut, so any watched name beginning with it matches, ignoring
  // case: "longgametitle.exe" begins with "LongGameTitle.e". "LongGameTitle" is 13 bytes, so it
  // must equal the whole watched name.
  const std::vector<Case> cases = {
      {"game", "game", "GAME", true},
      {"game", "game", "game.exe", false},  // no extension dropped
      {"game.exe", "game.exe", "game", false},
      {"game", "game", " game", false},  // the name as given, untrimmed
      {"game", "game", "", false},
      // A Windows game under a loader: the kernel's name is all it shows.
      {"wine64-preloader", "LongGameTitle.e", "longgametitle.exe", true},
      {"wine64-preloader", "LongGameTitle.e", "LongGameTitle.exe2", true},
      {"wine64-preloader", "LongGameTitle.e", "LongGameTitle.e", true},
      {"wine64-preloader", "LongGameTitle", "LongGameTitle.exe", false},  // not cut: the whole name counts
      {"wine64-preloader", "LongGameTitle.x", "LongGameTitle.exe", false},
      // A name cut inside a character still compares byte for byte.
      {"x", "Spielklubb-Par\xc3", "Spielklubb-Par\xc3\xa9", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(watched_name_matches(c.name, c.comm, c.watched), c.matches) << c.comm << " / " << c.watched;
  }
}

TEST(GameProcessNames, ProtectedNames) {
  // Protected names compare without regard to case, after the same ending rule as Normalize.
  // "Explorer.EXE" loses its ending and is protected, while "explorer.Exe" keeps its ending and is
  // not. Empty and blank names are not protected.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"explorer.exe", true},        {"Explorer.EXE", true},        {"QUORVANTA-Client", true},
      {"quorvanta watchdog", true},  {"quorvanta-watch", true},     {"Secure System", true},
      {"startmenuexperiencehost", true}, {"pipewire", true},        {"game", false},
      {"explorer.Exe", false},       {"", false},                   {"   ", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_dangerous_process_name(c.first), c.second) << c.first;
}

TEST(GameProcessNames, Normalize) {
  // The ending is checked before trimming. " game " becomes "game", but in "game.exe " the
  // trailing blank hides ".exe", so only the blank goes. ".exe" becomes empty.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Game.exe", "Game"}, {"Game.EXE", "Game"}, {"Foo.app", "Foo"}, {"Foo.APP", "Foo"},
      {"Game.Exe", "Game.Exe"}, {".exe", ""}, {"exe", "exe"}, {" game ", "game"}, {"game.exe ", "game.exe"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_process_name(c.first), c.second) << c.first;
}

}  // namespace
}  // namespace quorvanta::ui::game_license
