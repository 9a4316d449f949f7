/*
 * Drives the login commands through the dispatcher: the five-key attempt JSON, the refusals chosen
 * by which administrator credentials exist, the order of server administrator, offline record and
 * server member, the administrator throttle, card login and logout. LoginEngine answers user and
 * card logins only while `connected` is set, records what reached it, and counts administrator
 * logins and logouts. The fixture points the app's paths at a temporary directory, so store_record
 * and the commands use the same offline store folder. admin_throttle() is shared process-wide, so
 * SetUp resets it onto the manual clock and TearDown puts the steady clock back.
 */
#include <gtest/gtest.h>

#include "command_fixtures.hpp"
#include "quorvanta/stores/local_admin.hpp"
#include "quorvanta/ui/commands/admin_commands.hpp"
#include "quorvanta/ui/commands/login_commands.hpp"
#include "temp_dir.hpp"

namespace quorvanta::ui::commands {
namespace {

using namespace quorvanta::ui::testing;
using engine::UserLoginResult;
using nlohmann::json;
namespace store = stores::local_admin;

// An engine with a connection switch that records what reached it.
class LoginEngine final : public EngineHandle {
 public:
  asio::awaitable<std::optional<ClientDisplayMode>> display_mode() override { co_return std::nullopt; }
  asio::awaitable<ServerAdmin> server_admin() override { co_return admin; }
  asio::awaitable<void> login_admin() override {
    ++admin_logins;
    co_return;
  }
  asio::awaitable<bool> user_login(const std::string& username, const std::string& password,
                                   UserLoginResult& result) override {
    // An unconnected engine answers false before recording, so `sent` holds only what a connected
    // server received; the tests show the command answering notConnected for it.
    if (!connected) co_return false;
    sent.push_back(username + "/" + password);
    result = reply;
    co_return true;
  }
  // The uid is recorded as the command sent it, after "card ".
  asio::awaitable<bool> card_login(const std::string& uid, UserLoginResult& result) override {
    if (!connected) co_return false;
    sent.push_back("card " + uid);
    result = reply;
    co_return true;
  }
  asio::awaitable<void> user_logout() override {
    ++logouts;
    co_return;
  }

  bool connected = false;
  ServerAdmin admin;
  // A plain member success unless a test sets another reply.
  UserLoginResult reply = UserLoginResult::success(false);
  int admin_logins = 0;
  int logouts = 0;
  std::vector<std::string> sent;
};

class LoginCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app->set_paths(config_paths(dir.path()));
    app->state().manage(std::make_shared<AppState>(AppState{engine, app}));
    register_login_commands(dispatcher);
    // With the manual clock's function in the throttle, a wait ends only when the test advances
    // that clock.
    admin_throttle().reset(clock.clock());
  }
  // Puts the steady clock back, since `clock` is destroyed with the fixture while the throttle
  // lives on.
  void TearDown() override { admin_throttle().reset([] { return std::chrono::steady_clock::now(); }); }

  Answer login(const std::string& user, const std::string& password) {
    Answer answer;
    EXPECT_TRUE(dispatcher.invoke("user_login", {{"username", user}, {"password", password}}, answer.responder()));
    tasks.run();
    EXPECT_TRUE(answer.answered);
    return answer;
  }
  // The reason key of a refusal answer ("" for success).
  std::string reason(const std::string& user, const std::string& password) {
    Answer answer = login(user, password);
    // Login refusals arrive as ok answers carrying a reasonKey; only store failures reject the
    // invocation, as StoreFailuresRejectTheInvocation shows.
    EXPECT_TRUE(answer.ok) << answer.payload;
    const json body = json::parse(answer.payload);
    // A null reasonKey, as on success, becomes the empty string.
    return body["reasonKey"].is_null() ? std::string() : body["reasonKey"].get<std::string>();
  }
  void store_record(std::string_view user, std::string_view password) {
    // Writes into the auth folder under the app directory, the folder the command reads through
    // the paths set in SetUp.
    ASSERT_TRUE(store::set_local_admin_credentials(dir.path() / webview::kAppDirName / "auth", user, password));
  }

