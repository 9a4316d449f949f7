#include <filesystem>

#include "engine_fixture.hpp"
#include "quorvanta/stores/local_admin.hpp"
#include "quorvanta/types/crypto/credentials.hpp"

namespace quorvanta::engine::testing {
namespace {

cs::RunningAppState app(std::string name, std::uint64_t run_time, std::uint64_t used_time) {
  cs::RunningAppState s;
  s.app_name = std::move(name);
  s.app_exec = "/usr/bin/" + s.app_name;
  s.session_run_time = run_time;
  s.session_used_time = used_time;
  s.start_time = 1000;
  return s;
}

class HeartbeatTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    connect();
  }

  Expected<void, std::string> ping() {
    return run([](ClientHandle h) -> asio::awaitable<Expected<void, std::string>> {
      auto c = co_await h->lock();
      co_return co_await c->send_ping();
    }(handle_));
  }
  Expected<void, TickFailure> tick() {
    auto link = locked([](Client& c) { return c.link.connection; });
    return run(run_heartbeat_tick(handle_, link));
  }
  void answer(std::function<void(cs::ClientRuntimeSync&)> change) {
    server_->script([&](ScriptedServer& s) { change(s.sync); });
  }
  void start_session() {
    locked([this](Client& c) {
      c.session.session_id = "s-1";
      c.session.total_seconds = 3600;
      c.session.time_limited = true;
      c.session.status = Client::Status::Online;
      c.session.user_type = Client::UserType::Member;
      c.session.session_segments = {{clock_->now() - 300, clock_->now()}};
    });
  }
  std::size_t admin_writes() const { return log_->count("[admin] local admin updated from server"); }
};

TEST_F(HeartbeatTest, WhatTheHeartbeatReports) {
  start_session();
  locked([](Client& c) {
    types::general::Member m;
    m.id = "m-9";
    c.session.member = m;
    c.session.payment_method = "cash";
    c.session.session_segments = {{100, 400}, {500, 450}};
    std::lock_guard lock(c.apps.apps_snapshot->mutex);
    c.apps.apps_snapshot->value.running_apps[cs::app_signature("Game", "/g")] = app("Game", 5, 3);
  });
  system_->release.edition = "  ";  // blank edition: the distribution names it
  ASSERT_TRUE(ping());
  const cs::PingInfo p = last_ping();
  EXPECT_EQ(p.t, clock_->now());
  EXPECT_EQ(p.system_idle, 42U);
  EXPECT_EQ(p.os, (cs::OsInfo{"Debian GNU/Linux", "cafe", "12", "Linux", "Debian GNU/Linux 12 (bookworm)"}));
  EXPECT_EQ(p.ram, (cs::RamInfo{4ULL << 20, 12ULL << 20, 8ULL << 20, 16ULL << 20}));  // KiB
  EXPECT_EQ(p.network, (cs::NetworkInfo{"0", "0", "aa:bb:cc:dd:ee:0f"}));
  EXPECT_EQ(p.screen_size, (cs::ScreenSize{1920, 1080}));
  EXPECT_EQ(p.cpu_usage, 0.0F);
  ASSERT_EQ(p.running_apps.size(), 1U);
  EXPECT_EQ(p.running_apps[0].app_name, "Game");
  const cs::SessionInfo& s = p.session_info;
  EXPECT_EQ(s.session_id, "s-1");
  EXPECT_EQ(s.start_time, clock_->now());
  EXPECT_EQ(s.active_from, clock_->now());
  EXPECT_EQ(s.last_ping, clock_->now());
  EXPECT_EQ(s.used_seconds, 300U);
  EXPECT_EQ(s.remaining_seconds, 3300U);
  EXPECT_EQ(s.total_seconds, 3600U);
  EXPECT_EQ(s.status, cs::ClientStatus::Online);
  EXPECT_EQ(s.member->id, "m-9");
  EXPECT_EQ(s.payment_method, "cash");
  EXPECT_EQ(s.currency, "");
  EXPECT_EQ(s.hostname, "seat-07");
  EXPECT_EQ(s.ip, "");

  locked([](Client& c) { c.session.time_limited = false; });
  ASSERT_TRUE(ping());
  EXPECT_EQ(last_ping().session_info.remaining_seconds, 0U);

  display_->size = std::nullopt;
  idle_->seconds = std::nullopt;
  system_->distro = std::nullopt;
  ASSERT_TRUE(ping());
  EXPECT_EQ(last_ping().screen_size, (cs::ScreenSize{0, 0}));
  EXPECT_EQ(last_ping().system_idle, 0U);
  EXPECT_EQ(last_ping().os.distro, "Unknown Linux");
}

