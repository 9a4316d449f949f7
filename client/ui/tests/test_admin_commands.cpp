/*
 * Exercises the local administrator commands end to end through a Dispatcher: first setup,
 * credential updates checked against a local record or a server administrator, the offline PIN,
 * presence and clearing, corrupt storage, and the throttle on wrong passwords. The fixture points
 * the fake app's config paths at a private temporary folder, registers the admin commands and
 * hands the shared throttle from admin_throttle() a manual clock. Each call() dispatches a
 * command, then drains the queued tasks so the answer is in before it is checked. The tests read
 * the stored records directly through the local admin store to see what a command wrote.
 */
#include <gtest/gtest.h>

#include "command_fixtures.hpp"
#include "quorvanta/stores/local_admin.hpp"
#include "quorvanta/ui/commands/admin_commands.hpp"
#include "quorvanta/types/text.hpp"
#include "temp_dir.hpp"

namespace quorvanta::ui::commands {
namespace {

using namespace quorvanta::ui::testing;
using nlohmann::json;
namespace store = stores::local_admin;
using std::chrono::seconds;

class AdminCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app->set_paths(config_paths(dir.path()));
    app->state().manage(std::make_shared<AppState>(AppState{engine, app}));
    register_admin_commands(dispatcher);
    // The shared throttle now reads this fixture's ManualClock, so lockout waits can be stepped
    // through with advance() instead of sleeping.
    admin_throttle().reset(clock.clock());
  }
  // A steady_clock source is put back so the shared throttle never keeps reading this fixture's
  // clock, which is destroyed with the test.
  void TearDown() override { admin_throttle().reset([] { return std::chrono::steady_clock::now(); }); }

  // invoke only reports whether the name was dispatched; the handler's work sits queued on tasks,
  // so run() must drain it before answered can be true.
  Answer call(const std::string& name, const json& args = json::object()) {
    Answer answer;
    EXPECT_TRUE(dispatcher.invoke(name, args, answer.responder()));
    tasks.run();
    EXPECT_TRUE(answer.answered) << name;
    return answer;
  }
  std::filesystem::path folder() const { return dir.path() / webview::kAppDirName / "auth"; }
  void store_record(std::string_view user, std::string_view password) const {
    ASSERT_TRUE(store::set_local_admin_credentials(folder(), user, password));
  }
  // A storage error and a wrong name or password both count as not verified here.
  bool verifies(std::string_view user, std::string_view password) const {
    auto verified = store::verify_local_admin_credentials(folder(), user, password);
    return verified && *verified;
  }
  Answer update(const std::string& current, const std::string& user, const std::string& password) {
    return call("update_local_admin", {{"currentPassword", current}, {"newUsername", user}, {"newPassword", password}});
  }

  TempDir dir;
  ManualClock clock;
  std::shared_ptr<FakeApp> app = std::make_shared<FakeApp>();
  std::shared_ptr<FakeEngine> engine = std::make_shared<FakeEngine>();
  TestTasks tasks;
  Dispatcher dispatcher{app, tasks.executor()};
};

// Names and passwords that are blank after trimming count as empty, while the confirmation must
// match the password exactly, so a trailing space or a change of case is a mismatch.
TEST_F(AdminCommandsTest, SetupChecksItsArgumentsInOrder) {
  struct Row {
    const char* user;
    const char* password;
    const char* confirm;
    const char* failure;  // nullptr: success
  };
  const Row rows[] = {
      {" ", "secret", "secret", "userOrPwdEmpty"},
      {"admin", " ", " ", "userOrPwdEmpty"},
      {"", "abc", "xyz", "userOrPwdEmpty"},  // emptiness before the mismatch
      {"admin", "abc", "abc ", "passwordMismatch"},
      {"admin", "abc", "ABC", "passwordMismatch"},
      {"Admin ", " abc", " abc", nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.user + std::string("/") + row.password + "/" + row.confirm);
    Answer answer =
        call("setup_local_admin", {{"username", row.user}, {"password", row.password}, {"confirmPassword", row.confirm}});
    if (row.failure) {
      ASSERT_FALSE(answer.ok);
      EXPECT_EQ(answer.failure(), row.failure);
      // A refused setup must not have created the primary record file.
      EXPECT_FALSE(std::filesystem::exists(folder() / store::kPrimaryFileName));
    } else {
      ASSERT_TRUE(answer.ok) << answer.payload;
      EXPECT_EQ(answer.payload, "true");
    }
  }
  // The name is stored trimmed and lower-cased, the password exactly.
  EXPECT_TRUE(verifies("admin", " abc"));
  EXPECT_FALSE(verifies("admin", "abc"));
}

TEST_F(AdminCommandsTest, SetupOverAStoredCredentialNeedsAnAdministratorSession) {
  // With a record already stored, setup without an administrator session is refused and the old
  // credentials stay.
  store_record("admin", "old");
  const json args = {{"username", "intruder"}, {"password", "new"}, {"confirmPassword", "new"}};
  Answer refused = call("setup_local_admin", args);
  ASSERT_FALSE(refused.ok);
  EXPECT_EQ(refused.failure(), "adminSessionRequired");
  EXPECT_TRUE(verifies("admin", "old"));

  engine->admin_session = true;
  Answer replaced = call("setup_local_admin", args);
  ASSERT_TRUE(replaced.ok) << replaced.payload;
  EXPECT_TRUE(verifies("intruder", "new"));
}

