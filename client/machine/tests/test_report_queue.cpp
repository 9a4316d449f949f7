/*
 * Tests the tamper-report queue and its helpers: detail cutting, ids and dedup keys of queued
 * findings, capacity and eviction by severity, polling order and waits, latched wake-ups, retry
 * backoff with per-id jitter, how server answers are classified, and the process-wide queue slot.
 * The fixture drives the queue with a hand-moved clock and counts calls to its wake callback, so
 * due times and wake-ups can be checked exactly. A finding goes from push to poll. From there it
 * either goes to complete, which frees its dedup key and its slot, or to schedule_retry followed
 * by requeue, which puts it back with a later due time.
 */
#include "quorvanta/machine/report_queue.hpp"

#include <gtest/gtest.h>

#include <set>

#include "quorvanta/types/client_server/response.hpp"
#include "quorvanta/types/codec.hpp"

namespace quorvanta::machine {
namespace {

using namespace std::chrono_literals;
namespace cs = types::client_server;

struct QueueFixture : ::testing::Test {
  // The fake clock the queue reads. Tests move it forward by assignment, and findings made by the
  // fixture take it as their creation time.
  ReportClock::time_point now{std::chrono::hours(1000)};
  int wakes = 0;
  // The first callback is the queue's clock and the second its wake-up hook. Both capture this and
  // are declared after now and wakes, so the fields they touch exist before the queue can call
  // back.
  ReportQueue queue{[this] { return now; }, [this] { ++wakes; }};