TEST_F(HeartbeatTest, SessionNetworkBytes) {
  system_->update([](auto& s) { s.counters = {{"eth0", 5000, 700}}; });
  ASSERT_TRUE(ping());  // no session: nothing counted, nothing remembered
  EXPECT_EQ(last_ping().network.rx, "0");
  EXPECT_TRUE(locked([](Client& c) { return c.session.iface_counters.empty(); }));

  start_session();
  ASSERT_TRUE(ping());  // first sight of the interface adds nothing
  EXPECT_EQ(last_ping().network.rx, "0");
  system_->update([](auto& s) { s.counters = {{"eth0", 6000, 900}}; });
  ASSERT_TRUE(ping());
  EXPECT_EQ(last_ping().network, (cs::NetworkInfo{"1000", "200", "aa:bb:cc:dd:ee:0f"}));
  EXPECT_EQ(last_ping().session_info.rx, "1000");
  EXPECT_EQ(last_ping().session_info.last_tx, "200");
  system_->update([](auto& s) { s.counters = {{"eth0", 10, 10}}; });  // reset interface
  ASSERT_TRUE(ping());
  EXPECT_EQ(last_ping().network.rx, "1000");
  system_->update([](auto& s) { s.counters = {{"eth0", 60, 10}}; });
  ASSERT_TRUE(ping());
  EXPECT_EQ(last_ping().network.rx, "1050");
}

TEST_F(HeartbeatTest, ClockIsSetOnlyBeyondAMinute) {
  struct Case {
    std::int64_t offset;
    bool sets;
  };
  const Case cases[] = {{60, false}, {-60, false}, {61, true}, {-61, true}, {0, false}};
  const auto now = static_cast<std::int64_t>(clock_->now());
  std::vector<std::int64_t> expected;
  for (const auto& c : cases) {
    answer([&](auto& sync) { sync.server_time = now + c.offset; });
    ASSERT_TRUE(ping());
    if (c.sets) expected.push_back(now + c.offset);
    EXPECT_EQ(clock_setter_->calls(), expected) << c.offset;
  }
  for (std::int64_t none : {std::int64_t{0}, std::int64_t{-5}}) {
    answer([&](auto& sync) { sync.server_time = none; });
    ASSERT_TRUE(ping());
  }
  EXPECT_EQ(clock_setter_->calls(), expected);

  clock_setter_->refuse = true;
  answer([&](auto& sync) { sync.server_time = now + 3600; });
  ASSERT_TRUE(ping());  // a refused clock never fails the answer
  EXPECT_EQ(log_->count("clock_sync: failed to set OS clock: settimeofday failed"), 1U);
}

// The answer sets the system clock an hour ahead while a session runs: the
// next heartbeat reports the time used as it really passed.
TEST_F(HeartbeatTest, AClockSetByTheAnswerIsNotBilled) {
  start_session();  // 300 s used of 3600
  ASSERT_TRUE(tick());
  const auto now = static_cast<std::int64_t>(clock_->now());
  answer([&](auto& sync) { sync.server_time = now + 3600; });
  ASSERT_TRUE(tick());
  ASSERT_EQ(clock_setter_->calls(), std::vector<std::int64_t>{now + 3600});
  clock_->step(3600s);  // what setting the system clock did
  clock_->advance(7s);
  ASSERT_TRUE(tick());
  EXPECT_EQ(last_ping().session_info.used_seconds, 307U);
  EXPECT_EQ(last_ping().session_info.remaining_seconds, 3293U);
  EXPECT_EQ(last_ping().t, static_cast<std::uint64_t>(now + 3607));  // the clock itself is reported as it reads
}

