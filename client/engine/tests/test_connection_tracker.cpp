#include "quorvanta/engine/connection_tracker.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "quorvanta/async/runtime.hpp"
#include "quorvanta/test_support/waits.hpp"

namespace quorvanta::engine {
namespace {

using namespace std::chrono_literals;
using machine::ConnectionSnapshot;
using machine::SocketCandidate;
using Config = ConnectionTracker::Config;

ConnectionSnapshot snapshot_of(std::vector<SocketCandidate> candidates, std::map<std::uint32_t, std::string> names = {}) {
  return ConnectionSnapshot{std::move(candidates), std::move(names)};
}

const SocketCandidate kWeb{"TCP", "203.0.113.7", 41, 443, 50000};
const SocketCandidate kDns{"UDP", "2001:db8::1", std::nullopt, 53, 5353};

std::vector<std::string> texts(const std::vector<ConnectionTracker::Entry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) {
    out.push_back(std::to_string(e.observed_at) + " " + e.protocol + " " + e.remote_ip + ":" +
                  std::to_string(e.remote_port) + " <" + std::to_string(e.local_port) + " [" + e.process + "]");
  }
  return out;
}
using Texts = std::vector<std::string>;

TEST(ConnectionTracking, NothingIsRecordedBeforeCollectionIsSwitchedOn) {
  ConnectionTracker tracker;
  EXPECT_FALSE(tracker.record(snapshot_of({kWeb}), {}, 1000));
  EXPECT_TRUE(tracker.take_pending().empty());
}

TEST(ConnectionTracking, EachDestinationIsRecordedOncePerWindowWithItsProcessName) {
  struct Case {
    std::uint32_t window;
    std::vector<std::int64_t> recorded_at;  // of snapshots at 1000, 1100, ..., 1400, then 900: a clock set back suppresses
  };
  const Case cases[] = {{300, {1000, 1300}}, {0, {1000, 1100, 1200, 1300, 1400}}, {150, {1000, 1200, 1400}}};
  for (const auto& c : cases) {
    ConnectionTracker tracker;
    tracker.apply_config(Config{true, 30, c.window, false, true});
    for (const std::int64_t now : {1000, 1100, 1200, 1300, 1400, 900}) {
      ASSERT_TRUE(tracker.record(snapshot_of({kWeb}, {{41, " fire\tfox\n"}}), {}, now));
    }
    Texts expected;
    for (const auto at : c.recorded_at) expected.push_back(std::to_string(at) + " TCP 203.0.113.7:443 <50000 [firefox]");
    EXPECT_EQ(texts(tracker.take_pending()), expected) << c.window;
  }
}

TEST(ConnectionTracking, SwitchingOffEmptiesEverythingAndAResetKeepsTheSettings) {
  ConnectionTracker tracker;
  const Config on{true, 30, 300, false, false};
  tracker.apply_config(on);
  tracker.record(snapshot_of({kWeb, kDns}), {}, 1000);
  EXPECT_EQ(texts(tracker.take_pending()),
            (Texts{"1000 TCP 203.0.113.7:443 <50000 []", "1000 UDP 2001:db8::1:53 <5353 []"}));
  tracker.record(snapshot_of({kWeb}), {}, 1001);
  EXPECT_EQ(tracker.pending_count(), 0u);  // within the window

  tracker.reset_session();  // the window starts afresh
  EXPECT_TRUE(tracker.config().collect_connections);
  tracker.record(snapshot_of({kWeb}), {}, 1002);
  EXPECT_EQ(tracker.pending_count(), 1u);

  tracker.apply_config(Config{false, 30, 300, false, false});
  EXPECT_EQ(tracker.pending_count(), 0u);
  tracker.apply_config(on);
  tracker.record(snapshot_of({kWeb}), {}, 1003);
  EXPECT_EQ(tracker.pending_count(), 1u);
}

TEST(ConnectionTracking, QueueAndDedupMapStayBounded) {
  ConnectionTracker tracker;
  tracker.apply_config(Config{true, 30, 300, false, false});
  std::vector<SocketCandidate> many;
  for (std::uint16_t port = 1; port <= 6000; ++port) many.push_back({"TCP", "203.0.113.7", std::nullopt, port, 1});
  tracker.record(snapshot_of(many), {}, 1000);
  const auto pending = tracker.take_pending();
  ASSERT_EQ(pending.size(), kMaxPendingConnections);
  EXPECT_EQ(pending.front().remote_port, 1001);  // the oldest went first

  // 4096 keys are kept: the newest. Port 6000 is still suppressed, port 1 is not.
  tracker.record(snapshot_of({{"TCP", "203.0.113.7", std::nullopt, 6000, 1}, {"TCP", "203.0.113.7", std::nullopt, 1, 1}}), {}, 1001);
  EXPECT_EQ(texts(tracker.take_pending()), Texts{"1001 TCP 203.0.113.7:1 <1 []"});
}

TEST(ConnectionTracking, DedupEvictionDropsTheOldestAndKeepsKeyOrderAmongEquals) {
  std::map<ConnectionTracker::DedupKey, std::int64_t> map = {
      {{"TCP", "a", 1}, 30}, {{"TCP", "b", 1}, 10}, {{"TCP", "c", 1}, 10}, {{"UDP", "a", 1}, 20}};
  ConnectionTracker::evict_oldest_dedup(map, 2);
  const std::map<ConnectionTracker::DedupKey, std::int64_t> expected = {{{"TCP", "a", 1}, 30}, {{"UDP", "a", 1}, 20}};
  EXPECT_EQ(map, expected);
  ConnectionTracker::evict_oldest_dedup(map, 5);
  EXPECT_EQ(map.size(), 2u);
}

TEST(ConnectionTracking, DomainAttributionsLiveSixHours) {
  DnsCache cache;
  cache.apply({{"example.com", "2001:0db8::1"}, {"", "203.0.113.7"}}, 1000);
  EXPECT_EQ(cache.lookup("2001:db8::1", 1000 + 21'600), "example.com");
  EXPECT_EQ(cache.lookup("2001:db8::1", 1000 + 21'601), std::nullopt);
  EXPECT_EQ(cache.lookup("203.0.113.7", 1000), std::nullopt);
  cache.apply({}, 1000 + 21'601);
  EXPECT_EQ(cache.size(), 0u);
  // 82 batches of 100: beyond 8192 the oldest batch gives way, in address
  // order among its equal times ("10.0.0.0", "10.0.0.1", "10.0.0.10", ...).
  for (int batch = 0; batch < 82; ++batch) {
    std::vector<std::pair<std::string, std::string>> pairs;
    for (int i = batch * 100; i < batch * 100 + 100; ++i) {
      pairs.emplace_back("d" + std::to_string(i), "10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256));
    }
    cache.apply(pairs, 2000 + batch);
  }
  EXPECT_EQ(cache.size(), kMaxDomainAttributions);
  EXPECT_EQ(cache.lookup("10.0.0.1", 12'000), std::nullopt);
  EXPECT_EQ(cache.lookup("10.0.0.15", 12'000), std::nullopt);
  EXPECT_EQ(cache.lookup("10.0.0.2", 12'000), "d2");
  EXPECT_EQ(cache.lookup("10.0.0.16", 12'000), "d16");
}

// The snapshot task on a short second: it reads the machine once per
// interval while collection is on and ends when it is switched off.
TEST(ConnectionTrackingTask, SnapshotsRunWhileCollectionIsOn) {
  async::Runtime runtime(async::RuntimeOptions{2, 2});
  std::atomic<int> reads{0};
  std::atomic<bool> resolve_seen{false};
  ConnectionTracker::Runner runner{runtime.executor(), runtime.blocking_executor(),
                                   [&](bool resolve) {
                                     ++reads;
                                     if (resolve) resolve_seen = true;
                                     return snapshot_of({kWeb}, {{41, "curl"}});
                                   },
                                   [] { return std::int64_t{5000}; }, 1ms};
  auto tracker = std::make_shared<ConnectionTracker>(runner);
  tracker->apply_config(Config{true, 0, 300, false, true});  // interval 0 counts as 1
  EXPECT_TRUE(tracker->snapshot_task_running());
  ASSERT_TRUE(test_support::eventually([&] { return reads.load() >= 3; })) << reads.load();
  EXPECT_TRUE(resolve_seen.load());
  EXPECT_EQ(texts(tracker->take_pending()), Texts{"5000 TCP 203.0.113.7:443 <50000 [curl]"});

  tracker->apply_config(Config{false, 0, 300, false, true});
  EXPECT_FALSE(tracker->snapshot_task_running());
  const int after = reads.load();
  std::this_thread::sleep_for(30ms);
  EXPECT_LE(reads.load(), after + 1);  // at most the read already under way
  EXPECT_EQ(tracker->pending_count(), 0u);
  runtime.stop();
}

}  // namespace
}  // namespace quorvanta::engine
