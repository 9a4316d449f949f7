// Server commands: the table (one entry per tag of the catalogue, the handled
// commands routed to their own handlers) and what each handled command does,
// run on an engine linked to the test cafe server with recording fakes for
// every machine seam.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

#include "engine_fixture.hpp"
#include "quorvanta/engine/server_commands.hpp"

namespace quorvanta::engine::testing {
namespace {

TEST(ServerCommandTable, EveryTagOnceInCatalogueOrder) {
  const CommandTable& table = server_command_table();
  ASSERT_EQ(table.size(), 125U);
  std::set<std::string_view> names;
  for (std::size_t tag = 0; tag < table.size(); ++tag) {
    EXPECT_EQ(table[tag].name, cs::Command::variant_names[tag]) << tag;
    EXPECT_NE(table[tag].handler, nullptr) << tag;
    names.insert(table[tag].name);
  }
  EXPECT_EQ(names.size(), 125U);
}

// The commands the client carries out; every other tag (SendFiles,
// RemoteManagement and RemoteMgmtControl among them) only writes "DATA".
const std::set<std::size_t> kHandledTags = {0,  2,  4,  6,   7,   8,   9,   10,  11,  13,  14,  15,  16,  17,  18,
                                            19, 20, 22, 24,  25,  26,  27,  28,  30,  45,  54,  86,  88,  89,  92,
                                            93, 95, 96, 100, 104, 106, 108, 109, 110, 112, 113, 115, 117, 120, 122};

TEST(ServerCommandTable, HandledCommandsHaveTheirOwnHandlerAndTheRestTheDefault) {
  const CommandTable& table = server_command_table();
  const std::size_t logout = cs::Command::index_of<cs::commands::Logout>;
  EXPECT_TRUE(table[logout].handled);
  const CommandHandler fallback = table[cs::Command::index_of<cs::commands::SendFiles>].handler;
  EXPECT_NE(table[logout].handler, fallback);
  for (std::size_t tag = 0; tag < table.size(); ++tag) {
    const bool handled = kHandledTags.count(tag) != 0;
    EXPECT_EQ(table[tag].handled, handled) << table[tag].name;
    EXPECT_EQ(table[tag].handler == fallback, !handled) << table[tag].name;
  }
  EXPECT_EQ(kHandledTags.size(), 45U);
}

// The machine seams, recording every call as one line of text.
struct SeamRecorder {
  mutable std::mutex mutex;
  std::vector<std::string> calls;
  std::optional<std::uint32_t> active_pid;
  std::optional<cs::AppInfo> foreground;
  std::atomic<int> foreground_queries{0};
  Expected<void, std::string> open_result;
  Expected<void, std::string> update_result;