TEST_F(HeartbeatTest, FilePortLocaleAndShutdownGuard) {
  attach_app();
  answer([](auto& sync) {
    sync.file_port = 8080;
    sync.locale = "  TR-tr\t";
  });
  ASSERT_TRUE(ping());
  answer([](auto& sync) {
    sync.file_port = 0;
    sync.locale = "tr-TR";  // differs only in case
  });
  ASSERT_TRUE(ping());
  answer([](auto& sync) { sync.locale = "   "; });  // blank never clears
  ASSERT_TRUE(ping());
  answer([](auto& sync) {
    sync.locale = "en";
    sync.shutdown_guard = true;
  });
  ASSERT_TRUE(ping());
  locked([](Client& c) {
    EXPECT_EQ(c.link.file_port, 8080U);
    EXPECT_EQ(c.server_push.locale, "en");
    EXPECT_EQ(c.server_push.shutdown_guard, true);
  });
  // Both sent in place, before the answer's handling returned.
  EXPECT_EQ(app_->payloads(kLocaleChangedEvent), (std::vector<std::string>{R"("tr-tr")", R"("en")"}));
  EXPECT_EQ(app_->payloads(kShutdownGuardEvent), (std::vector<std::string>{"false", "true"}));
}

TEST_F(HeartbeatTest, ServerSyncEventAndKioskForAdministrators) {
  attach_app();
  answer([](auto& sync) {
    sync.kiosk_mode = true;
    sync.display_mode = types::client_menu::ClientDisplayMode::Game;
    sync.display_name = "PC-07";
  });
  ASSERT_TRUE(ping());
  for (auto type : {Client::UserType::Admin, Client::UserType::Cashier, Client::UserType::Member}) {
    locked([type](Client& c) { c.session.user_type = type; });
    ASSERT_TRUE(ping());
  }
  ASSERT_TRUE(app_->wait_for(kRuntimeStateEvent, 4));
  const auto sync = [](bool kiosk) {
    return std::string(R"({"type":"server_sync","kiosk_mode":)") + (kiosk ? "true" : "false") +
           R"(,"session":null,"display_mode":"Game","has_server_admin":false,"display_name":"PC-07"})";
  };
  auto payloads = app_->payloads(kRuntimeStateEvent);
  std::sort(payloads.begin(), payloads.end());
  std::vector<std::string> expected = {sync(true), sync(false), sync(false), sync(true)};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(payloads, expected);
  EXPECT_FALSE(locked([](Client& c) { return c.server_push.desktop_mode; }));
}

TEST_F(HeartbeatTest, ServerAdministratorWrittenOnlyWhenItChanges) {
  attach_app();
  const std::string password = locked([](Client& c) { return c.identity.protocol_password; });
  const std::string cipher = types::crypto::encrypt_with_key("admin-pw", password).value();
  answer([&](auto& sync) {
    sync.admin_username = "Boss";
    sync.admin_fingerprint = "digest-1";
    sync.admin_password_ciphertext = cipher;
  });
  ASSERT_TRUE(ping());
  ASSERT_TRUE(ping());
  EXPECT_EQ(admin_writes(), 1U);
  const auto folder = config_dir_ / "auth";
  EXPECT_EQ(stores::local_admin::verify_local_admin_credentials(folder, "boss", "admin-pw",
                                                                stores::local_admin::Options{environment().env})
                .value(),
            true);
  locked([](Client& c) {
    EXPECT_EQ(c.server_push.server_admin_name, "Boss");
    EXPECT_EQ(c.server_push.server_admin_password_digest, "digest-1");
  });

  answer([](auto& sync) { sync.admin_fingerprint = "digest-2"; });
  ASSERT_TRUE(ping());
  EXPECT_EQ(admin_writes(), 2U);

  // A name with neither digest nor ciphertext: forgotten, the store untouched.
  answer([](auto& sync) {
    sync.admin_fingerprint.clear();
    sync.admin_password_ciphertext.clear();
  });
  ASSERT_TRUE(ping());
  locked([](Client& c) {
    EXPECT_EQ(c.server_push.server_admin_name, "");
    EXPECT_FALSE(c.has_server_admin());
  });
  EXPECT_TRUE(std::filesystem::exists(folder / "local_admin.primary.json"));
  ASSERT_TRUE(app_->wait_for(kRuntimeStateEvent, 4));
  std::size_t without_admin = 0;
  for (const auto& payload : app_->payloads(kRuntimeStateEvent)) {
    without_admin += payload.find(R"("has_server_admin":false)") != std::string::npos ? 1 : 0;
  }
  EXPECT_EQ(without_admin, 1U);

  // A ciphertext that does not open: logged, the marker kept, not retried.
  answer([](auto& sync) {
    sync.admin_fingerprint = "digest-3";
    sync.admin_password_ciphertext = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
  });
  ASSERT_TRUE(ping());
  ASSERT_TRUE(ping());
  EXPECT_EQ(log_->count("[admin] decrypt failed: decrypt_failed"), 1U);
  EXPECT_EQ(admin_writes(), 2U);
}