  TempDir dir;
  ManualClock clock;
  std::shared_ptr<FakeApp> app = std::make_shared<FakeApp>();
  std::shared_ptr<LoginEngine> engine = std::make_shared<LoginEngine>();
  TestTasks tasks;
  Dispatcher dispatcher{app, tasks.executor()};
};

// retryAfterSeconds is filled only for a locked device and reservedInMinutes only for a reserved
// seat; a reservation of -5 minutes is answered as 0.
TEST(LoginAttemptJson, AllFiveKeysInOrderWithNulls) {
  EXPECT_EQ(login_attempt_json(UserLoginResult::success(true)),
            R"({"ok":true,"reasonKey":null,"retryAfterSeconds":null,"isAdmin":true,"reservedInMinutes":null})");
  EXPECT_EQ(login_attempt_json(UserLoginResult::fail("notConnected")),
            R"({"ok":false,"reasonKey":"notConnected","retryAfterSeconds":null,"isAdmin":false,"reservedInMinutes":null})");
  EXPECT_EQ(login_attempt_json(UserLoginResult::fail_locked(300)),
            R"({"ok":false,"reasonKey":"loginDeviceLocked","retryAfterSeconds":300,"isAdmin":false,"reservedInMinutes":null})");
  EXPECT_EQ(login_attempt_json(UserLoginResult::fail_seat_reserved(-5)),
            R"({"ok":false,"reasonKey":"seatReserved","retryAfterSeconds":null,"isAdmin":false,"reservedInMinutes":0})");
}

TEST_F(LoginCommandsTest, OfflineRefusalsDependOnWhichCredentialsExist) {
  // Username and password are trimmed first, so whitespace alone counts as empty.
  EXPECT_EQ(reason("  ", "pw"), "userOrPwdEmpty");
  EXPECT_EQ(reason("user", " \t"), "userOrPwdEmpty");
  // With no server administrator and no offline record, any other login is refused as needing the
  // local administrator to be set up.
  EXPECT_EQ(reason("member", "pw"), "localAdminSetupRequired");

  engine->admin = ServerAdmin{"boss", sha256_hex("server")};
  EXPECT_EQ(reason("member", "pw"), "notConnected");  // a server administrator is known
  engine->admin = {};
  admin_throttle().record_success();

  store_record("Admin", "local");
  // With the offline record present, a member is refused as notConnected while the link is down.
  EXPECT_EQ(reason("member", "pw"), "notConnected");
  EXPECT_EQ(reason(" admin ", " local "), "");  // trimmed; the store lower-cases the name
  // The offline administrator is logged in through login_admin without any exchange with the
  // server.
  EXPECT_EQ(engine->admin_logins, 1);
  EXPECT_TRUE(engine->sent.empty());
}

TEST_F(LoginCommandsTest, ServerAdministratorIsCheckedFirstByExactName) {
  store_record("boss", "local");
  engine->admin = ServerAdmin{"boss", sha256_hex("server")};
  engine->connected = true;
  EXPECT_EQ(reason("boss", "local"), "invalidCredentials");  // the offline record is not consulted
  EXPECT_TRUE(engine->sent.empty());
  // The password is checked against the hash in ServerAdmin, and success goes through login_admin,
  // not user_login.
  EXPECT_EQ(reason("boss", "server"), "");
  EXPECT_EQ(engine->admin_logins, 1);

  // Another letter case is another name: the offline store, then the server.
  engine->reply = UserLoginResult::fail("Wrong password");
  // "BOSS" is not the server administrator's name; its password does not match the offline record,
  // so the login goes to the server, whose reply passes through unchanged.
  EXPECT_EQ(reason("BOSS", "server"), "Wrong password");
  EXPECT_EQ(engine->sent, std::vector<std::string>{"BOSS/server"});
  EXPECT_EQ(reason("BOSS", "local"), "");  // offline record "boss" matches
  EXPECT_EQ(engine->admin_logins, 2);
}