TEST_F(AdminCommandsTest, UpdateWithoutServerAdministrator) {
  // No record: no check.
  Answer first = update("anything", "Admin", "one");
  ASSERT_TRUE(first.ok) << first.payload;
  // With no stored record, the update succeeds, answers null and stores "Admin" as "admin".
  EXPECT_EQ(first.payload, "null");
  EXPECT_TRUE(verifies("admin", "one"));

  // A record named "admin" (any case, blanks ignored) checks the current password.
  Answer wrong = update("two", "admin", "two");
  ASSERT_FALSE(wrong.ok);
  EXPECT_EQ(wrong.failure(), "invalidCredentials");
  // The right current password for the admin record also allows renaming the record to "manager".
  Answer right = update("one", "manager", "two");
  ASSERT_TRUE(right.ok) << right.payload;
  EXPECT_TRUE(verifies("manager", "two"));

  // A record under another name never verifies, even with its password.
  Answer other = update("two", "admin", "three");
  ASSERT_FALSE(other.ok);
  EXPECT_EQ(other.failure(), "invalidCredentials");
  EXPECT_TRUE(verifies("manager", "two"));
}

TEST_F(AdminCommandsTest, UpdateAgainstTheServerAdministrator) {
  // The local record is under another name, so only the server administrator's password is
  // accepted below.
  store_record("someone", "local");
  engine->admin = ServerAdmin{"boss", sha256_hex("server pw")};
  Answer local = update("local", "admin", "x");
  ASSERT_FALSE(local.ok);
  EXPECT_EQ(local.failure(), "invalidCredentials");

  Answer server = update("server pw", "admin", "x");
  ASSERT_TRUE(server.ok) << server.payload;
  EXPECT_TRUE(verifies("admin", "x"));

  // Compared byte for byte: an upper-case digest never matches.
  std::string upper = sha256_hex("server pw");
  // sha256_hex gives lower-case hex, so upper-casing changes every letter digit and the comparison
  // fails.
  for (char& c : upper) c = types::ascii_upper(c);
  engine->admin.digest = upper;
  EXPECT_FALSE(update("server pw", "admin", "y").ok);
  // An empty server administrator name never matches, even with the right password.
  EXPECT_FALSE(server_admin_matches(ServerAdmin{"", sha256_hex("p")}, "p"));
  EXPECT_TRUE(server_admin_matches(ServerAdmin{"n", sha256_hex("p")}, "p"));
}

TEST_F(AdminCommandsTest, UpdateWithAnEmptyNewPasswordWritesNothing) {
  store_record("admin", "cur");
  Answer answer = update("cur", "admin", "  ");
  ASSERT_FALSE(answer.ok);
  EXPECT_EQ(answer.failure(), "userOrPwdEmpty");
  EXPECT_TRUE(verifies("admin", "cur"));
}

TEST_F(AdminCommandsTest, WrongCurrentPasswordsAreThrottled) {
  store_record("admin", "cur");
  // Per the throttle test below, the third failure is the first to start a wait, five seconds.
  for (int i = 0; i < 3; ++i) {
    Answer wrong = update("bad", "admin", "new");
    ASSERT_FALSE(wrong.ok);
    EXPECT_EQ(wrong.failure(), "invalidCredentials");
  }
  // Even the right password waits now, and nothing is checked or written.
  Answer waiting = update("cur", "admin", "new");
  ASSERT_FALSE(waiting.ok);
  EXPECT_EQ(waiting.failure(), "loginDeviceLocked:5");
  clock.advance(seconds(3));
  // Three of the five seconds have passed, leaving two; the refusal reports the whole seconds
  // still to wait.
  EXPECT_EQ(update("cur", "admin", "new").failure(), "loginDeviceLocked:2");
  clock.advance(seconds(2));
  Answer right = update("cur", "admin", "new");
  ASSERT_TRUE(right.ok) << right.payload;
  EXPECT_TRUE(verifies("admin", "new"));
  // The successful update resets the throttle, so no wait remains.
  EXPECT_EQ(admin_throttle().wait_seconds(), 0u);
}