TEST_F(HeartbeatTest, RejectedAnswersChangeNothing) {
  answer([](auto& sync) { sync.file_port = 9000; });
  ASSERT_TRUE(ping());
  server_->script([](ScriptedServer& s) {
    s.ping_handler = [](const cs::ClientServerData&) -> std::optional<cs::ServerResponse> {
      return error_response("", "pingRefused");
    };
  });
  EXPECT_EQ(ping().error(), "pingRefused");
  server_->script([](ScriptedServer& s) {
    s.ping_handler = [](const cs::ClientServerData&) -> std::optional<cs::ServerResponse> { return ok_response(""); };
  });
  EXPECT_EQ(ping().error(), "ping response missing payload");
  EXPECT_EQ(locked([](Client& c) { return c.link.file_port; }), 9000U);

  disconnect();
  EXPECT_EQ(ping().error(), "no conn");
}

TEST_F(HeartbeatTest, UsageBatchEveryFifteenSeconds) {
  locked([this](Client& c) {
    const std::uint64_t t0 = clock_->now();
    c.apps.running_app_states[cs::app_signature("Idle", "")] = app("Idle", 0, 0);
    EXPECT_FALSE(c.build_app_usage_batch_if_due(t0));  // nothing ran: nothing, and not counted
    EXPECT_EQ(c.apps.last_usage_batch_at, 0U);
    c.apps.running_app_states[cs::app_signature("Game", "/usr/bin/Game")] = app("Game", 30, 20);
    auto batch = c.build_app_usage_batch_if_due(t0);
    ASSERT_TRUE(batch);
    EXPECT_EQ(batch->session_id, "aa:bb:cc:dd:ee:0f-active");
    ASSERT_EQ(batch->entries.size(), 1U);
    EXPECT_EQ(batch->entries[0].app_name, "Game");
    EXPECT_FALSE(c.build_app_usage_batch_if_due(t0 + 14));
    EXPECT_TRUE(c.build_app_usage_batch_if_due(t0 + 15));
  });
}