  void note(std::string call) {
    std::lock_guard lock(mutex);
    calls.push_back(std::move(call));
  }
  std::vector<std::string> taken() const {
    std::lock_guard lock(mutex);
    return calls;
  }
  void clear() {
    std::lock_guard lock(mutex);
    calls.clear();
  }
  bool wait_for(std::size_t count, std::chrono::milliseconds limit = 3s) const {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (taken().size() < count) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(2ms);
    }
    return true;
  }
};

class ServerCommandTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    handle_ = Client::new_shared(with_seams(environment()));
  }

  ClientEnvironment with_seams(ClientEnvironment env) {
    auto r = seams_;
    env.app_local_data_dir = [this]() -> Expected<std::filesystem::path, std::string> { return data_dir_; };
    env.running_process_list = [r] {
      r->note("running_process_list");
      return std::vector<cs::AppInfo>{cs::AppInfo{"bash", "/bin/bash", "", 1, 2, 77, 0, 0, 0, "1000", std::nullopt}};
    };
    env.windowed_apps = [r](bool icons) {
      r->note(std::string("windowed_apps ") + (icons ? "true" : "false"));
      return std::vector<cs::WindowedAppsInfo>{};
    };
    env.startup_apps = [r] {
      r->note("startup_apps");
      return std::vector<cs::StartupAppsInfo>{};
    };
    env.installed_apps = [r]() -> std::vector<cs::InstalledAppsInfo> {
      r->note("installed_apps");
      throw std::runtime_error("scanner broke");
    };
    env.health_report = [r](const std::string& user, bool enabled) {
      r->note("health_report " + user + " " + (enabled ? "true" : "false"));
      return cs::HealthReportData{};
    };
    env.terminate_running_apps = [r] { r->note("terminate_running_apps"); };
    env.terminate_pid = [r](std::uint32_t pid) { r->note("terminate_pid " + std::to_string(pid)); };
    env.active_window_pid = [r] {
      r->note("active_window_pid");
      std::lock_guard lock(r->mutex);
      return r->active_pid;
    };
    env.foreground_app = [r] {
      ++r->foreground_queries;
      std::lock_guard lock(r->mutex);
      return r->foreground;
    };
    env.shell_open = [r](const std::string& target) {
      r->note("shell_open " + target);
      std::lock_guard lock(r->mutex);
      return r->open_result;
    };
    env.power_action = [r](cs::ShutdownData kind) {
      r->note(std::string("power_action ") + std::string(types::enum_name(kind)));
    };
    env.capture_screenshot = [r](bool flag) -> std::optional<types::Bytes> {
      r->note(std::string("capture_screenshot ") + (flag ? "true" : "false"));
      return types::Bytes{1, 2, 3};
    };
    env.capture_window = [r](std::uint32_t pid) -> std::optional<types::Bytes> {
      r->note("capture_window " + std::to_string(pid));
      return pid == 0 ? std::nullopt : std::optional<types::Bytes>(types::Bytes{4});
    };
    env.run_client_update = [r](UpdateSource source,
                                cs::ClientUpdateOffer offer) -> asio::awaitable<Expected<void, std::string>> {
      r->note("run_client_update " + offer.version + " " + source.server_host + ":" + std::to_string(source.file_port));
      Expected<void, std::string> result;
      {
        std::lock_guard lock(r->mutex);
        result = r->update_result;
      }
      co_return result;
    };
    env.start_client_sync = [r](const std::string& release) { r->note("start_client_sync " + release); };
    env.timings.foreground_active_period = 20ms;
    env.timings.foreground_idle_period = 30ms;
    return env;
  }

  // One server request through `Client::process_command`, as the connection loop runs it.
  void process(cs::Command command) {
    run([](ClientHandle h, cs::Command c) -> asio::awaitable<void> {
      auto client = co_await h->lock();
      cs::ClientServerData data;
      data.id = "req-1";
      data.command = std::move(c);
      co_await client->process_command("req-1", std::move(data), h);
    }(handle_, std::move(command)));
  }

  // The commands the server received other than heartbeats, by name.
  std::vector<std::string> replies() const {
    std::vector<std::string> out;
    for (const auto& r : server_->received()) {
      if (!r.body.command.is<cs::commands::Ping>())
        out.emplace_back(cs::Command::variant_names[r.body.command.index()]);
    }
    return out;
  }
  std::size_t pings() const { return server_->received_of<cs::commands::Ping>().size(); }

  // The events to the interface, leaving out those every heartbeat answer or status change sends.
  std::vector<std::string> events() const {
    static const std::set<std::string> kHeartbeatEvents = {
        std::string(kRuntimeStateEvent), std::string(kShutdownGuardEvent), std::string(kLocaleChangedEvent),
        std::string(kGameLicenseSessionEndingEvent)};
    std::vector<std::string> out;
    for (const auto& e : app_->events()) {
      if (!kHeartbeatEvents.count(e.name)) out.push_back(e.name);
    }
    return out;
  }

  // Waits until the expected effects arrived, then a little longer for extra ones.
  void settle(std::size_t calls, std::size_t replies_count, std::size_t events_count) {
    const auto until = std::chrono::steady_clock::now() + 3s;
    while (std::chrono::steady_clock::now() < until &&
           (seams_->taken().size() < calls || replies().size() < replies_count || events().size() < events_count)) {
      std::this_thread::sleep_for(2ms);
    }
    std::this_thread::sleep_for(60ms);
  }

  void reset_records() {
    seams_->clear();
    app_->clear();
    log_->clear();
    server_->script([](ScriptedServer& s) { s.on_request = nullptr; });
    // The received list keeps growing; tests compare what came after this point.
    baseline_ = server_->received().size();
  }
  std::vector<std::string> replies_since() const {
    auto all = server_->received();
    std::vector<std::string> out;
    for (std::size_t i = baseline_; i < all.size(); ++i) {
      if (!all[i].body.command.is<cs::commands::Ping>()) {
        out.emplace_back(cs::Command::variant_names[all[i].body.command.index()]);
      }
    }
    return out;
  }

  void start_session(std::string session_id = "s-1") {
    locked([session_id](Client& c) {
      c.session.session_id = session_id;
      c.session.locked = false;
      c.session.status = Client::Status::Online;
      c.session.session_segments = {{1, 2}};
    });
  }

  std::shared_ptr<SeamRecorder> seams_ = std::make_shared<SeamRecorder>();
  std::filesystem::path data_dir_ = std::filesystem::temp_directory_path() / "qv-engine-data-unset";
  std::size_t baseline_ = 0;
};