TEST_F(LoginCommandsTest, ConnectedMemberLoginPassesTheExchangeResultThrough) {
  engine->connected = true;
  engine->reply = UserLoginResult::fail_locked(300);
  Answer answer = login(" member ", "pw ");
  EXPECT_EQ(answer.payload,
            R"({"ok":false,"reasonKey":"loginDeviceLocked","retryAfterSeconds":300,"isAdmin":false,"reservedInMinutes":null})");
  EXPECT_EQ(engine->sent, std::vector<std::string>{"member/pw"});
}

TEST_F(LoginCommandsTest, StoreFailuresRejectTheInvocation) {
  const auto folder = dir.path() / webview::kAppDirName / "auth";
  // Both the primary and the backup file hold unparseable JSON, so the store has no readable copy.
  dir.write((folder / store::kPrimaryFileName).lexically_relative(dir.path()).string(), "{");
  dir.write((folder / store::kBackupFileName).lexically_relative(dir.path()).string(), "{");
  Answer answer = login("member", "pw");
  ASSERT_FALSE(answer.ok);
  // Unlike login refusals, a store failure rejects the whole invocation with the store's key.
  EXPECT_EQ(answer.failure(), "localAdminStorageCorrupt");
}

TEST_F(LoginCommandsTest, WrongAdministratorPasswordsAreThrottled) {
  engine->admin = ServerAdmin{"boss", sha256_hex("server")};
  // After three wrong server administrator passwords, the fourth attempt, with the right password,
  // is refused with a five-second wait and never reaches login_admin.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(reason("boss", "guess"), "invalidCredentials");
  Answer waiting = login("boss", "server");
  EXPECT_EQ(waiting.payload,
            R"({"ok":false,"reasonKey":"loginDeviceLocked","retryAfterSeconds":5,"isAdmin":false,"reservedInMinutes":null})");
  EXPECT_EQ(engine->admin_logins, 0);
  // Moving the manual clock past the wait lets the same password through.
  clock.advance(std::chrono::seconds(5));
  EXPECT_EQ(reason("boss", "server"), "");
  EXPECT_EQ(engine->admin_logins, 1);
}

