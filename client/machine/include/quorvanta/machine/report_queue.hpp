// The security findings waiting for delivery to the cafe server (USB devices
// attached or removed, features that had to be refused): one bounded,
// prioritised, de-duplicated queue, emptied one finding at a time by the
// engine's report worker. A finding that fails for a retryable reason comes
// back with a growing wait and is given up 24 hours after it was queued.
//
// Bounds: 512 findings (queued, in delivery or waiting for a retry), each
// detail at most 8,192 bytes. A server that refuses everything therefore never
// grows memory beyond them.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "quorvanta/base/expected.hpp"
#include "quorvanta/types/client_server/monitor_reports.hpp"
#include "quorvanta/types/record.hpp"

namespace quorvanta::machine {

using types::client_server::TamperSeverity;
using ReportClock = std::chrono::steady_clock;

inline constexpr std::size_t kReportQueueCapacity = 512;
inline constexpr std::size_t kMaxFindingDetail = 8192;
inline constexpr std::chrono::seconds kReportExpiry{86'400};
inline constexpr std::chrono::seconds kReportRetryBase{1};

struct Finding {
  std::string detail;
  std::string category;
  TamperSeverity severity = TamperSeverity::Info;
};

using DedupKey = std::array<std::uint8_t, 32>;

// A detail longer than 8,192 bytes, cut at the last character boundary at or
// before byte 8,180 and marked " [truncated]".
std::string cut_finding_detail(std::string detail);

struct QueuedFinding {
  std::string report_id;  // UUID v4 text; also the request envelope's id
  Finding finding;
  ReportClock::time_point enqueued_at;
  ReportClock::time_point next_attempt_at;
  DedupKey dedup_key{};
  std::uint32_t attempts = 0;

  // The detail cut as above, the key SHA-256(category 0 detail 0 severity),
  // a fresh id, due at once.
  static QueuedFinding make(Finding finding, ReportClock::time_point now);

  // Counts a failed attempt; the next one is due after base x 2^(attempts-1)
  // (at most 2^5, and at most max(base, 30 s)), plus this finding's jitter
  // when base has whole seconds.
  void schedule_retry(ReportClock::duration base, ReportClock::time_point now);
  // 0..499 ms, fixed per report id.
  std::chrono::milliseconds jitter() const;
  // Critical 2, Warn 1, Info 0.
  std::uint8_t enforcement_priority() const { return static_cast<std::uint8_t>(finding.severity); }
};

enum class PushOutcome { Queued, Duplicate, Dropped };

struct PollOutcome {
  enum class Kind { Ready, Wait, Empty };
  Kind kind = Kind::Empty;
  std::optional<QueuedFinding> finding;  // Ready
  ReportClock::duration wait{};          // Wait
};

struct ReportFailure {
  bool retryable = false;
  std::string reason;
  friend bool operator==(const ReportFailure&, const ReportFailure&) = default;
};

// Reads the server's answer to a report: the id must be ours; an error status
// is retryable for 401, 408, 425, 426, 429 and 500 or more, else permanent.
Expected<void, ReportFailure> validate_report_response(std::string_view expected_id, const types::Bytes& payload);

class ReportQueue {
 public:
  using Now = std::function<ReportClock::time_point()>;

  // `wake` is called (without the queue's lock) after a wake-up was left for
  // the worker; the default clock is the steady clock.
  explicit ReportQueue(Now now = {}, std::function<void()> wake = {});

  PushOutcome push(QueuedFinding finding);
  PollOutcome poll();
  // Back in the queue without a duplicate or capacity check (its key is held).
  void requeue(QueuedFinding finding);
  // Delivered, refused or expired: its key is released.
  void complete(const QueuedFinding& finding);

  // Consumes the pending wake-up: true when one was left since the last call.
  bool take_wake();
  ReportClock::time_point now() const { return now_(); }

  std::size_t queued() const;
  std::size_t keys() const;

 private:
  void wake_locked();

  Now now_;
  std::function<void()> wake_;
  mutable std::mutex mutex_;
  std::deque<QueuedFinding> queue_;
  std::set<DedupKey> keys_;
  bool wake_pending_ = false;
};

// The process-wide queue: empty until the engine starts it. Installs `queue`
// when the slot is empty and returns true then; otherwise leaves the stored
// one in place and returns false.
bool install_report_queue(std::shared_ptr<ReportQueue> queue);
std::shared_ptr<ReportQueue> report_queue();

// Offers a finding to the process-wide queue: false when there is none yet or
// the queue is full of findings at least as important (a duplicate counts as
// accepted).
bool enqueue_tamper_report(std::string category, std::string detail, TamperSeverity severity);

}  // namespace quorvanta::machine