TEST_F(ServerCommandTest, EachCommandRunsItsSeamsEventsAndReplies) {
  attach_app();
  connect();
  data_dir_ = config_dir_ / "data";
  {
    std::lock_guard lock(seams_->mutex);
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
  };
  const Case cases[] = {
      {"Auth", cs::commands::Auth{}, {}, {}, {}, true},
      {"Pause", cs::commands::Pause{}, {}, {}, {}, true},
      {"Resume", cs::commands::Resume{}, {}, {}, {"ui-command"}, true},
      {"AddTime", cs::commands::AddTime{5}, {}, {}, {}, true},
      {"SwitchClients", cs::commands::SwitchClients{}, {}, {}, {"server-message"}},
      {"SendMessage", cs::commands::SendMessage{"hello"}, {}, {}, {"server-message"}},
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
      {"SendFiles (not carried out here)", cs::commands::SendFiles{{}}, {}, {}, {}},
      {"RemoteMgmtControl (not carried out here)", cs::commands::RemoteMgmtControl{{}}, {}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset_records();
    const std::size_t pings_before = pings();
    process(c.command);
    settle(c.calls.size(), c.replies.size(), c.events.size());
    EXPECT_EQ(seams_->taken(), c.calls);
    EXPECT_EQ(replies_since(), c.replies);
    EXPECT_EQ(events(), c.events);
    if (c.heartbeat) {
      EXPECT_TRUE(server_->wait_for<cs::commands::Ping>(pings_before + 1));
    } else {
      EXPECT_EQ(pings(), pings_before);
    }
  }
}

TEST_F(ServerCommandTest, DataCommandsWithoutAConnectionSendNothing) {
  attach_app();
  const std::vector<cs::Command> commands = {
      cs::commands::GetScreenShot{false},     cs::commands::CaptureWindow{7},
      cs::commands::GetRunningAppsList{},     cs::commands::GetInstalledApps{},
      cs::commands::GetInstalledAppsList{},   cs::commands::GetStartupAppsList{},
      cs::commands::GetWindowsServicesList{}, cs::commands::GetWindowedAppsList{false},
      cs::commands::RunHealthCheck{}};
  for (const auto& command : commands) process(command);
  std::this_thread::sleep_for(80ms);
  EXPECT_TRUE(seams_->taken().empty());
  // The captures still write both their lines.
  EXPECT_EQ(log_->count("DEBUG Processing Screenshot"), 1U);
  EXPECT_EQ(log_->count("DEBUG Screenshot alındı"), 1U);
  EXPECT_EQ(log_->count("DEBUG Processing Window Capture"), 1U);
  EXPECT_EQ(log_->count("DEBUG Window Captured"), 1U);
}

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
    it = std::find(it, lines.end(), line);
    EXPECT_NE(it, lines.end()) << line;
  }
  // The reply carries this computer's identity.
  EXPECT_EQ(sent.body.info.mac_address, "aa:bb:cc:dd:ee:0f");
}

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
      client.session.time_limited = !c.time_limited;
    });
    process(c.command);
    EXPECT_EQ(locked([](Client& client) { return client.session.total_seconds; }), c.after);
    EXPECT_EQ(locked([](Client& client) { return client.session.time_limited; }), c.time_limited);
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
  EXPECT_EQ(locked([](Client& c) { return c.session.status; }), Client::Status::Paused);
  EXPECT_TRUE(locked([](Client& c) { return c.session.locked; }));  // unchanged
  // set_status waited for its heartbeat under the lock.
  EXPECT_EQ(pings(), 1U);
  process(cs::commands::Resume{});
  EXPECT_EQ(locked([](Client& c) { return c.session.status; }), Client::Status::Online);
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
  std::this_thread::sleep_for(60ms);
  EXPECT_EQ(log_->count("ChangeClient received: from=11:22:33:44:55:66 to=seat-09"), 1U);
  EXPECT_TRUE(app_->events().empty());
  EXPECT_EQ(locked([](Client& c) { return c.session.session_id; }), std::optional<std::string>("s-1"));
  EXPECT_EQ(pings(), 0U);

  // This computer's address in capitals: the session moves, its applications stay.
  bool stream_stopped = false;
  locked([&stream_stopped](Client& c) {
    c.activities.clipboard_sync_task = [&stream_stopped] { stream_stopped = true; };
  });
  locked([](Client& c) { c.server_push.terminate_apps_on_logout = true; });
  process(cs::commands::ChangeClient{{"AA:BB:CC:DD:EE:0F", "seat-09"}});
  ASSERT_TRUE(app_->wait_for_payload("server-message", "change_pc.session_moved::seat-09"));
  EXPECT_FALSE(locked([](Client& c) { return c.session.session_id.has_value(); }));
  EXPECT_TRUE(locked([](Client& c) { return c.session.locked; }));
  EXPECT_TRUE(seams_->taken().empty());  // the applications keep running
  EXPECT_FALSE(stream_stopped);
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
  EXPECT_TRUE(stream_stopped);
  EXPECT_EQ(seams_->taken(), std::vector<std::string>{"terminate_running_apps"});
  EXPECT_EQ(locked([](Client& c) { return c.session.status; }), Client::Status::Idle);
  EXPECT_EQ(log_->count("DEBUG Logout from server"), 1U);
  EXPECT_EQ(log_->count("DATA:"), 0U);
}