// A batch the server refuses, or that does not get through, is sent again at
// the next tick instead of being lost.
TEST_F(HeartbeatTest, UndeliveredBatchesAreSentAgain) {
  locked([](Client& c) {
    c.link.access_log_level = 3;
    std::lock_guard lock(c.apps.apps_snapshot->mutex);
    c.apps.apps_snapshot->value.running_apps[cs::app_signature("Game", "/usr/bin/Game")] = app("Game", 30, 20);
  });
  const auto entry = [](std::string ip) {
    ConnectionTracker::Entry e;
    e.observed_at = 1;
    e.protocol = "TCP";
    e.remote_ip = std::move(ip);
    return e;
  };
  auto tracker = locked([](Client& c) { return c.activities.connection_tracker; });
  tracker->push({entry("1.1.1.1"), entry("2.2.2.2")});
  std::atomic<bool> refuse{true};
  server_->script([&](ScriptedServer& s) {
    s.on_request = [&refuse](const cs::ClientServerData&) -> std::optional<cs::ServerResponse> {
      if (refuse) return error_response("", "busy", 503);
      return ok_response("");
    };
  });
  ASSERT_TRUE(tick());
  EXPECT_EQ(server_->received_of<cs::commands::AppUsageBatch>().size(), 1U);
  EXPECT_EQ(server_->received_of<cs::commands::AccessConnectionBatchV3>().size(), 1U);
  EXPECT_EQ(tracker->pending_count(), 2U);  // put back
  EXPECT_EQ(log_->count("app usage batch send error: busy"), 1U);
  EXPECT_EQ(log_->count("access connection batch send error: busy"), 1U);

  refuse = false;
  tracker->push({entry("3.3.3.3")});
  clock_->advance(1s);
  ASSERT_TRUE(tick());
  const auto usage = server_->received_of<cs::commands::AppUsageBatch>();
  const auto access = server_->received_of<cs::commands::AccessConnectionBatchV3>();
  ASSERT_EQ(usage.size(), 2U);  // one second later, not fifteen
  ASSERT_EQ(access.size(), 2U);
  const auto& sent = access.back().body.command.get_if<cs::commands::AccessConnectionBatchV3>()->value;
  ASSERT_EQ(sent.entries.size(), 3U);  // the put-back entries first, in order
  EXPECT_EQ(sent.entries[0].remote_ip, "1.1.1.1");
  EXPECT_EQ(sent.entries[2].remote_ip, "3.3.3.3");
  EXPECT_EQ(sent.local_ip, "192.168.1.20");
  EXPECT_EQ(tracker->pending_count(), 0U);

  clock_->advance(1s);
  ASSERT_TRUE(tick());  // delivered: the next usage batch waits its 15 s
  EXPECT_EQ(server_->received_of<cs::commands::AppUsageBatch>().size(), 2U);
  EXPECT_EQ(server_->received_of<cs::commands::Ping>().size(), 3U);  // one heartbeat per tick
}

// A server that keeps refusing is not sent the same entries every second:
// the tries back off (1, 2, 4, 8 s ...) and each streak is logged once.
TEST_F(HeartbeatTest, RefusedBatchesBackOffAndLogOncePerStreak) {
  locked([](Client& c) {
    c.link.access_log_level = 3;
    std::lock_guard lock(c.apps.apps_snapshot->mutex);
    c.apps.apps_snapshot->value.running_apps[cs::app_signature("Game", "/usr/bin/Game")] = app("Game", 30, 20);
  });
  ConnectionTracker::Entry entry;
  entry.observed_at = 1;
  entry.protocol = "TCP";
  entry.remote_ip = "1.1.1.1";
  auto tracker = locked([](Client& c) { return c.activities.connection_tracker; });
  tracker->push({entry});
  std::atomic<bool> refuse{true};
  server_->script([&](ScriptedServer& s) {
    s.on_request = [&refuse](const cs::ClientServerData&) -> std::optional<cs::ServerResponse> {
      if (refuse) return error_response("", "busy", 503);
      return ok_response("");
    };
  });
  const auto batches = [this] {
    return std::pair(server_->received_of<cs::commands::AppUsageBatch>().size(),
                     server_->received_of<cs::commands::AccessConnectionBatchV3>().size());
  };
  // One tick a second for 11 s: tries at 0, 1, 3 and 7 s only.
  std::vector<std::size_t> tried_at;
  for (std::size_t second = 0; second <= 10; ++second) {
    const auto before = batches().first;
    ASSERT_TRUE(tick());
    if (batches().first > before) tried_at.push_back(second);
    clock_->advance(1s);
  }
  EXPECT_EQ(tried_at, (std::vector<std::size_t>{0, 1, 3, 7}));
  EXPECT_EQ(batches().second, 4U);
  EXPECT_EQ(server_->received_of<cs::commands::Ping>().size(), 11U);  // the heartbeat never waits
  EXPECT_EQ(tracker->pending_count(), 1U);                            // kept for the next try
  EXPECT_EQ(log_->count("app usage batch send error: busy"), 1U);
  EXPECT_EQ(log_->count("access connection batch send error: busy"), 1U);

  // At 15 s the next try goes through; a later refusal starts a new streak and is logged again.
  refuse = false;
  clock_->advance(4s);
  ASSERT_TRUE(tick());
  EXPECT_EQ(batches().first, 5U);
  EXPECT_EQ(batches().second, 5U);
  EXPECT_EQ(tracker->pending_count(), 0U);
  refuse = true;
  tracker->push({entry});
  clock_->advance(1s);
  ASSERT_TRUE(tick());
  EXPECT_EQ(log_->count("access connection batch send error: busy"), 2U);
}