// Only administrator attempts wait: whatever happened before, a member's
// login goes to the server at once.
TEST_F(LoginCommandsTest, MembersNeverWaitForTheAdministratorThrottle) {
  struct Row {
    const char* what;
    bool offline_record;  // an offline administrator "keeper"/"local" is stored
    bool connected;       // the link during the three attempts
    const char* user;
    const char* password;
    const char* refusal;  // what each of the three attempts answers
  };
  // The first row fails the server administrator's password while connected; the other two stay
  // offline, with and without an offline record. None of the three may hold up the member's login
  // that follows.
  const Row rows[] = {
      {"wrong server administrator passwords", false, true, "boss", "guess", "invalidCredentials"},
      {"offline member logins", false, false, "member", "pw", "notConnected"},
      {"offline logins with an offline credential", true, false, "member", "pw", "notConnected"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // Each row starts with a fresh throttle so the failures of earlier rows do not carry over.
    admin_throttle().reset(clock.clock());
    engine->admin = ServerAdmin{"boss", sha256_hex("server")};
    if (row.offline_record) store_record("keeper", "local");
    engine->connected = row.connected;
    engine->sent.clear();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(reason(row.user, row.password), row.refusal) << "attempt " << i;
    // The member's login is made with the link up, and the last entry in `sent` shows it reached
    // the server.
    engine->connected = true;
    engine->reply = UserLoginResult::success(false);
    EXPECT_EQ(reason("member", "pw"), "");
    ASSERT_FALSE(engine->sent.empty());
    EXPECT_EQ(engine->sent.back(), "member/pw");
  }
}

TEST_F(LoginCommandsTest, OfflineOnlyAdministratorGuessesCountAndWait) {
  // Offline refusals alone never start a wait...
  engine->admin = ServerAdmin{"boss", sha256_hex("server")};
  // Five offline member refusals, with a server administrator known, still leave the throttle
  // without a wait.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(reason("member", "pw"), "notConnected");
  EXPECT_EQ(admin_throttle().wait_seconds(), 0u);
  EXPECT_EQ(reason("boss", "server"), "");  // the server administrator is not kept waiting
  EXPECT_EQ(engine->admin_logins, 1);

  // ...but three wrong passwords under the offline administrator's name do,
  // for that name only.
  store_record("keeper", "local");
  // The offline administrator's name with a wrong password is answered notConnected, yet counts
  // toward that name's wait.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(reason("keeper", "guess"), "notConnected");
  Answer waiting = login("keeper", "local");
  EXPECT_EQ(waiting.payload,
            R"({"ok":false,"reasonKey":"loginDeviceLocked","retryAfterSeconds":5,"isAdmin":false,"reservedInMinutes":null})");
  // A member at the same moment gets the offline refusal, not the wait.
  EXPECT_EQ(reason("member", "pw"), "notConnected");
  EXPECT_EQ(engine->admin_logins, 1);
  // After five seconds the offline administrator's right password logs in.
  clock.advance(std::chrono::seconds(5));
  EXPECT_EQ(reason("keeper", "local"), "");
  EXPECT_EQ(engine->admin_logins, 2);
}

TEST_F(LoginCommandsTest, AMemberSharingTheOfflineAdministratorsNameIsNotCountedWhenTheServerLogsThemIn) {
  store_record("keeper", "local");
  engine->connected = true;
  engine->reply = UserLoginResult::success(false);
  // The server logging "keeper" in as a member leaves the throttle at zero after four attempts.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(reason("keeper", "member-password"), "");
  EXPECT_EQ(admin_throttle().wait_seconds(), 0u);
  engine->reply = UserLoginResult::fail("Wrong password");
  // Three server refusals under the offline administrator's name start the same five-second wait
  // as three wrong administrator passwords.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(reason("keeper", "guess"), "Wrong password");
  EXPECT_EQ(admin_throttle().wait_seconds(), 5u);
}

TEST_F(LoginCommandsTest, CardLogin) {
  struct Row {
    const char* uid;
    bool connected;
    const char* sent;    // nullptr: nothing sent
    const char* reason;  // "" for success
  };
  // The uid loses its colons and is upper-cased before it is sent. The three-part uid is refused
  // as cardNotRecognized without reaching the engine, and an unconnected engine gives
  // notConnected.
  const Row rows[] = {
      {"0a:1b:2c:3d", true, "card 0A1B2C3D", ""},
      {"0a:1b:2c", true, nullptr, "cardNotRecognized"},
      {"0a:1b:2c:3d", false, nullptr, "notConnected"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.uid);
    engine->sent.clear();
    engine->connected = row.connected;
    Answer answer;
    ASSERT_TRUE(dispatcher.invoke("card_login", {{"uid", row.uid}}, answer.responder()));
    tasks.run();
    ASSERT_TRUE(answer.ok);
    const json body = json::parse(answer.payload);
    // The card answer has the same five keys as login_attempt_json.
    EXPECT_EQ(body.size(), 5u);
    EXPECT_EQ(body["reasonKey"].is_null() ? "" : body["reasonKey"].get<std::string>(), row.reason);
    EXPECT_EQ(engine->sent.size(), row.sent ? 1u : 0u);
    if (row.sent) {
      EXPECT_EQ(engine->sent[0], row.sent);
    }
  }
}

TEST_F(LoginCommandsTest, LogoutAnswersTrue) {
  Answer answer;
  ASSERT_TRUE(dispatcher.invoke("user_logout", json::object(), answer.responder()));
  tasks.run();
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.payload, "true");
  // One logout call reaches the engine once.
  EXPECT_EQ(engine->logouts, 1);
}

}  // namespace
}  // namespace quorvanta::ui::commands
