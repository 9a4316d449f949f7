#include "quorvanta/machine/report_queue.hpp"

#include <algorithm>
#include <utility>

#include "quorvanta/logging/log.hpp"
#include "quorvanta/types/client_server/response.hpp"
#include "quorvanta/types/codec.hpp"
#include "quorvanta/types/crypto/hash.hpp"
#include "quorvanta/types/crypto/random.hpp"

namespace quorvanta::machine {
namespace {

constexpr const char* kTarget = "quorvanta_client::utils::tamper_reports";
constexpr std::size_t kCutAt = 8180;
constexpr std::string_view kTruncatedMark = " [truncated]";
constexpr ReportClock::duration kLongestRetry = std::chrono::seconds(30);

bool is_retryable_code(std::uint32_t code) {
  return code == 401 || code == 408 || code == 425 || code == 426 || code == 429 || code >= 500;
}

// The front-most index of the lowest priority below `than`, if any.
std::optional<std::size_t> victim_below(const std::deque<QueuedFinding>& queue, std::uint8_t than) {
  std::optional<std::size_t> victim;
  for (std::size_t i = 0; i < queue.size(); ++i) {
    const std::uint8_t p = queue[i].enforcement_priority();
    if (p >= than) continue;
    if (!victim || p < queue[*victim].enforcement_priority()) victim = i;
  }
  return victim;
}

}  // namespace

std::string cut_finding_detail(std::string detail) {
  if (detail.size() <= kMaxFindingDetail) return detail;
  std::size_t end = kCutAt;
  // Step back over continuation bytes to the start of the character at `end`.
  while (end > 0 && (static_cast<unsigned char>(detail[end]) & 0xC0) == 0x80) --end;
  detail.resize(end);
  detail += kTruncatedMark;
  return detail;
}

QueuedFinding QueuedFinding::make(Finding finding, ReportClock::time_point now) {
  QueuedFinding out;
  finding.detail = cut_finding_detail(std::move(finding.detail));
  const std::uint8_t zero = 0;
  const auto severity = static_cast<std::uint8_t>(finding.severity);
  types::crypto::Sha256 hash;
  hash.update(finding.category);
  hash.update(std::span<const std::uint8_t>(&zero, 1));
  hash.update(finding.detail);
  hash.update(std::span<const std::uint8_t>(&zero, 1));
  hash.update(std::span<const std::uint8_t>(&severity, 1));
  out.dedup_key = hash.finish();
  out.report_id = types::crypto::Uuid::v4().to_string();
  out.finding = std::move(finding);
  out.enqueued_at = now;
  out.next_attempt_at = now;
  return out;
}

std::chrono::milliseconds QueuedFinding::jitter() const {
  std::uint64_t h = 0;
  for (const char c : report_id) h = h * 33 + static_cast<unsigned char>(c);
  return std::chrono::milliseconds(static_cast<std::int64_t>(h % 500));
}

void QueuedFinding::schedule_retry(ReportClock::duration base, ReportClock::time_point now) {
  if (attempts < UINT32_MAX) ++attempts;
  const std::uint32_t exponent = std::min<std::uint32_t>(attempts - 1, 5);
  const auto cap = std::max(base, kLongestRetry);
  // base x 2^exponent, saturating before the cap applies.
  const auto limit = ReportClock::duration(ReportClock::duration::max().count() >> exponent);
  ReportClock::duration delay = base > limit ? ReportClock::duration::max() : base * (std::int64_t{1} << exponent);
  delay = std::min(delay, cap);
  if (std::chrono::duration_cast<std::chrono::seconds>(base).count() != 0) delay += jitter();
  next_attempt_at = now + delay;
}

Expected<void, ReportFailure> validate_report_response(std::string_view expected_id, const types::Bytes& payload) {
  namespace cs = types::client_server;
  auto decoded = types::decode_from_bytes<cs::ServerResponse>(payload);
  if (!decoded) return unexpected(ReportFailure{true, "response_decode_failed:" + decoded.error().describe()});
  const cs::ServerResponse& response = decoded->value;
  if (response.id != expected_id) {
    return unexpected(ReportFailure{
        true, fmt::format("response_id_mismatch:expected={} actual={}", expected_id, response.id)});
  }
  if (response.status.ok()) return {};
  const cs::ResponseError& error = response.status.error();
  if (is_retryable_code(error.code)) {
    return unexpected(ReportFailure{true, fmt::format("server_retryable:{}:{}", error.code, error.message)});
  }
  return unexpected(ReportFailure{false, fmt::format("server_rejected:{}:{}", error.code, error.message)});
}

ReportQueue::ReportQueue(Now now, std::function<void()> wake)
    : now_(now ? std::move(now) : Now([] { return ReportClock::now(); })), wake_(std::move(wake)) {}

void ReportQueue::wake_locked() { wake_pending_ = true; }

PushOutcome ReportQueue::push(QueuedFinding finding) {
  {
    std::lock_guard lock(mutex_);
    if (keys_.contains(finding.dedup_key)) return PushOutcome::Duplicate;
    if (keys_.size() >= kReportQueueCapacity) {
      const auto victim = victim_below(queue_, finding.enforcement_priority());
      if (!victim) return PushOutcome::Dropped;
      auto it = queue_.begin() + static_cast<std::ptrdiff_t>(*victim);
      QV_LOG_WARN(kTarget, "[tamper] report queue evicted lower-priority category={} for category={}",
                  it->finding.category, finding.finding.category);
      keys_.erase(it->dedup_key);
      queue_.erase(it);
    }
    keys_.insert(finding.dedup_key);
    queue_.push_back(std::move(finding));
    wake_locked();
  }
  if (wake_) wake_();
  return PushOutcome::Queued;
}

PollOutcome ReportQueue::poll() {
  const auto now = now_();
  std::lock_guard lock(mutex_);
  std::optional<std::size_t> best;
  for (std::size_t i = 0; i < queue_.size(); ++i) {
    if (queue_[i].next_attempt_at > now) continue;
    if (!best || queue_[i].enforcement_priority() > queue_[*best].enforcement_priority()) best = i;
  }
  if (best) {
    auto it = queue_.begin() + static_cast<std::ptrdiff_t>(*best);
    PollOutcome out{PollOutcome::Kind::Ready, std::move(*it), {}};
    queue_.erase(it);
    return out;
  }
  if (queue_.empty()) return {};
  auto soonest = queue_.front().next_attempt_at;
  for (const auto& f : queue_) soonest = std::min(soonest, f.next_attempt_at);
  return PollOutcome{PollOutcome::Kind::Wait, std::nullopt, soonest - now};
}

void ReportQueue::requeue(QueuedFinding finding) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(finding));
    wake_locked();
  }
  if (wake_) wake_();
}

