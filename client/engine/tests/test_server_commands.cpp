// Server commands: the table (one entry per tag of the catalogue, the handled
// commands routed to their own handlers) and what each handled command does,
// run on an engine linked to the test cafe server with recording fakes for
// every machine seam.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

#include "server_command_fixture.hpp"
#include "quorvanta/engine/server_commands.hpp"

namespace quorvanta::engine::testing {
namespace {

// The table is indexed by the command variant's tag. Each of its 125 entries must carry that tag's
// name from `variant_names` and a non-null handler.
TEST(ServerCommandTable, EveryTagOnceInCatalogueOrder) {
  const CommandTable& table = server_command_table();
  ASSERT_EQ(table.size(), 125U);
  std::set<std::string_view> names;
  for (std::size_t tag = 0; tag < table.size(); ++tag) {
    EXPECT_EQ(table[tag].name, cs::Command::variant_names[tag]) << tag;
    EXPECT_NE(table[tag].handler, nullptr) << tag;
    names.insert(table[tag].name);
  }
  // A repeated name would leave the set with fewer than 125 entries.
  EXPECT_EQ(names.size(), 125U);
}

// The commands the client carries out; every other tag only writes "DATA".
const std::set<std::size_t> kHandledTags = {0,  2,  4,  6,  7,   8,   9,   10,  11,  12,  13,  14,  15,  16,  17,  18,
                                            19, 20, 22, 24, 25,  26,  27,  28,  30,  33,  34,  45,  54,  86,  88,  89,
                                            92, 93, 95, 96, 100, 104, 106, 108, 109, 110, 112, 113, 115, 117, 120, 122};

// Logout stands for a handled tag. LoginRequest stands for an unhandled one, and its handler is
// taken as the shared default that every unhandled tag must use.
TEST(ServerCommandTable, HandledCommandsHaveTheirOwnHandlerAndTheRestTheDefault) {
  const CommandTable& table = server_command_table();
  const std::size_t logout = cs::Command::index_of<cs::commands::Logout>;
  EXPECT_TRUE(table[logout].handled);
  const CommandHandler fallback = table[cs::Command::index_of<cs::commands::LoginRequest>].handler;
  EXPECT_NE(table[logout].handler, fallback);
  for (std::size_t tag = 0; tag < table.size(); ++tag) {
    const bool handled = kHandledTags.count(tag) != 0;
    EXPECT_EQ(table[tag].handled, handled) << table[tag].name;
    // A tag is handled exactly when its handler differs from the default, so no handled tag may
    // fall back to it.
    EXPECT_EQ(table[tag].handler == fallback, !handled) << table[tag].name;
  }
  // Pins the list's size at 48 so that a dropped or added tag in the set above shows up here.
  EXPECT_EQ(kHandledTags.size(), 48U);
}

// The machine seams, recording every call as one line of text.
TEST_F(ServerCommandTest, EachCommandRunsItsSeamsEventsAndReplies) {
  // Events need an attached application to be recorded, and replies need a link, so both are set
  // up before the cases run.
  attach_app();
  connect();
  data_dir_ = config_dir_ / "data";
  {
    std::lock_guard lock(seams_->mutex);
    // The fake reports pid 9 as the active window, which is why the ActiveApp case expects
    // `terminate_pid 9` after `active_window_pid`.
    seams_->active_pid = 9;
  }
  types::game_license::GameLicenseGrantData grant;
  grant.license_id = 5;
  cs::InstallGameData install{"m-1", "Game", "steam", "steam://install/10"};
  cs::ClientUpdateOffer offer;
  offer.version = "5.1.0";
  types::security::ClientSecurityConfig security;
  security.enabled = true;

  struct Case {
    const char* name;
    cs::Command command;
    std::vector<std::string> calls;    // in order
    std::vector<std::string> replies;  // reply requests, by command name
    std::vector<std::string> events;   // besides the heartbeat's
    bool heartbeat = false;            // a heartbeat goes out
    const char* line = nullptr;        // a log line it writes
  };
  // The rows follow from the handlers. SelectedApps {3,5} kills each pid in the given order, and
  // an empty selection calls nothing. CaptureWindow{0} gets a failed capture from the fake, so no
  // WindowCapture reply goes out. GetWindowsServicesList replies without calling any seam. The
  // time and status commands (Auth, Pause, Resume, AddTime, SynchTime, RequestPing,
  // AdjustTimeSeconds) each end with a heartbeat.
  const Case cases[] = {
      {"Auth", cs::commands::Auth{}, {}, {}, {}, true},
      {"Pause", cs::commands::Pause{}, {}, {}, {}, true},
      {"Resume", cs::commands::Resume{}, {}, {}, {"ui-command"}, true},
      {"AddTime", cs::commands::AddTime{5}, {}, {}, {}, true},
      {"SwitchClients", cs::commands::SwitchClients{}, {}, {}, {"server-message"}},
      {"SendMessage",
       cs::commands::SendMessage{"hello"},
       {},
       {},
       {"server-message"},
       false,
       "DEBUG SendMessage from server: hello"},
      {"TerminateApps AllApps",
       cs::commands::TerminateApps{cs::TerminateAppsData::AllApps{}},
       {"terminate_running_apps"},
       {},
       {}},
      {"TerminateApps RunningApps",
       cs::commands::TerminateApps{cs::TerminateAppsData::RunningApps{}},
       {"terminate_running_apps"},
       {},
       {}},
      {"TerminateApps SelectedApps",
       cs::commands::TerminateApps{cs::TerminateAppsData::SelectedApps{{3, 5}}},
       {"terminate_pid 3", "terminate_pid 5"},
       {},
       {}},
      {"TerminateApps SelectedApps none",
       cs::commands::TerminateApps{cs::TerminateAppsData::SelectedApps{{}}},
       {},
       {},
       {}},
      {"TerminateApps ActiveApp",
       cs::commands::TerminateApps{cs::TerminateAppsData::ActiveApp{}},
       {"active_window_pid", "terminate_pid 9"},
       {},
       {}},
      {"SynchTime", cs::commands::SynchTime{}, {}, {}, {}, true},
      {"WakeUp", cs::commands::WakeUp{}, {}, {}, {}},
      {"GetScreenShot", cs::commands::GetScreenShot{true}, {"capture_screenshot true"}, {"ScreenShot"}, {}},
      {"CaptureWindow", cs::commands::CaptureWindow{42}, {"capture_window 42"}, {"WindowCapture"}, {}},
      {"CaptureWindow failed", cs::commands::CaptureWindow{0}, {"capture_window 0"}, {}, {}},
      {"GetRunningAppsList", cs::commands::GetRunningAppsList{}, {"running_process_list"}, {"AppList"}, {}},
      {"GetInstalledApps", cs::commands::GetInstalledApps{}, {"installed_apps"}, {"InstalledAppsList"}, {}},
      {"GetInstalledAppsList", cs::commands::GetInstalledAppsList{}, {"installed_apps"}, {"InstalledAppsList"}, {}},
      {"GetStartupAppsList", cs::commands::GetStartupAppsList{}, {"startup_apps"}, {"StartupAppsList"}, {}},
      {"GetWindowsServicesList", cs::commands::GetWindowsServicesList{}, {}, {"WindowsServicesList"}, {}},
      {"GetWindowedAppsList",
       cs::commands::GetWindowedAppsList{true},
       {"windowed_apps true"},
       {"WindowedAppsList"},
       {}},
      {"RequestPing", cs::commands::RequestPing{}, {}, {}, {}, true},
      {"ClientSyncTrigger", cs::commands::ClientSyncTrigger{{"rel-7"}}, {"start_client_sync rel-7"}, {}, {}},
      {"ClientMenu", cs::commands::ClientMenu{types::client_menu::ClientMenuData{}}, {}, {}, {"client-menu-data"}},
      {"GameLicenseGranted", cs::commands::GameLicenseGranted{grant}, {}, {}, {"server-game-license-grant"}},
      {"GameLicenseDenied", cs::commands::GameLicenseDenied{{}}, {}, {}, {"ui-command"}},
      {"GameLicenseRevoked", cs::commands::GameLicenseRevoked{{}}, {}, {}, {"ui-command"}},
      {"GameLicenseConfigChanged", cs::commands::GameLicenseConfigChanged{{}}, {}, {}, {"ui-command"}},
      {"SecurityConfigChanged", cs::commands::SecurityConfigChanged{security}, {}, {}, {}},
      {"OpenUrl", cs::commands::OpenUrl{"https://cafe.example/x"}, {"shell_open https://cafe.example/x"}, {}, {}},
      {"LaunchMenuApp",
       cs::commands::LaunchMenuApp{{"/usr/bin/game", std::nullopt, std::nullopt}},
       {},
       {},
       {"ui-command"}},
      {"GuestLoginRequestRejected",
       cs::commands::GuestLoginRequestRejected{"busy"},
       {},
       {},
       {"client://login-request-rejected"}},
      {"AiChatReply", cs::commands::AiChatReply{cs::AiChatReplyData{}}, {}, {}, {"ai-chat-reply"}},
      {"AiChatInfo", cs::commands::AiChatInfo{{}}, {}, {}, {"ai-chat-info"}},
      {"AdjustTimeSeconds", cs::commands::AdjustTimeSeconds{-5}, {}, {}, {}, true},
      {"OpenOrdersTotal", cs::commands::OpenOrdersTotal{3}, {}, {}, {"open-orders-total"}},
      {"PrepaidOrderDeducted",
       cs::commands::PrepaidOrderDeducted{{100, 60, "TRY"}},
       {},
       {},
       {"prepaid-order-deducted"}},
      {"RunHealthCheck", cs::commands::RunHealthCheck{}, {"health_report cafe true"}, {"HealthCheckReport"}, {}},
      {"InstallGame", cs::commands::InstallGame{install}, {"shell_open steam://install/10"}, {"InstallGameAck"}, {}},
      {"ClientUpdateAvailable", cs::commands::ClientUpdateAvailable{offer}, {}, {}, {}},
      {"AccessLogConfigV3", cs::commands::AccessLogConfigV3{{true, 10, 20, true, true}}, {}, {}, {}},
      {"SendFiles with no files", cs::commands::SendFiles{{}}, {}, {}, {}, false, "DEBUG SendFiles from server: 0 file(s)"},
      {"RemoteMgmtControl without a stream", cs::commands::RemoteMgmtControl{{}}, {}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the seam calls, replies and events, so each case is compared only with what its own
    // command caused.
    reset_records();
    // Pings accumulate over the whole loop, so each case compares against the count taken just
    // before it.
    const std::size_t pings_before = pings();
    process(c.command);
    // `settle` is given the expected number of calls, replies and events before the exact lists
    // are compared.
    settle(c.calls.size(), c.replies.size(), c.events.size());
    EXPECT_EQ(seams_->taken(), c.calls);
    EXPECT_EQ(replies_since(), c.replies);
    EXPECT_EQ(events(), c.events);
    if (c.line != nullptr) {
      // Exactly one matching line: a handler that logs twice fails here.
      EXPECT_EQ(log_->count(c.line), 1U) << c.line;
    }
    if (c.heartbeat) {
      // A heartbeat case must raise the ping count by one. Every other case must leave it
      // unchanged.
      EXPECT_TRUE(server_->wait_for<cs::commands::Ping>(pings_before + 1));
    } else {
      EXPECT_EQ(pings(), pings_before);
    }
  }
}

// No `connect()` here: these data commands must not reach any machine seam while there is no link.
TEST_F(ServerCommandTest, DataCommandsWithoutAConnectionSendNothing) {
  attach_app();
  const std::vector<cs::Command> commands = {
      cs::commands::GetScreenShot{false},     cs::commands::CaptureWindow{7},
      cs::commands::GetRunningAppsList{},     cs::commands::GetInstalledApps{},
      cs::commands::GetInstalledAppsList{},   cs::commands::GetStartupAppsList{},
      cs::commands::GetWindowsServicesList{}, cs::commands::GetWindowedAppsList{false},
      cs::commands::RunHealthCheck{}};
  for (const auto& command : commands) process(command);
  // Nothing can be awaited for a call that should never happen, so a fixed sleep gives any stray
  // work time to show up.
  std::this_thread::sleep_for(80ms);
  EXPECT_TRUE(seams_->taken().empty());
  // The captures still write both their lines.
  EXPECT_EQ(log_->count("DEBUG Processing Screenshot"), 1U);
  EXPECT_EQ(log_->count("DEBUG Screenshot alındı"), 1U);
  EXPECT_EQ(log_->count("DEBUG Processing Window Capture"), 1U);
  EXPECT_EQ(log_->count("DEBUG Window Captured"), 1U);
}

// The fixture's installed-apps producer fails with "scanner broke", yet the server still gets an
// InstalledAppsList, which is empty.
TEST_F(ServerCommandTest, ListTasksWriteTheirLinesAndSendAnEmptyListWhenTheProducerBreaks) {
  connect();
  process(cs::commands::GetInstalledApps{});
  ASSERT_TRUE(server_->wait_for<cs::commands::InstalledAppsList>(1));
  const auto sent = server_->received_of<cs::commands::InstalledAppsList>().front();
  EXPECT_TRUE(sent.body.command.get_if<cs::commands::InstalledAppsList>()->value.empty());
  const auto lines = log_->lines();
  const std::vector<std::string> expected = {
      "DEBUG Processing Installed Apps List", "DEBUG list_installed_apps_macos - getting",
      "ERROR ❌ installed apps task failed: scanner broke", "DEBUG list_installed_apps_macos - done!"};
  auto it = lines.begin();
  for (const auto& line : expected) {
    // Each search starts where the previous line was found, so the expected lines must appear in
    // this order, possibly with other lines between them. Once one is missing, `it` is at end and
    // every later search fails too.
    it = std::find(it, lines.end(), line);
    EXPECT_NE(it, lines.end()) << line;
  }
  // The reply carries this computer's identity.
  EXPECT_EQ(sent.body.info.mac_address, "aa:bb:cc:dd:ee:0f");
}

// A startup scan that cannot run (no home folder) says why, and the server
// still gets its (empty) answer.
TEST_F(ServerCommandTest, AFailedStartupScanIsLoggedAndAnsweredEmpty) {
  connect();
  // Makes the fake report that there is no home folder, which is the failure the startup scan
  // logs.
  seams_->home_missing = true;
  process(cs::commands::GetStartupAppsList{});
  ASSERT_TRUE(server_->wait_for<cs::commands::StartupAppsList>(1));
  const auto sent = server_->received_of<cs::commands::StartupAppsList>().front();
  EXPECT_TRUE(sent.body.command.get_if<cs::commands::StartupAppsList>()->value.empty());
  const auto lines = log_->lines();
  const std::vector<std::string> expected = {"DEBUG get_startup_apps - getting",
                                             "ERROR ❌ startup apps task failed: home directory not found",
                                             "DEBUG get_startup_apps - done"};
  auto it = lines.begin();
  for (const auto& line : expected) {
    it = std::find(it, lines.end(), line);
    EXPECT_NE(it, lines.end()) << line;
  }
}

// Session time is a 32-bit unsigned count that clamps at both ends, and time_limited ends up true
// exactly when the new total is above zero. Worked numbers: 300 + 2×60 = 420; 300 − 600 clamps to
// 0; 4294967000 + 60000000 clamps to 4294967295. INT32_MIN×60 equals −30×2^32, so it wraps to a
// change of 0. AdjustTimeSeconds keeps only the low 32 bits of the delta: INT64_MIN becomes 0, and
// 2^32+7 becomes 7, so 10 turns into 17.
TEST_F(ServerCommandTest, SessionTimeSaturatesBothWays) {
  connect();
  struct Case {
    std::uint32_t before;
    cs::Command command;
    std::uint32_t after;
    bool time_limited;
    const char* line;
  };
  const Case cases[] = {
      {300, cs::commands::AddTime{-10}, 0, false, "AddTime from server: minute=-10 total_seconds=0"},
      {300, cs::commands::AddTime{2}, 420, true, "AddTime from server: minute=2 total_seconds=420"},
      {4'294'967'000U, cs::commands::AddTime{1'000'000}, 4'294'967'295U, true, "total_seconds=4294967295"},
      // Minutes times 60 in 32 bits: the lowest count wraps to a change of 0.
      {100, cs::commands::AddTime{std::numeric_limits<std::int32_t>::min()}, 100, true,
       "minute=-2147483648 total_seconds=100"},
      {300, cs::commands::AdjustTimeSeconds{-5}, 295, true,
       "AdjustTimeSeconds from server: delta=-5 total_seconds=295"},
      {0, cs::commands::AdjustTimeSeconds{0}, 0, false, "AdjustTimeSeconds from server: delta=0 total_seconds=0"},
      {77, cs::commands::AdjustTimeSeconds{0}, 77, true, "delta=0 total_seconds=77"},
      {10, cs::commands::AdjustTimeSeconds{std::numeric_limits<std::int64_t>::min()}, 10, true, "total_seconds=10"},
      {10, cs::commands::AdjustTimeSeconds{(std::int64_t{1} << 32) + 7}, 17, true, "total_seconds=17"},
      {4'294'967'290U, cs::commands::AdjustTimeSeconds{100}, 4'294'967'295U, true, "total_seconds=4294967295"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    log_->clear();
    const std::size_t pings_before = pings();
    locked([&c](Client& client) {
      client.session.total_seconds = c.before;
      // time_limited starts opposite to the expected value, so each case shows the handler
      // actually writing it.
      client.session.time_limited = !c.time_limited;
    });
    process(c.command);
    EXPECT_EQ(locked([](Client& client) { return client.session.total_seconds; }), c.after);
    EXPECT_EQ(locked([](Client& client) { return client.session.time_limited; }), c.time_limited);
    // Some rows check only a tail of the log line, since the line contains it as a substring.
    EXPECT_EQ(log_->count(c.line), 1U);
    // The heartbeat with the new time follows, also for a change of 0.
    EXPECT_TRUE(server_->wait_for<cs::commands::Ping>(pings_before + 1));
  }
}

TEST_F(ServerCommandTest, PauseAndResume) {
  attach_app();
  connect();
  locked([](Client& c) {
    c.session.locked = true;
    c.session.status = Client::Status::Online;
  });
  process(cs::commands::Pause{});
  // Pause changes only the status, and a locked screen stays locked.
  EXPECT_EQ(locked([](Client& c) { return c.session.status; }), Client::Status::Paused);
  EXPECT_TRUE(locked([](Client& c) { return c.session.locked; }));  // unchanged
  // set_status waited for its heartbeat under the lock.
  EXPECT_EQ(pings(), 1U);
  process(cs::commands::Resume{});
  EXPECT_EQ(locked([](Client& c) { return c.session.status; }), Client::Status::Online);
  // Resume both sets Online and unlocks, and it tells the application to drop its lock screen.
  EXPECT_FALSE(locked([](Client& c) { return c.session.locked; }));
  EXPECT_EQ(pings(), 2U);
  ASSERT_TRUE(app_->wait_for_payload("ui-command", R"({"Lock":false})"));
}

TEST_F(ServerCommandTest, ChangeClientActsOnlyForThisComputer) {
  attach_app();
  connect();
  start_session();
  // Another computer's MAC address: nothing at all.
  process(cs::commands::ChangeClient{{"11:22:33:44:55:66", "seat-09"}});
  // A fixed sleep because the expected outcome is that nothing happens.
  std::this_thread::sleep_for(60ms);
  EXPECT_EQ(log_->count("ChangeClient received: from=11:22:33:44:55:66 to=seat-09"), 1U);
  EXPECT_TRUE(app_->events().empty());
  EXPECT_EQ(locked([](Client& c) { return c.session.session_id; }), std::optional<std::string>("s-1"));
  EXPECT_EQ(pings(), 0U);

  // This computer's address in capitals: the session moves, its applications stay.
  bool stream_stopped = false;
  locked([&stream_stopped](Client& c) {
    // The flag records whether the handler invokes the clipboard sync task.
    c.activities.clipboard_sync_task = [&stream_stopped] { stream_stopped = true; };
  });
  locked([](Client& c) { c.server_push.terminate_apps_on_logout = true; });
  // This machine's address in capitals is still taken as a match, so the MAC comparison ignores
  // case.
  process(cs::commands::ChangeClient{{"AA:BB:CC:DD:EE:0F", "seat-09"}});
  ASSERT_TRUE(app_->wait_for_payload("server-message", "change_pc.session_moved::seat-09"));
  EXPECT_FALSE(locked([](Client& c) { return c.session.session_id.has_value(); }));
  EXPECT_TRUE(locked([](Client& c) { return c.session.locked; }));
  // No terminate call is made even though terminate_apps_on_logout is set, because moving the
  // session is not a logout.
  EXPECT_TRUE(seams_->taken().empty());  // the applications keep running
  EXPECT_FALSE(stream_stopped);
  // The task captures a local by reference, so it is cleared before that local goes out of scope.
  locked([](Client& c) { c.activities.clipboard_sync_task = nullptr; });
}

TEST_F(ServerCommandTest, LogoutStopsTheRemoteStreamFirstAndEndsTheApplications) {
  attach_app();
  connect();
  start_session();
  bool stream_stopped = false;
  locked([&stream_stopped](Client& c) {
    c.activities.clipboard_sync_task = [&stream_stopped] { stream_stopped = true; };
    c.server_push.terminate_apps_on_logout = true;
  });
  process(cs::commands::Logout{cs::LogoutData{}});
  // Logout invokes the clipboard sync task, and because terminate_apps_on_logout is set it also
  // ends the running applications.
  EXPECT_TRUE(stream_stopped);
  EXPECT_EQ(seams_->taken(), std::vector<std::string>{"terminate_running_apps"});
  EXPECT_EQ(locked([](Client& c) { return c.session.status; }), Client::Status::Idle);
  EXPECT_EQ(log_->count("DEBUG Logout from server"), 1U);
  // "DATA:" is the default handler's line, so its absence shows Logout went through its own
  // handler.
  EXPECT_EQ(log_->count("DATA:"), 0U);
}

TEST_F(ServerCommandTest, OpenUrlOpensOnlyHttpAndHttps) {
  struct Case {
    std::string text;
    std::optional<std::string> opened;
  };
  // Cases show the rules. Surrounding whitespace is trimmed and the scheme is matched without
  // regard to case. "http:/x", which lacks "://", is rejected. Other schemes, empty or blank text,
  // leading option text such as "-e" and bare paths are all rejected.
  const Case cases[] = {
      {"  HTTPS://Cafe.Example/Menu \n", "HTTPS://Cafe.Example/Menu"},
      {"http://x", "http://x"},
      {"http:/x", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"file:///etc/passwd", std::nullopt},
      {"javascript:alert(1)", std::nullopt},
      {"-e http://x", std::nullopt},
      {"/usr/bin/xterm", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    seams_->clear();
    log_->clear();
    process(cs::commands::OpenUrl{c.text});
    if (c.opened) {
      ASSERT_TRUE(seams_->wait_for(1));
      EXPECT_EQ(seams_->taken(), std::vector<std::string>{"shell_open " + *c.opened});
      EXPECT_EQ(log_->count("DEBUG [open-url] opening " + *c.opened), 1U);
    } else {
      // On rejection nothing is opened, so a short sleep precedes the check and the warning is
      // counted.
      std::this_thread::sleep_for(30ms);
      EXPECT_TRUE(seams_->taken().empty());
      EXPECT_EQ(log_->count("WARN [open-url] rejected non-http(s) url"), 1U);
    }
  }
  // An opener that cannot be started is logged.
  {
    std::lock_guard lock(seams_->mutex);
    // The fake opener now fails, and the handler logs its error text after the word failed.
    seams_->open_result = unexpected(std::string("open failed: No such file or directory"));
  }
  log_->clear();
  process(cs::commands::OpenUrl{"https://x"});
  ASSERT_TRUE(eventually([&] { return log_->count("[open-url] failed") > 0; }));
  EXPECT_EQ(log_->count("ERROR [open-url] failed: open failed: No such file or directory"), 1U);
}

TEST_F(ServerCommandTest, InstallGameOpensOnlyLinksWithAScheme) {
  connect();
  struct Case {
    std::string uri;
    bool opened;
  };
  // A link is opened only when it starts with a scheme other than file, in any case. Paths,
  // option-like text, an empty string, a drive-letter path and a leading space are all refused.
  const Case cases[] = {
      {"steam://install/10", true},
      {"com.epicgames.launcher://apps/fn?action=install", true},
      {"https://store.example/game", true},
      {"/usr/bin/xterm", false},
      {"./setup.sh", false},
      {"file:///home/cafe/setup.sh", false},
      {"FILE:/etc/passwd", false},
      {"-e/usr/bin/xterm", false},
      {"--help", false},
      {"C:\\Games\\setup.exe", false},
      {"", false},
      {" steam://install/10", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uri);
    seams_->clear();
    // Acks accumulate across cases, so each case waits for one more than it found.
    const std::size_t acks = server_->received_of<cs::commands::InstallGameAck>().size();
    process(cs::commands::InstallGame{{"m-1", "Game", "steam", c.uri}});
    ASSERT_TRUE(server_->wait_for<cs::commands::InstallGameAck>(acks + 1));
    const auto ack = server_->received_of<cs::commands::InstallGameAck>()
                         .back()
                         .body.command.get_if<cs::commands::InstallGameAck>()
                         ->value;
    EXPECT_EQ(ack.menu_app_id, "m-1");
    EXPECT_EQ(ack.name, "Game");
    EXPECT_EQ(ack.ok, c.opened);
    if (c.opened) {
      EXPECT_EQ(seams_->taken(), std::vector<std::string>{"shell_open " + c.uri});
      EXPECT_EQ(ack.error_code, std::nullopt);
    } else {
      EXPECT_TRUE(seams_->taken().empty());
      // A refused link sends an ack with ok false and the fixed code "install_uri_rejected",
      // without calling the opener.
      EXPECT_EQ(ack.error_code, std::optional<std::string>("install_uri_rejected"));
    }
  }
  // A failing opener: its text is the error code.
  {
    std::lock_guard lock(seams_->mutex);
    seams_->open_result = unexpected(std::string("open failed: No such file or directory"));
  }
  process(cs::commands::InstallGame{{"m-2", "Other", "epic", "steam://install/11"}});
  // One ack per case plus this one.
  ASSERT_TRUE(server_->wait_for<cs::commands::InstallGameAck>(std::size(cases) + 1));
  const auto failed = server_->received_of<cs::commands::InstallGameAck>()
                          .back()
                          .body.command.get_if<cs::commands::InstallGameAck>()
                          ->value;
  EXPECT_FALSE(failed.ok);
  // When the opener itself fails, its message becomes the ack's error code and is also logged with
  // the game's name.
  EXPECT_EQ(failed.error_code, std::optional<std::string>("open failed: No such file or directory"));
  EXPECT_EQ(
      log_->count(
          "ERROR [install-game] failed to open store handler for 'Other': open failed: No such file or directory"),
      1U);
}

TEST_F(ServerCommandTest, InstallGameAckIsNotSentWhileDisconnected) {
  process(cs::commands::InstallGame{{"m-1", "Game", "steam", "steam://install/10"}});
  // Without a link the store link is still opened.
  ASSERT_TRUE(seams_->wait_for(1));
  std::this_thread::sleep_for(50ms);
  // With no link the ack is skipped without logging a send failure.
  EXPECT_EQ(log_->count("[install-game] ack send failed"), 0U);
}

TEST_F(ServerCommandTest, UpdateOffersOnlyWhenIdle) {
  connect();
  locked([](Client& c) {
    c.identity.server_host = "10.0.0.5";
    c.link.file_port = 5002;
  });
  cs::ClientUpdateOffer offer;
  offer.version = "5.1.0";
  offer.asset_id = "a-1";
  offer.file_size = 1234;
  offer.artifact_kind = "deb";
  struct Case {
    bool locked;
    bool session;
    bool accepted;
  };
  // An offer is accepted only when the screen is locked and there are no session segments.
  // Unlocked, or locked but with a segment, it is skipped.
  for (const Case c : {Case{true, false, true}, Case{false, false, false}, Case{true, true, false}}) {
    SCOPED_TRACE(std::to_string(c.locked) + std::to_string(c.session));
    seams_->clear();
    log_->clear();
    locked([c](Client& client) {
      client.session.locked = c.locked;
      // One segment {1,2} makes the skip line report sessions=1.
      client.session.session_segments = c.session ? SessionSegments{{1, 2}} : SessionSegments{};
    });
    process(cs::commands::ClientUpdateAvailable{offer});
    EXPECT_EQ(log_->count("INFO [update] offer received version=5.1.0 asset_id=a-1 bytes=1234 kind=deb"), 1U);
    if (c.accepted) {
      // The installer is handed the engine's idle check for its exit.
      ASSERT_TRUE(seams_->wait_for(2));
      // The installer gets the version and the host joined with the file port. It then calls the
      // idle check it was handed, which reports true.
      EXPECT_EQ(seams_->taken(),
                (std::vector<std::string>{"run_client_update 5.1.0 10.0.0.5:5002", "client_idle true"}));
      EXPECT_EQ(log_->count("INFO [update] offer accepted; starting download task version=5.1.0 asset_id=a-1"), 1U);
    } else {
      std::this_thread::sleep_for(30ms);
      EXPECT_TRUE(seams_->taken().empty());
      EXPECT_EQ(log_->count(fmt::format("INFO [update] skip: client not idle (locked={}, sessions={}, version=5.1.0, "
                                        "asset_id=a-1)",
                                        c.locked, c.session ? 1 : 0)),
                1U);
    }
  }
  // The default installer is not there yet: the failure is logged.
  disconnect();
  // A fresh client from the fixture environment, whose default installer fails with
  // kNoUpdateInstaller.
  handle_ = Client::new_shared(environment());
  log_->clear();
  locked([](Client& client) { client.session.locked = true; });
  process(cs::commands::ClientUpdateAvailable{offer});
  ASSERT_TRUE(eventually([&] { return log_->count("[update] failed") > 0; }));
  EXPECT_EQ(log_->count(std::string("WARN [update] failed: ") + kNoUpdateInstaller), 1U);
  // The failure is logged under the client_update target.
  EXPECT_EQ(log_->target_of("[update] failed: "), "client_update");
}

TEST_F(ServerCommandTest, SecurityConfigIsReplacedAndCachedOnlyWithAnApplication) {
  data_dir_ = config_dir_ / "local" / "Quorvanta";
  types::security::ClientSecurityConfig config;
  config.enabled = true;
  config.usb_monitor.enabled = true;
  // Without an application handle: the engine's copy changes, no file is written.
  process(cs::commands::SecurityConfigChanged{config});
  EXPECT_TRUE(locked([](Client& c) { return c.server_push.security_config.enabled; }));
  std::this_thread::sleep_for(50ms);
  // No cache folder is created in that case.
  EXPECT_FALSE(std::filesystem::exists(data_dir_));
  EXPECT_EQ(log_->count("DEBUG [security] SecurityConfigChanged received from server (enabled=true)"), 1U);

  attach_app();
  process(cs::commands::SecurityConfigChanged{config});
  ASSERT_TRUE(eventually([&] { return log_->count("[security] config cached to disk") > 0; }));
  std::ifstream file(data_dir_ / "security_config.json");
  std::stringstream text;
  text << file.rdbuf();
  // The cached file holds the config as pretty-printed JSON, compared byte for byte.
  EXPECT_EQ(text.str(), types::to_json_text(config, types::JsonStyle::Pretty));

  // A folder that cannot be made: the write's error is logged.
  data_dir_ = config_dir_ / "security_config_is_a_file";
  { std::ofstream(config_dir_ / "security_config_is_a_file") << "x"; }
  // data_dir_ now names a regular file, so making the folder fails and the write error is logged.
  process(cs::commands::SecurityConfigChanged{config});
  ASSERT_TRUE(eventually([&] { return log_->count("[security] cache write failed") > 0; }));
  EXPECT_EQ(log_->count("ERROR [security] cache write failed: "), 1U);
}

TEST_F(ServerCommandTest, AccessLogSettingsByVersion) {
  struct Case {
    cs::Command command;
    std::uint8_t level;
    types::access_log::AccessLogClientConfigV3 applied;
    const char* line;
  };
  // Each version sets access_log_level to its own number: 1 for the plain version, 2 for V2 and 3
  // for V3. Fields a version lacks are applied as false in the tracker's V3 config.
  const Case cases[] = {
      {cs::commands::AccessLogConfigV2{{true, 10, 20, true}},
       2,
       {true, 10, 20, true, false},
       "AccessLogConfigV2 from server: collect=true interval=10s dedup=20s domains=true"},
      {cs::commands::AccessLogConfigV3{{true, 11, 21, false, true}},
       3,
       {true, 11, 21, false, true},
       "AccessLogConfigV3 from server: collect=true interval=11s dedup=21s domains=false processes=true"},
      {cs::commands::AccessLogConfig{{false, 30, 300}},
       1,
       {false, 30, 300, false, false},
       "AccessLogConfig from server: collect=false interval=30s dedup=300s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    process(c.command);
    EXPECT_EQ(locked([](Client& client) { return client.link.access_log_level; }), c.level);
    // The connection tracker receives the widened V3 config.
    EXPECT_EQ(locked([](Client& client) { return client.activities.connection_tracker->config(); }), c.applied);
    EXPECT_EQ(log_->count(c.line), 1U);
  }
}

TEST_F(ServerCommandTest, CloseClientAndSystemShutdownCloseTheLink) {
  attach_app();
  connect();
  process(cs::commands::SystemShutdown{cs::ShutdownData::Shutdown});
  // SystemShutdown closes the link before asking the fake for the shutdown power action.
  EXPECT_FALSE(locked([](Client& c) { return c.link.connected || c.link.connection != nullptr; }));
  EXPECT_EQ(seams_->taken(), std::vector<std::string>{"power_action Shutdown"});
  EXPECT_EQ(log_->count("DEBUG Shutting down system..."), 1U);
  disconnect();

  // A fresh link, since the shutdown above closed the previous one.
  connect();
  bool stream_stopped = false;
  locked([&stream_stopped](Client& c) {
    c.activities.clipboard_sync_task = [&stream_stopped] { stream_stopped = true; };
  });
  process(cs::commands::CloseClient{});
  EXPECT_FALSE(locked([](Client& c) { return c.link.connected || c.link.connection != nullptr; }));
  // CloseClient closes the link, invokes the clipboard sync task and notifies the application.
  EXPECT_TRUE(stream_stopped);
  // Sent in place, before the command ends.
  EXPECT_EQ(app_->named("server_close_request").size(), 1U);
  EXPECT_EQ(log_->count("WARN ⚠️ [server-cmd] CloseClient received. Exiting app."), 1U);
}

TEST_F(ServerCommandTest, RelaysWithoutAnApplication) {
  process(cs::commands::GameLicenseGranted{{}});
  process(cs::commands::ClientMenu{types::client_menu::ClientMenuData{}});
  // Without an application the license grant is dropped with a warning, while the menu is dropped
  // with no line at all.
  EXPECT_EQ(log_->count("WARN [game_license] grant dropped: app_handle not set"), 1U);
  EXPECT_EQ(log_->count("Emit skipped"), 0U);  // the menu is dropped silently
}

TEST_F(ServerCommandTest, SecretsStayOutOfTheCommandLines) {
  cs::LoginData login;
  types::general::Member member;
  member.plain_password = "hunter2";
  login.member = member;
  login.session_id = "s-1";
  connect();
  process(cs::commands::Login{login});
  process(cs::commands::SetMemberPassword{"hunter3"});
  // The login line names only the data type, not its contents.
  EXPECT_EQ(log_->count("Login from server: LoginData"), 1U);
  EXPECT_EQ(log_->count("DATA: SetMemberPassword(\"***\")"), 1U);
  // The search for "hunter" covers both passwords, so neither may appear in any log line.
  EXPECT_EQ(log_->count("hunter"), 0U);
}

}  // namespace
}  // namespace quorvanta::engine::testing