TEST(AdminThrottleTest, WaitsDoubleUpToFiveMinutesAndASuccessStartsOver) {
  ManualClock clock;
  AdminThrottle throttle(AdminThrottle::Settings{}, clock.clock());
  // With the default settings, the first two failures are free; the third waits 5 s, then each
  // failure doubles the wait (10, 20, ... 160) until 320 would exceed the cap and 300 is used.
  const std::uint64_t expected[] = {0, 0, 5, 10, 20, 40, 80, 160, 300, 300, 300};
  for (std::uint64_t wait : expected) {
    throttle.record_failure();
    EXPECT_EQ(throttle.wait_seconds(), wait);
  }
  clock.advance(std::chrono::milliseconds(299'500));
  // Of the 300 s wait, 0.5 s remains, which reports as 1 s.
  EXPECT_EQ(throttle.wait_seconds(), 1u);  // rounded up
  clock.advance(std::chrono::milliseconds(500));
  EXPECT_EQ(throttle.wait_seconds(), 0u);
  throttle.record_success();
  // After a success, two failures again bring no wait.
  throttle.record_failure();
  throttle.record_failure();
  EXPECT_EQ(throttle.wait_seconds(), 0u);
}

TEST_F(AdminCommandsTest, PinLengthIsCountedInBytes) {
  struct Row {
    const char* pin;
    const char* failure;
  };
  // Three and five bytes are refused while four bytes pass, whether four ASCII digits or two
  // two-byte characters; four blanks trim to empty and fail as empty instead of for their length.
  const Row rows[] = {
      {"123", "pinLengthInvalid"},
      {"12345", "pinLengthInvalid"},
      {"", "pinLengthInvalid"},
      {"    ", "userOrPwdEmpty"},
      {"\xC3\xA9\xC3\xA9", nullptr},  // two characters, four bytes
      {"1234", nullptr},
  };
  // Without a session, every PIN after the first would be refused, since the first one creates a
  // stored record.
  engine->admin_session = true;  // the second PIN replaces the first
  for (const auto& row : rows) {
    SCOPED_TRACE(row.pin);
    Answer answer = call("set_offline_admin_pin", {{"pin", row.pin}});
    if (row.failure) {
      ASSERT_FALSE(answer.ok);
      EXPECT_EQ(answer.failure(), row.failure);
    } else {
      ASSERT_TRUE(answer.ok) << answer.payload;
      EXPECT_EQ(answer.payload, "null");
      // The PIN is stored as the password of the user "admin".
      EXPECT_TRUE(verifies("admin", row.pin));
    }
  }
}

TEST_F(AdminCommandsTest, PinReplacingAStoredCredentialNeedsASession) {
  store_record("admin", "strong password");
  Answer answer = call("set_offline_admin_pin", {{"pin", "0000"}});
  ASSERT_FALSE(answer.ok);
  EXPECT_EQ(answer.failure(), "adminSessionRequired");
  EXPECT_TRUE(verifies("admin", "strong password"));
}

TEST_F(AdminCommandsTest, PresenceAndClearing) {
  EXPECT_EQ(call("has_local_admin_credentials").payload, "false");
  ASSERT_TRUE(call("set_offline_admin_pin", {{"pin", "1234"}}).ok);  // the first credential needs no session
  EXPECT_EQ(call("has_local_admin_credentials").payload, "true");
  EXPECT_EQ(call("has_offline_admin_pin").payload, "true");

  for (const char* name : {"clear_offline_admin_pin", "clear_local_admin_credentials"}) {
    Answer refused = call(name);
    ASSERT_FALSE(refused.ok) << name;
    EXPECT_EQ(refused.failure(), "adminSessionRequired");
  }
  EXPECT_EQ(call("has_local_admin_credentials").payload, "true");

  engine->admin_session = true;
  // Clearing the PIN answers null and removes the only record, so no local credentials remain.
  Answer cleared = call("clear_offline_admin_pin");
  ASSERT_TRUE(cleared.ok) << cleared.payload;
  EXPECT_EQ(cleared.payload, "null");
  EXPECT_EQ(call("has_local_admin_credentials").payload, "false");
  store_record("x", "y");
  Answer cleared_all = call("clear_local_admin_credentials");
  ASSERT_TRUE(cleared_all.ok) << cleared_all.payload;
  // clear_local_admin_credentials answers true, and afterwards no PIN is reported either.
  EXPECT_EQ(cleared_all.payload, "true");
  EXPECT_EQ(call("has_offline_admin_pin").payload, "false");
}

TEST_F(AdminCommandsTest, CorruptStorageIsReported) {
  store_record("admin", "pw");
  // Both the primary and the backup file are overwritten with invalid JSON; write takes a path
  // relative to the temporary folder, hence lexically_relative.
  dir.write((folder() / store::kPrimaryFileName).lexically_relative(dir.path()).string(), "{broken");
  dir.write((folder() / store::kBackupFileName).lexically_relative(dir.path()).string(), "{broken");
  for (const char* name : {"has_local_admin_credentials", "has_offline_admin_pin"}) {
    Answer answer = call(name);
    ASSERT_FALSE(answer.ok) << name;
    EXPECT_EQ(answer.failure(), "localAdminStorageCorrupt");
  }
  // Setup reports the corruption too instead of writing over it.
  Answer setup = call("setup_local_admin", {{"username", "a"}, {"password", "b"}, {"confirmPassword", "b"}});
  ASSERT_FALSE(setup.ok);
  EXPECT_EQ(setup.failure(), "localAdminStorageCorrupt");
}

}  // namespace
}  // namespace quorvanta::ui::commands