  // Defaults to a Warn usb_attach finding, so two calls with the same detail and severity yield
  // the same dedup key.
  QueuedFinding finding(std::string detail, TamperSeverity severity = TamperSeverity::Warn,
                        std::string category = "usb_attach") {
    return QueuedFinding::make(Finding{std::move(detail), std::move(category), severity}, now);
  }
  // Polls once, expects a due finding, and completes it so its key and slot are freed. Returns the
  // finding's detail; an empty string means nothing was ready.
  std::string take_ready() {
    auto polled = queue.poll();
    EXPECT_EQ(polled.kind, PollOutcome::Kind::Ready);
    if (!polled.finding) return {};
    queue.complete(*polled.finding);
    return polled.finding->finding.detail;
  }
};

TEST(FindingDetail, LongDetailsAreCutAtACharacterBoundary) {
  const std::string two_byte = "\xc3\xa9";  // é
  struct Case {
    std::string in;
    std::string expected;
  };
  // Exactly 8192 bytes pass unchanged. 8193 bytes are one over the cap, so the text is cut to 8180
  // bytes and the 12-byte marker brings it back to 8192. In the last case a cut at 8180 would
  // split the two-byte character, so it moves back to 8179 and the result is 8191 bytes.
  const Case cases[] = {
      {std::string(8192, 'a'), std::string(8192, 'a')},
      {std::string(8193, 'a'), std::string(8180, 'a') + " [truncated]"},
      // Byte 8,180 is the second byte of a character: the cut falls before it.
      {std::string(8179, 'a') + two_byte + std::string(12, 'b'), std::string(8179, 'a') + " [truncated]"},
  };
  for (const auto& c : cases) {
    const auto cut = cut_finding_detail(c.in);
    EXPECT_EQ(cut, c.expected) << c.in.size();
    EXPECT_LE(cut.size(), kMaxFindingDetail);
  }
  // The queued finding carries the cut detail.
  auto queued = QueuedFinding::make(Finding{std::string(9000, 'x'), "usb_attach", TamperSeverity::Warn}, {});
  // make applies the same cut, so a 9000-byte detail ends at the 8192-byte cap.
  EXPECT_EQ(queued.finding.detail.size(), 8192u);
}

TEST(FindingDetail, FreshFindingsHaveV4IdsAndKeysOverCategoryDetailAndSeverity) {
  const auto a = QueuedFinding::make(Finding{"d", "c", TamperSeverity::Warn}, {});
  const auto b = QueuedFinding::make(Finding{"d", "c", TamperSeverity::Warn}, {});
  const auto other_severity = QueuedFinding::make(Finding{"d", "c", TamperSeverity::Critical}, {});
  const auto shifted = QueuedFinding::make(Finding{"", "cd", TamperSeverity::Warn}, {});
  EXPECT_EQ(a.dedup_key, b.dedup_key);
  EXPECT_NE(a.dedup_key, other_severity.dedup_key);
  EXPECT_NE(a.dedup_key, shifted.dedup_key);  // the 0 separator keeps the fields apart
  // Report ids are fresh for each finding even when the dedup keys match.
  EXPECT_NE(a.report_id, b.report_id);
  // 36 characters with '4' at index 14 is the text form of a version-4 UUID.
  ASSERT_EQ(a.report_id.size(), 36u);
  EXPECT_EQ(a.report_id[14], '4');
  EXPECT_EQ(a.attempts, 0u);
}

TEST_F(QueueFixture, DuplicatesAreRefusedUntilTheFirstIsCompleted) {
  EXPECT_EQ(queue.push(finding("one")), PushOutcome::Queued);
  EXPECT_EQ(wakes, 1);
  EXPECT_EQ(queue.push(finding("one")), PushOutcome::Duplicate);
  EXPECT_EQ(wakes, 1);  // no wake-up for a duplicate
  // Severity is part of the key, so the Critical twin counts as a new finding.
  EXPECT_EQ(queue.push(finding("one", TamperSeverity::Critical)), PushOutcome::Queued);

  // Taken for delivery and put back for a retry: still blocks its duplicate.
  auto polled = queue.poll();
  ASSERT_TRUE(polled.finding);
  // poll hands out the Critical finding ahead of the older Warn one.
  EXPECT_EQ(polled.finding->finding.severity, TamperSeverity::Critical);
  EXPECT_EQ(queue.push(finding("one", TamperSeverity::Critical)), PushOutcome::Duplicate);
  polled.finding->schedule_retry(1s, now);
  queue.requeue(*polled.finding);
  EXPECT_EQ(queue.push(finding("one", TamperSeverity::Critical)), PushOutcome::Duplicate);

  // Only complete releases the key; after it the same finding queues again.
  queue.complete(*polled.finding);
  EXPECT_EQ(queue.push(finding("one", TamperSeverity::Critical)), PushOutcome::Queued);
}

TEST_F(QueueFixture, AFullQueueEvictsOnlyForAStrictlyMoreImportantFinding) {
  // Slot 3 and slot 7 hold Info findings; the rest are Warn.
  for (int i = 0; i < 512; ++i) {
    const auto severity = (i == 3 || i == 7) ? TamperSeverity::Info : TamperSeverity::Warn;
    ASSERT_EQ(queue.push(finding("f" + std::to_string(i), severity)), PushOutcome::Queued);
  }
  // The capacity is 512. A push to a full queue evicts the front-most queued finding of strictly
  // lower severity, or else it is dropped. So Info is dropped against Info, and w3 is dropped once
  // only Warn is left, while Critical c1 takes f0, the oldest Warn.
  EXPECT_EQ(queue.push(finding("info", TamperSeverity::Info)), PushOutcome::Dropped);
  EXPECT_EQ(queue.push(finding("w1")), PushOutcome::Queued);  // evicts f3, the front-most Info
  EXPECT_EQ(queue.push(finding("w2")), PushOutcome::Queued);  // evicts f7
  EXPECT_EQ(queue.push(finding("w3")), PushOutcome::Dropped);
  EXPECT_EQ(queue.push(finding("c1", TamperSeverity::Critical)), PushOutcome::Queued);  // evicts f0
  // keys counts dedup keys and queued counts findings. Both stay at 512, so an evicted finding
  // gives up its key.
  EXPECT_EQ(queue.keys(), 512u);
  EXPECT_EQ(queue.queued(), 512u);

  // Draining gives c1 first by severity, then the Warn findings oldest first from f1 onward, with
  // w1 and w2 at the end.
  std::vector<std::string> order;
  while (queue.queued() > 0) order.push_back(take_ready());
  EXPECT_EQ(order.front(), "c1");
  const std::set<std::string> delivered(order.begin(), order.end());
  for (const char* gone : {"f0", "f3", "f7", "w3", "info"}) EXPECT_FALSE(delivered.contains(gone)) << gone;
  EXPECT_EQ(order[1], "f1");
  EXPECT_EQ(order.back(), "w2");
}

// Findings taken by poll but not yet completed still fill their slots and are not evicted, so even
// a Critical finding is dropped while all 512 are out. Completing one frees a slot.
TEST_F(QueueFixture, FindingsInDeliveryCountAgainstTheCapacityAndCannotBeEvicted) {
  for (int i = 0; i < 512; ++i) queue.push(finding("f" + std::to_string(i), TamperSeverity::Info));
  std::vector<QueuedFinding> taken;
  for (int i = 0; i < 512; ++i) taken.push_back(*queue.poll().finding);
  EXPECT_EQ(queue.push(finding("urgent", TamperSeverity::Critical)), PushOutcome::Dropped);
  queue.complete(taken.front());
  EXPECT_EQ(queue.push(finding("urgent", TamperSeverity::Critical)), PushOutcome::Queued);
}

TEST_F(QueueFixture, PollTakesTheMostImportantDueFindingAndOtherwiseSaysHowLongToWait) {
  EXPECT_EQ(queue.poll().kind, PollOutcome::Kind::Empty);
  queue.push(finding("warn-1"));
  queue.push(finding("critical", TamperSeverity::Critical));
  queue.push(finding("warn-2"));
  // Critical comes first although it was pushed second; among equal Warn findings the older goes
  // first.
  EXPECT_EQ(take_ready(), "critical");
  EXPECT_EQ(take_ready(), "warn-1");

  auto polled = queue.poll();
  ASSERT_TRUE(polled.finding);
  polled.finding->schedule_retry(1s, now);
  const auto due = polled.finding->next_attempt_at;
  queue.requeue(*polled.finding);
  auto waiting = queue.poll();
  // Nothing is due, so poll reports the gap until the earliest due time instead of handing out the
  // finding.
  EXPECT_EQ(waiting.kind, PollOutcome::Kind::Wait);
  EXPECT_EQ(waiting.wait, due - now);
  // Moving the clock exactly to the due time makes the finding ready.
  now = due;
  EXPECT_EQ(take_ready(), "warn-2");
  EXPECT_EQ(queue.poll().kind, PollOutcome::Kind::Empty);
}

// The wake-up is a latched flag: two pushes leave one pending wake, take_wake clears it, and
// requeue sets it again.
TEST_F(QueueFixture, AWakeUpLeftWhileNobodyWaitsIsKeptAsOne) {
  EXPECT_FALSE(queue.take_wake());
  queue.push(finding("a"));
  queue.push(finding("b"));
  EXPECT_TRUE(queue.take_wake());
  EXPECT_FALSE(queue.take_wake());
  auto polled = queue.poll();
  queue.requeue(*polled.finding);
  EXPECT_TRUE(queue.take_wake());
}

// Each schedule_retry doubles the wait from the base, capped at 30 s, measured from the now passed
// in. With a 1 s base, attempts 1 to 8 wait 1, 2, 4, 8, 16, 30, 30 and 30 s, each plus the same
// jitter.
TEST(ReportRetry, WaitsDoubleUpToThirtySecondsPlusAFixedJitter) {
  const ReportClock::time_point start{};
  auto f = QueuedFinding::make(Finding{"d", "usb_detach", TamperSeverity::Warn}, start);
  const auto jitter = f.jitter();
  EXPECT_GE(jitter, 0ms);
  EXPECT_LT(jitter, 500ms);
  const std::chrono::seconds expected[] = {1s, 2s, 4s, 8s, 16s, 30s, 30s, 30s};
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    f.schedule_retry(1s, start);
    EXPECT_EQ(f.attempts, i + 1);
    EXPECT_EQ(f.next_attempt_at - start, expected[i] + jitter) << "attempt " << i + 1;
  }
  // A sub-second base has no jitter; a base above 30 s is its own cap.
  auto g = QueuedFinding::make(Finding{"d", "c", TamperSeverity::Warn}, start);
  // With a 250 ms base the first wait is 250 ms with no jitter added.
  g.schedule_retry(250ms, start);
  EXPECT_EQ(g.next_attempt_at - start, 250ms);
  auto h = QueuedFinding::make(Finding{"d", "c", TamperSeverity::Warn}, start);
  // After three attempts with a 40 s base the wait stays at 40 s plus jitter; it neither doubles
  // nor drops to 30 s.
  for (int i = 0; i < 3; ++i) h.schedule_retry(40s, start);
  EXPECT_EQ(h.next_attempt_at - start, 40s + h.jitter());
  // The saturating count.
  h.attempts = UINT32_MAX;
  h.schedule_retry(1s, start);
  EXPECT_EQ(h.attempts, UINT32_MAX);
}

// Jitter comes only from the report id, so it stays the same for a finding across its retries. 20
// fresh ids must not all share one value.
TEST(ReportRetry, JitterFollowsTheIdHash) {
  QueuedFinding f;
  f.report_id = "ab";  // (0*33+97)*33+98 = 3299 -> 299 ms
  EXPECT_EQ(f.jitter(), 299ms);
  std::set<std::int64_t> seen;
  for (int i = 0; i < 20; ++i) {
    seen.insert(QueuedFinding::make(Finding{"d", "c", TamperSeverity::Warn}, {}).jitter().count());
  }
  EXPECT_GT(seen.size(), 1u);
}

// Encodes a server response carrying the given id, with an error status when one is given, in the
// byte form validate_report_response reads.
types::Bytes response_bytes(std::string id, std::optional<cs::ResponseError> error) {
  cs::ServerResponse response{std::move(id), {}, std::nullopt};
  if (error) response.status = cs::ResponseStatus(*error);
  return types::encode_to_bytes(response);
}

TEST(ReportAnswers, AreClassifiedByIdAndStatusCode) {
  struct Case {
    std::string id;
    std::optional<std::uint32_t> code;
    std::optional<ReportFailure> expected;
  };
  // A matching id with no error passes. A wrong id, codes 401, 408, 425, 426 and 429, and the 5xx
  // samples are retryable; the other 4xx codes are final rejections. Each reason joins a category,
  // the code and the server's message with colons.
  const Case cases[] = {
      {"r1", std::nullopt, std::nullopt},
      {"r2", std::nullopt, ReportFailure{true, "response_id_mismatch:expected=r1 actual=r2"}},
      {"r1", 401, ReportFailure{true, "server_retryable:401:m"}},
      {"r1", 408, ReportFailure{true, "server_retryable:408:m"}},
      {"r1", 425, ReportFailure{true, "server_retryable:425:m"}},
      {"r1", 426, ReportFailure{true, "server_retryable:426:m"}},
      {"r1", 429, ReportFailure{true, "server_retryable:429:m"}},
      {"r1", 500, ReportFailure{true, "server_retryable:500:m"}},
      {"r1", 503, ReportFailure{true, "server_retryable:503:m"}},
      {"r1", 400, ReportFailure{false, "server_rejected:400:m"}},
      {"r1", 404, ReportFailure{false, "server_rejected:404:m"}},
      {"r1", 499, ReportFailure{false, "server_rejected:499:m"}},
  };
  for (const auto& c : cases) {
    std::optional<cs::ResponseError> error;
    if (c.code) error = cs::ResponseError{*c.code, "m"};
    const auto result = validate_report_response("r1", response_bytes(c.id, error));
    if (!c.expected) {
      EXPECT_TRUE(result.has_value()) << c.id;
    } else {
      ASSERT_FALSE(result.has_value()) << c.expected->reason;
      EXPECT_EQ(result.error(), *c.expected);
    }
  }
  // Bytes that do not decode are treated as retryable, with a reason naming the decode failure.
  const auto garbage = validate_report_response("r1", types::Bytes{0xff});
  ASSERT_FALSE(garbage.has_value());
  EXPECT_TRUE(garbage.error().retryable);
  EXPECT_TRUE(garbage.error().reason.starts_with("response_decode_failed:")) << garbage.error().reason;
}

// The process-wide slot (each test runs in a process of its own).
TEST(ReportQueueSlot, FindingsAreRefusedBeforeTheQueueExistsAndTheFirstQueueStays) {
  // No queue is installed yet, so the report is refused.
  EXPECT_FALSE(enqueue_tamper_report("feature_blocked", "remote_management: x", TamperSeverity::Warn));
  auto first = std::make_shared<ReportQueue>();
  EXPECT_TRUE(install_report_queue(first));
  // The slot is set once: a second install fails and leaves the first queue in place.
  EXPECT_FALSE(install_report_queue(std::make_shared<ReportQueue>()));
  EXPECT_EQ(report_queue(), first);
  EXPECT_TRUE(enqueue_tamper_report("feature_blocked", "remote_management: x", TamperSeverity::Warn));
  // A duplicate report still returns true, but the queue keeps only one copy.
  EXPECT_TRUE(enqueue_tamper_report("feature_blocked", "remote_management: x", TamperSeverity::Warn));
  EXPECT_EQ(first->queued(), 1u);
}

}  // namespace
}  // namespace quorvanta::machine