TEST_F(ServerCommandTest, OpenUrlOpensOnlyHttpAndHttps) {
  struct Case {
    std::string text;
    std::optional<std::string> opened;
  };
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
      std::this_thread::sleep_for(30ms);
      EXPECT_TRUE(seams_->taken().empty());
      EXPECT_EQ(log_->count("WARN [open-url] rejected non-http(s) url"), 1U);
    }
  }
  // An opener that cannot be started is logged.
  {
    std::lock_guard lock(seams_->mutex);
    seams_->open_result = unexpected(std::string("open failed: No such file or directory"));
  }
  log_->clear();
  process(cs::commands::OpenUrl{"https://x"});
  const auto until = std::chrono::steady_clock::now() + 3s;
  while (log_->count("[open-url] failed") == 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(2ms);
  EXPECT_EQ(log_->count("ERROR [open-url] failed: open failed: No such file or directory"), 1U);
}

TEST_F(ServerCommandTest, InstallGameOpensOnlyLinksWithAScheme) {
  connect();
  struct Case {
    std::string uri;
    bool opened;
  };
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
      EXPECT_EQ(ack.error_code, std::optional<std::string>("install_uri_rejected"));
    }
  }
  // A failing opener: its text is the error code.
  {
    std::lock_guard lock(seams_->mutex);
    seams_->open_result = unexpected(std::string("open failed: No such file or directory"));
  }
  process(cs::commands::InstallGame{{"m-2", "Other", "epic", "steam://install/11"}});
  ASSERT_TRUE(server_->wait_for<cs::commands::InstallGameAck>(std::size(cases) + 1));
  const auto failed = server_->received_of<cs::commands::InstallGameAck>()
                          .back()
                          .body.command.get_if<cs::commands::InstallGameAck>()
                          ->value;
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.error_code, std::optional<std::string>("open failed: No such file or directory"));
  EXPECT_EQ(
      log_->count(
          "ERROR [install-game] failed to open store handler for 'Other': open failed: No such file or directory"),
      1U);
}