void ReportQueue::complete(const QueuedFinding& finding) {
  std::lock_guard lock(mutex_);
  keys_.erase(finding.dedup_key);
}

bool ReportQueue::take_wake() {
  std::lock_guard lock(mutex_);
  return std::exchange(wake_pending_, false);
}

std::size_t ReportQueue::queued() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

std::size_t ReportQueue::keys() const {
  std::lock_guard lock(mutex_);
  return keys_.size();
}

namespace {
std::mutex g_slot_mutex;
std::shared_ptr<ReportQueue> g_slot;  // REPORT_QUEUE: set once, kept for the life of the process
}  // namespace

bool install_report_queue(std::shared_ptr<ReportQueue> queue) {
  std::lock_guard lock(g_slot_mutex);
  if (g_slot) return false;
  g_slot = std::move(queue);
  return true;
}

std::shared_ptr<ReportQueue> report_queue() {
  std::lock_guard lock(g_slot_mutex);
  return g_slot;
}

bool enqueue_tamper_report(std::string category, std::string detail, TamperSeverity severity) {
  auto queue = report_queue();
  if (!queue) return false;
  auto finding = QueuedFinding::make(Finding{std::move(detail), std::move(category), severity}, queue->now());
  return queue->push(std::move(finding)) != PushOutcome::Dropped;
}

}  // namespace quorvanta::machine