// A process whose name the kernel cut inside a character: its entry is
// repaired before it is recorded, and the batch decodes at the server.
TEST_F(HeartbeatTest, ACutProcessNameStillGivesADecodableBatch) {
  locked([](Client& c) { c.link.access_log_level = 3; });
  auto tracker = locked([](Client& c) { return c.activities.connection_tracker; });
  tracker->apply_config({true, 30, 300, false, true});
  machine::ConnectionSnapshot snapshot;
  snapshot.candidates.push_back({"TCP", "203.0.113.7", 42, 443, 50000});
  snapshot.process_names[42] = "Spielklubb-Par\xc3";  // "Spielklubb-Paré" cut at 15 bytes
  ASSERT_TRUE(tracker->record(snapshot, {}, 1000));
  ASSERT_TRUE(tick());
  const auto access = server_->received_of<cs::commands::AccessConnectionBatchV3>();
  ASSERT_EQ(access.size(), 1U);
  const auto& sent = access[0].body.command.get_if<cs::commands::AccessConnectionBatchV3>()->value;
  ASSERT_EQ(sent.entries.size(), 1U);
  EXPECT_EQ(sent.entries[0].process, "Spielklubb-Par\xef\xbf\xbd");
  EXPECT_EQ(server_->undecodable(), 0U);
  EXPECT_EQ(tracker->pending_count(), 0U);
}

// A batch the server cannot decode would meet the same answer at every try:
// it is dropped once, with one line, and the entries after it go out.
TEST_F(HeartbeatTest, ABatchRefusedAsUndecodableIsDroppedOnce) {
  locked([](Client& c) { c.link.access_log_level = 3; });
  auto tracker = locked([](Client& c) { return c.activities.connection_tracker; });
  const auto entry = [](std::string ip, std::string process) {
    ConnectionTracker::Entry e;
    e.observed_at = 1;
    e.protocol = "TCP";
    e.remote_ip = std::move(ip);
    e.process = std::move(process);
    return e;
  };
  tracker->push({entry("1.1.1.1", "bad\xff"), entry("2.2.2.2", "good")});
  ASSERT_TRUE(tick());
  EXPECT_EQ(server_->undecodable(), 1U);
  EXPECT_EQ(tracker->pending_count(), 0U);
  EXPECT_EQ(log_->count("access connection batch dropped: the server could not decode it (2 entries)"), 1U);
  EXPECT_EQ(log_->count("access connection batch send error"), 0U);

  tracker->push({entry("3.3.3.3", "later")});
  clock_->advance(1s);
  ASSERT_TRUE(tick());
  const auto access = server_->received_of<cs::commands::AccessConnectionBatchV3>();
  ASSERT_EQ(access.size(), 1U);
  const auto& sent = access[0].body.command.get_if<cs::commands::AccessConnectionBatchV3>()->value;
  ASSERT_EQ(sent.entries.size(), 1U);
  EXPECT_EQ(sent.entries[0].remote_ip, "3.3.3.3");
  EXPECT_EQ(server_->undecodable(), 1U);
  EXPECT_EQ(log_->count("access connection batch dropped"), 1U);
}