TEST_F(ServerCommandTest, InstallGameAckIsNotSentWhileDisconnected) {
  process(cs::commands::InstallGame{{"m-1", "Game", "steam", "steam://install/10"}});
  ASSERT_TRUE(seams_->wait_for(1));
  std::this_thread::sleep_for(50ms);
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
  for (const Case c : {Case{true, false, true}, Case{false, false, false}, Case{true, true, false}}) {
    SCOPED_TRACE(std::to_string(c.locked) + std::to_string(c.session));
    seams_->clear();
    log_->clear();
    locked([c](Client& client) {
      client.session.locked = c.locked;
      client.session.session_segments = c.session ? SessionSegments{{1, 2}} : SessionSegments{};
    });
    process(cs::commands::ClientUpdateAvailable{offer});
    EXPECT_EQ(log_->count("INFO [update] offer received version=5.1.0 asset_id=a-1 bytes=1234 kind=deb"), 1U);
    if (c.accepted) {
      ASSERT_TRUE(seams_->wait_for(1));
      EXPECT_EQ(seams_->taken(), std::vector<std::string>{"run_client_update 5.1.0 10.0.0.5:5002"});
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
  handle_ = Client::new_shared(environment());
  log_->clear();
  locked([](Client& client) { client.session.locked = true; });
  process(cs::commands::ClientUpdateAvailable{offer});
  const auto until = std::chrono::steady_clock::now() + 3s;
  while (log_->count("[update] failed") == 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(2ms);
  EXPECT_EQ(log_->count(std::string("WARN [update] failed: ") + kNoUpdateInstaller), 1U);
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
  EXPECT_FALSE(std::filesystem::exists(data_dir_));
  EXPECT_EQ(log_->count("DEBUG [security] SecurityConfigChanged received from server (enabled=true)"), 1U);

  attach_app();
  process(cs::commands::SecurityConfigChanged{config});
  const auto until = std::chrono::steady_clock::now() + 3s;
  while (log_->count("[security] config cached to disk") == 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(2ms);
  }
  std::ifstream file(data_dir_ / "security_config.json");
  std::stringstream text;
  text << file.rdbuf();
  EXPECT_EQ(text.str(), types::to_json_text(config, types::JsonStyle::Pretty));

  // A folder that cannot be made: the write's error is logged.
  data_dir_ = config_dir_ / "security_config_is_a_file";
  { std::ofstream(config_dir_ / "security_config_is_a_file") << "x"; }
  process(cs::commands::SecurityConfigChanged{config});
  const auto until2 = std::chrono::steady_clock::now() + 3s;
  while (log_->count("[security] cache write failed") == 0 && std::chrono::steady_clock::now() < until2) {
    std::this_thread::sleep_for(2ms);
  }
  EXPECT_EQ(log_->count("ERROR [security] cache write failed: "), 1U);
}

TEST_F(ServerCommandTest, AccessLogSettingsByVersion) {
  struct Case {
    cs::Command command;
    std::uint8_t level;
    types::access_log::AccessLogClientConfigV3 applied;
    const char* line;
  };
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
    EXPECT_EQ(locked([](Client& client) { return client.activities.connection_tracker->config(); }), c.applied);
    EXPECT_EQ(log_->count(c.line), 1U);
  }
}

TEST_F(ServerCommandTest, CloseClientAndSystemShutdownCloseTheLink) {
  attach_app();
  connect();
  process(cs::commands::SystemShutdown{cs::ShutdownData::Shutdown});
  EXPECT_FALSE(locked([](Client& c) { return c.link.connected || c.link.connection != nullptr; }));
  EXPECT_EQ(seams_->taken(), std::vector<std::string>{"power_action Shutdown"});
  EXPECT_EQ(log_->count("DEBUG Shutting down system..."), 1U);
  disconnect();

  connect();
  bool stream_stopped = false;
  locked([&stream_stopped](Client& c) {
    c.activities.clipboard_sync_task = [&stream_stopped] { stream_stopped = true; };
  });
  process(cs::commands::CloseClient{});
  EXPECT_FALSE(locked([](Client& c) { return c.link.connected || c.link.connection != nullptr; }));
  EXPECT_TRUE(stream_stopped);
  // Sent in place, before the command ends.
  EXPECT_EQ(app_->named("server_close_request").size(), 1U);
  EXPECT_EQ(log_->count("WARN ⚠️ [server-cmd] CloseClient received. Exiting app."), 1U);
}

TEST_F(ServerCommandTest, RelaysWithoutAnApplication) {
  process(cs::commands::GameLicenseGranted{{}});
  process(cs::commands::ClientMenu{types::client_menu::ClientMenuData{}});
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
  EXPECT_EQ(log_->count("Login from server: LoginData"), 1U);
  EXPECT_EQ(log_->count("DATA: SetMemberPassword(\"***\")"), 1U);
  EXPECT_EQ(log_->count("hunter"), 0U);
}

cs::RunningAppState state(std::string name, bool active, bool live, bool user_owned) {
  cs::RunningAppState s;
  s.app_name = std::move(name);
  s.app_exec = "/opt/" + s.app_name;
  s.is_active = active;
  s.live = live;
  s.user_owned = user_owned;
  s.run_time = 30;
  s.start_time = -4;
  return s;
}

TEST_F(ServerCommandTest, PingAdoptsTheServersStatesOfThisSession) {
  struct Case {
    const char* name;
    std::optional<std::string> ours;
    std::optional<std::string> theirs;
    std::vector<cs::RunningAppState> states;
    std::optional<std::string> foreground;  // none: nothing adopted
  };
  const Case cases[] = {
      {"active first", "s-1", " s-1\t", {state("a", false, true, true), state("b", true, false, false)}, "b"},
      {"else live", "s-1", "s-1", {state("a", false, false, true), state("b", false, true, true)}, "b"},
      {"else the first", "s-1", "s-1", {state("a", false, false, true), state("b", false, false, true)}, "a"},
      {"other session", "s-1", "s-2", {state("a", true, true, true)}, std::nullopt},
      {"no engine session", std::nullopt, "s-1", {state("a", true, true, true)}, std::nullopt},
      {"blank engine session", "  ", "  ", {state("a", true, true, true)}, std::nullopt},
      {"empty list", "s-1", "s-1", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    locked([&c](Client& client) {
      client.session.session_id = c.ours;
      client.apps.foreground_app.reset();
      client.apps.running_app_states.clear();
      client.apps.pre_login_sigs.clear();
      client.apps.last_apps_refresh_at = 0;
    });
    cs::PingInfo info;
    info.session_info.session_id = c.theirs;
    info.running_apps = c.states;
    process(cs::commands::Ping{types::Box<cs::PingInfo>(info)});
    const auto foreground = locked([](Client& client) { return client.apps.foreground_app; });
    if (!c.foreground) {
      EXPECT_FALSE(foreground.has_value());
      EXPECT_TRUE(locked([](Client& client) { return client.apps.running_app_states.empty(); }));
      continue;
    }
    ASSERT_TRUE(foreground.has_value());
    EXPECT_EQ(foreground->name, *c.foreground);
    EXPECT_EQ(foreground->start_time, 0U);  // a negative start is 0
    EXPECT_EQ(locked([](Client& client) { return client.apps.running_app_states.size(); }), c.states.size());
    EXPECT_EQ(locked([](Client& client) { return client.apps.last_apps_refresh_at; }), clock_->now());
    std::set<cs::AppSignature> not_owned;
    for (const auto& s : c.states) {
      if (!s.user_owned) not_owned.insert(cs::app_signature(s));
    }
    EXPECT_EQ(locked([](Client& client) { return client.apps.pre_login_sigs; }), not_owned);
    const auto snapshot = locked([](Client& client) {
      std::lock_guard lock(client.apps.apps_snapshot->mutex);
      return client.apps.apps_snapshot->value;
    });
    EXPECT_EQ(snapshot.running_apps.size(), c.states.size());
    EXPECT_EQ(snapshot.baseline_signatures, not_owned);
    EXPECT_EQ(snapshot.window_signatures.size(), c.states.size());
    ASSERT_TRUE(snapshot.foreground_app.has_value());
    EXPECT_EQ(snapshot.foreground_app->name, *c.foreground);
  }
}

TEST_F(ServerCommandTest, ForegroundWatcherStoresOnlyDuringAnOnlineUnlockedConnectedSession) {
  cs::AppInfo front;
  front.name = "Firefox";
  front.pid = 40;
  {
    std::lock_guard lock(seams_->mutex);
    seams_->foreground = front;
  }
  auto foreground = [this] { return locked([](Client& c) { return c.apps.foreground_app; }); };
  auto wait_foreground = [&](const std::string& name) {
    const auto until = std::chrono::steady_clock::now() + 3s;
    while (std::chrono::steady_clock::now() < until) {
      const auto now = foreground();
      if (now && now->name == name) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  };
  Client::start_foreground_watcher(handle_);

  // Each missing condition keeps it inactive: no query, nothing stored.
  struct Case {
    const char* name;
    bool connected;
    bool locked_state;
    std::optional<std::string> session;
    Client::Status status;
  };
  const Case inactive[] = {
      {"disconnected", false, false, "s-1", Client::Status::Online},
      {"locked", true, true, "s-1", Client::Status::Online},
      {"no session", true, false, std::nullopt, Client::Status::Online},
      {"paused", true, false, "s-1", Client::Status::Paused},
  };
  for (const Case& c : inactive) {
    SCOPED_TRACE(c.name);
    locked([&c](Client& client) {
      client.link.connected = c.connected;
      client.session.locked = c.locked_state;
      client.session.session_id = c.session;
      client.session.status = c.status;
    });
    std::this_thread::sleep_for(40ms);  // past one idle period
    const int queries = seams_->foreground_queries.load();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(seams_->foreground_queries.load(), queries);
    EXPECT_FALSE(foreground().has_value());
  }

  // Active: the first answer is stored at once.
  locked([](Client& client) {
    client.link.connected = true;
    client.session.locked = false;
    client.session.session_id = "s-1";
    client.session.status = Client::Status::Online;
  });
  ASSERT_TRUE(wait_foreground("Firefox"));
  // The same pid is not stored again (a value changed meanwhile stays).
  locked([](Client& client) { client.apps.foreground_app->name = "kept"; });
  std::this_thread::sleep_for(80ms);
  EXPECT_EQ(foreground()->name, "kept");
  // A new pid is.
  front.name = "Steam";
  front.pid = 41;
  {
    std::lock_guard lock(seams_->mutex);
    seams_->foreground = front;
  }
  ASSERT_TRUE(wait_foreground("Steam"));
  // After an inactive spell the same pid counts as new again.
  locked([](Client& client) { client.session.locked = true; });
  std::this_thread::sleep_for(80ms);
  locked([](Client& client) {
    client.apps.foreground_app->name = "stale";
    client.session.locked = false;
  });
  ASSERT_TRUE(wait_foreground("Steam"));
}

class ClockPermissionTest : public ServerCommandTest {
 protected:
  void three_heartbeats_an_hour_ahead() {
    connect();
    server_->script(
        [this](ScriptedServer& s) { s.sync.server_time = static_cast<std::int64_t>(clock_->now()) + 3600; });
    for (int i = 0; i < 3; ++i) {
      auto sent = run([](ClientHandle h) -> asio::awaitable<Expected<void, std::string>> {
        auto c = co_await h->lock();
        co_return co_await c->send_ping();
      }(handle_));
      ASSERT_TRUE(sent.has_value());
    }
  }
};

TEST_F(ClockPermissionTest, WithoutTheRightTheClockIsNotTouchedAndThatIsSaidOnce) {
  may_set_clock_ = false;
  three_heartbeats_an_hour_ahead();
  EXPECT_TRUE(clock_setter_->calls().empty());
  EXPECT_EQ(log_->count("WARN clock_sync: failed to set OS clock: this process lacks CAP_SYS_TIME"), 1U);
  EXPECT_EQ(log_->count("adjusting OS clock"), 0U);
}

TEST_F(ClockPermissionTest, ASystemRefusalStopsFurtherTries) {
  clock_setter_->refuse = true;
  three_heartbeats_an_hour_ahead();
  EXPECT_EQ(clock_setter_->calls().size(), 1U);
  EXPECT_EQ(log_->count("WARN clock_sync: failed to set OS clock: settimeofday failed"), 1U);
}

}  // namespace
}  // namespace quorvanta::engine::testing
