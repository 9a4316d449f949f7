// Starting lent games: the account in the arguments, failed starts, the
// server's answers, grants the server pushes, and the password kept out of
// every text.
#include <string>
#include <vector>

#include "game_license_fixture.hpp"
#include "quorvanta/types/codec.hpp"
#include "quorvanta/types/json/write.hpp"
#include "quorvanta/types/text_form.hpp"
#include "quorvanta/ui/commands/game_license_commands.hpp"

namespace quorvanta::ui::game_license {
namespace {

TEST_F(GameLicenseTest, LaunchPutsTheAccountIntoTheArgumentsAndReapsTheGame) {
  // The user name "{PASSWORD} x" goes into "--user={USERNAME}" as plain text, and its placeholder
  // is not expanded again, so that argument reads "--user={PASSWORD} x". The standalone {PASSWORD}
  // becomes the single argument "S3cr3t pass", keeping its blank.
  const auto launched = launch(grant(7, "exit --user={USERNAME} {PASSWORD} \"{EXECUTABLE}\"", "{PASSWORD} x"));
  ASSERT_TRUE(launched) << launched.error();
  EXPECT_EQ(launched->username, "{PASSWORD} x");
  EXPECT_EQ(launched->executable_path, game_);
  // The game records its arguments after it has started, so the test polls until all four are
  // present before comparing them.
  ASSERT_TRUE(eventually_true([&] { return game_args().size() == 4; }));
  EXPECT_EQ(game_args(), (std::vector<std::string>{"exit", "--user={PASSWORD} x", "S3cr3t pass", game_}));
  // Exited at once, and reaped by us: no zombie left.
  EXPECT_TRUE(eventually_true([&] { return reaped(launched->process_pid); }));
  // The page's answer names the account, never its password.
  const std::string answer = commands::license_response_json(LicenseOutcome{*launched, std::nullopt});
  EXPECT_EQ(answer.find("S3cr3t"), std::string::npos);
  // rfind(prefix, 0) == 0 is a starts-with check, so only the head of the JSON answer is fixed
  // here.
  EXPECT_EQ(answer.rfind(R"({"kind":"launched","license_id":7,"lease_token":"lease-7",)", 0), 0U) << answer;
}

TEST_F(GameLicenseTest, FailedStartsReleaseTheLeaseAsSpawnFailed) {
  struct Case {
    std::string executable;
    std::string failure_prefix;
  };
  // A blank path fails before any spawn, and a .bat file is refused on this platform. A missing
  // binary fails at spawn with a "spawn: " prefix. An empty prefix means the launch is expected to
  // succeed.
  const std::vector<Case> cases = {
      {"   ", "executable_missing"},
      {"C:\\games\\start.bat", "unsupported_launcher_on_platform"},
      {(dir_.path() / "missing-game").string(), "spawn: "},
      {(dir_.path() / "missing.sh").string(), ""},  // /bin/sh starts, and fails on its own later
  };
  // Pre-increment gives the cases ids 101 to 104, so each case has its own "lease-<id>", which the
  // check at the end of the loop relies on.
  std::int64_t id = 100;
  for (const auto& c : cases) {
    auto g = grant(++id, "run {USERNAME}");
    g.executable_path = c.executable;
    const auto launched = launch(g);
    if (c.failure_prefix.empty()) {
      ASSERT_TRUE(launched) << launched.error();
      // A launch that started keeps its lease, so nothing is released for it.
      EXPECT_TRUE(releases_of(id).empty());
      continue;
    }
    ASSERT_FALSE(launched) << c.executable;
    EXPECT_EQ(launched.error().rfind(c.failure_prefix, 0), 0U) << launched.error();
    const auto released = releases_of(id);
    ASSERT_EQ(released.size(), 1U) << c.executable;
    EXPECT_EQ(released[0].reason, "spawn_failed");
    EXPECT_FALSE(released[0].session_still_active);
    EXPECT_EQ(released[0].lease_token, "lease-" + std::to_string(id));
  }
}

// "AAAA" does not decrypt. The second case is valid ciphertext of JSON that has no password. Both
// fail before a lease is released or a game is started.
TEST_F(GameLicenseTest, CredentialFailuresStartNothingAndReleaseNothing) {
  auto undecryptable = grant(11, "run");
  undecryptable.credentials_ciphertext = "AAAA";
  auto malformed = grant(12, "run");
  malformed.credentials_ciphertext = *types::crypto::encrypt_with_key(R"({"username":"a"})", kProtocolPassword);
  EXPECT_EQ(launch(undecryptable).error(), "decrypt_credentials_failed");
  EXPECT_EQ(launch(malformed).error(), "parse_credentials_malformed");
  EXPECT_TRUE(engine_->released().empty());
  EXPECT_FALSE(std::filesystem::exists(args_file()));
}

TEST_F(GameLicenseTest, LockedScreenStartsNothing) {
  // With this gate the launch is refused with kLaunchRefusedLocked, but the lease is still
  // released as spawn_failed, unlike the credential failures above.
  engine_->gate = LaunchGate{true, false, false};
  const auto launched = launch(grant(21, "run {USERNAME}"));
  ASSERT_FALSE(launched);
  EXPECT_EQ(launched.error(), kLaunchRefusedLocked);
  const auto released = releases_of(21);
  ASSERT_EQ(released.size(), 1U);
  EXPECT_EQ(released[0].reason, "spawn_failed");
  // A request is not even sent.
  const gl::GameLicenseRequestData request{"steam", {}, game_, "Game", false};
  const auto requested = run(licenses_->request(engine_, request));
  EXPECT_EQ(requested.error(), kLaunchRefusedLocked);
  // A staff login opens the gate of an unlocked screen only.
  engine_->gate = LaunchGate{true, false, true};
  // Even with the third flag set, the launch is refused and no game writes its arguments.
  EXPECT_FALSE(launch(grant(22, "run")));
  EXPECT_FALSE(std::filesystem::exists(args_file()));
}

TEST_F(GameLicenseTest, RequestAnswersAndFailures) {
  struct Case {
    const char* name;
    Expected<std::vector<std::uint8_t>, std::string> reply;
    std::string failure;
  };
  gl::GameLicenseDenialData denial{"steam", "no_free_account", "Alle Konten belegt", true, "/usr/bin/steam"};
  cs::Command denied = cs::commands::GameLicenseDenied{denial};
  cs::Command other = cs::commands::ReleaseGameLicense{gl::GameLicenseReleaseData{}};
  // engine_->reply decides what the request receives. A non-empty failure is matched at the start
  // of the error, and an empty one expects a denial whose fields appear in the JSON in the order
  // given.
  const std::vector<Case> cases = {
      {"link", unexpected(std::string("client_response_timeout")), "client_response_timeout"},
      {"empty", std::vector<std::uint8_t>{}, "empty_response"},
      {"garbage", std::vector<std::uint8_t>{0xff, 0xff, 0xff}, "decode grant/denial: "},
      {"other", types::encode_to_bytes(other), "unexpected_response"},
      {"denied", types::encode_to_bytes(denied), ""},
  };
  for (const auto& c : cases) {
    engine_->reply = c.reply;
    const gl::GameLicenseRequestData request{"steam", {}, game_, "Game", false};
    const auto outcome = run(licenses_->request(engine_, request));
    if (c.failure.empty()) {
      ASSERT_TRUE(outcome && outcome->denied) << c.name;
      EXPECT_EQ(commands::license_response_json(*outcome),
                R"({"kind":"denied","provider_key":"steam","reason_code":"no_free_account",)"
                R"("localized_message":"Alle Konten belegt","allow_user_login_fallback":true,)"
                R"("fallback_executable_path":"/usr/bin/steam"})");
    } else {
      ASSERT_FALSE(outcome) << c.name;
      EXPECT_EQ(outcome.error().rfind(c.failure, 0), 0U) << outcome.error();
    }
  }
  // No answer, the denial included, releases a lease or starts a game.
  EXPECT_TRUE(engine_->released().empty());
  EXPECT_FALSE(std::filesystem::exists(args_file()));
}

TEST_F(GameLicenseTest, ServerGrantStartsAndWatchesUnlessLocked) {
  const std::string allowed = types::to_json_text(grant(71, "run --user={USERNAME}"));
  // A grant pushed as JSON text is started, added to the watched list and given heartbeats;
  // terminate_on_logout then releases its lease.
  licenses_->launch_server_grant(engine_, events_, allowed);
  ASSERT_TRUE(eventually_true([&] { return licenses_->watched() == std::vector<std::int64_t>{71}; }));
  ASSERT_TRUE(eventually_true([&] { return game_args().size() == 2; }));
  EXPECT_EQ(game_args()[1], "--user=lender");
  ASSERT_TRUE(eventually_true([&] { return engine_->heartbeat_count(71) >= 1; }));
  licenses_->terminate_on_logout(engine_, events_, false);
  ASSERT_TRUE(eventually_true([&] { return releases_of(71).size() == 1; }));
  // The file is removed so that the final exists check reflects only grants 72 and 73.
  std::filesystem::remove(args_file());

  testing::LogCapture logs;
  engine_->gate = LaunchGate{true, false, false};
  licenses_->launch_server_grant(engine_, events_, types::to_json_text(grant(72, "run {PASSWORD}")));
  ASSERT_TRUE(eventually_true([&] { return releases_of(72).size() == 1; }));
  EXPECT_EQ(releases_of(72)[0].reason, "spawn_failed");
  // JSON holding only license_id fails to parse. The log line is the only trace: nothing is
  // watched, started or released.
  licenses_->launch_server_grant(engine_, events_, R"({"license_id":73})");
  ASSERT_TRUE(eventually_true([&] {
    for (const auto& line : logs.sink->lines()) {
      if (line.message.find("server grant parse failed") != std::string::npos) return true;
    }
    return false;
  }));
  EXPECT_TRUE(licenses_->watched().empty());
  EXPECT_FALSE(std::filesystem::exists(args_file()));
  EXPECT_TRUE(releases_of(73).empty());
}

TEST_F(GameLicenseTest, ThePasswordStaysOutOfLogsAndTextForms) {
  testing::LogCapture logs;
  engine_->link_up = false;  // heartbeats fail and are logged
  const auto launched = launch(grant(81, "run {PASSWORD}"));
  ASSERT_TRUE(launched);
  // Watching starts the heartbeats, which fail here and so are logged.
  watch(*launched);
  ASSERT_TRUE(eventually_true([&] { return engine_->heartbeat_count(81) >= 2; }));
  auto failing = grant(82, "run {PASSWORD}");
  failing.executable_path = (dir_.path() / "missing-game").string();
  EXPECT_FALSE(launch(failing));
  licenses_->terminate_on_logout(engine_, events_, false);
  // Waiting for the died event for 81 makes sure the logging from termination has happened before
  // the log lines are searched.
  ASSERT_TRUE(eventually_true([&] { return events_->count(kProcessDiedEvent, "81") == 1; }));
  ASSERT_FALSE(logs.sink->lines().empty());
  for (const auto& line : logs.sink->lines()) {
    EXPECT_EQ(line.message.find("S3cr3t"), std::string::npos) << line.message;
    // The lease token is kept out of the logs as well as the password.
    EXPECT_EQ(line.message.find("lease-81"), std::string::npos) << line.message;
  }
  // The text form of a whole grant also hides the password and the lease token.
  const std::string text = types::to_text_form(grant(83, "{PASSWORD}"));
  EXPECT_EQ(text.find("S3cr3t"), std::string::npos);
  EXPECT_EQ(text.find("lease-83"), std::string::npos);
}

}  // namespace
}  // namespace quorvanta::ui::game_license