// A batch the server refuses for good (a 4xx status) would meet the same
// answer at every try: it is dropped with one line. One it could not take
// now (a 5xx status) is kept and sent again.
TEST_F(HeartbeatTest, AccessBatchRefusedWithA4xxIsDroppedAndWithA5xxSentAgain) {
  locked([](Client& c) { c.link.access_log_level = 3; });
  auto tracker = locked([](Client& c) { return c.activities.connection_tracker; });
  std::atomic<std::uint32_t> refuse_with{0};
  server_->script([&](ScriptedServer& s) {
    s.on_request = [&refuse_with](const cs::ClientServerData& body) -> std::optional<cs::ServerResponse> {
      const std::uint32_t code = refuse_with;
      if (code != 0 && body.command.is<cs::commands::AccessConnectionBatchV3>()) {
        return error_response("", "not taken", code);
      }
      return ok_response("");
    };
  });
  const auto batches = [this] { return server_->received_of<cs::commands::AccessConnectionBatchV3>(); };
  struct Row {
    std::uint32_t code;
    bool sent_again;
  };
  const Row rows[] = {{403, false}, {409, false}, {422, false}, {499, false}, {500, true}, {503, true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.code);
    ConnectionTracker::Entry entry;
    entry.observed_at = 1;
    entry.protocol = "TCP";
    entry.remote_ip = "10.0.0." + std::to_string(row.code % 256);
    tracker->push({entry});
    refuse_with = row.code;
    const std::size_t before = batches().size();
    ASSERT_TRUE(tick());
    ASSERT_EQ(batches().size(), before + 1);
    EXPECT_EQ(tracker->pending_count(), row.sent_again ? 1U : 0U);

    refuse_with = 0;
    clock_->advance(60s);  // past any back-off
    ASSERT_TRUE(tick());
    const auto after = batches();
    ASSERT_EQ(after.size(), before + (row.sent_again ? 2 : 1));
    if (row.sent_again) {
      const auto& again = after.back().body.command.get_if<cs::commands::AccessConnectionBatchV3>()->value;
      ASSERT_EQ(again.entries.size(), 1U);
      EXPECT_EQ(again.entries[0].remote_ip, entry.remote_ip);
    }
    EXPECT_EQ(tracker->pending_count(), 0U);
  }
  EXPECT_EQ(log_->count("access connection batch dropped: the server refused it"), 4U);
  EXPECT_EQ(log_->count("access connection batch dropped: the server refused it (403 \"not taken\", 1 entries)"), 1U);
  EXPECT_EQ(log_->count("access connection batch send error: not taken"), 2U);
}

TEST_F(HeartbeatTest, AccessBatchFormFollowsTheLevel) {
  auto tracker = locked([](Client& c) { return c.activities.connection_tracker; });
  for (std::uint8_t level : {1, 2}) {
    locked([level](Client& c) { c.link.access_log_level = level; });
    ConnectionTracker::Entry e;
    e.remote_ip = "9.9.9.9";
    e.domain = "example.org";
    tracker->push({e});
    ASSERT_TRUE(tick());
  }
  ASSERT_EQ(server_->received_of<cs::commands::AccessConnectionBatch>().size(), 1U);
  const auto v2 = server_->received_of<cs::commands::AccessConnectionBatchV2>();
  ASSERT_EQ(v2.size(), 1U);
  EXPECT_EQ(v2[0].body.command.get_if<cs::commands::AccessConnectionBatchV2>()->value.entries[0].domain, "example.org");
}

TEST_F(HeartbeatTest, TickEndsTheLinkOnAFailedHeartbeat) {
  attach_app();
  server_->script([](ScriptedServer& s) {
    s.ping_handler = [](const cs::ClientServerData&) -> std::optional<cs::ServerResponse> {
      return error_response("", "unknown client");
    };
  });
  EXPECT_EQ(tick().error(), TickFailure::AnswerRejected);
  EXPECT_EQ(log_->count("❌ ping response error: unknown client"), 1U);
  ASSERT_TRUE(app_->wait_for(kRuntimeStateEvent, 1));
  EXPECT_EQ(app_->payloads(kRuntimeStateEvent).back(), R"({"type":"connection_failed"})");
}

TEST_F(HeartbeatTest, SpawnedHeartbeatAppliesItsAnswer) {
  answer([](auto& sync) { sync.file_port = 7070; });
  Client::spawn_ping(handle_);
  ASSERT_TRUE(server_->wait_for<cs::commands::Ping>(1));
  EXPECT_TRUE(eventually([&] { return locked([](Client& c) { return c.link.file_port; }) == 7070; }))
      << locked([](Client& c) { return c.link.file_port; });
}

}  // namespace
}  // namespace quorvanta::engine::testing
