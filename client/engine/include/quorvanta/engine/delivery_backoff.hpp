// When to try a batch again after the server refused it or the send failed.
//
// The entries are kept for the next try; the tries themselves back off,
// doubling from the first delay up to the cap, so a server that refuses a
// batch is not sent the same entries every second. The failure streak is
// logged once, at its first failure; a delivery ends the streak.
#pragma once

#include <chrono>
#include <cstdint>

namespace quorvanta::engine {

struct DeliveryBackoffSettings {
  std::chrono::seconds first_delay{1};
  std::chrono::seconds max_delay{60};
};

class DeliveryBackoff {
 public:
  explicit DeliveryBackoff(DeliveryBackoffSettings settings = {}) : settings_(settings) {}

  // True when a batch may be sent at `now_unix` (always, outside a streak).
  bool due(std::uint64_t now_unix) const { return failures_ == 0 || now_unix >= retry_at_; }

  // Records a failed delivery at `now_unix`; true when it starts a streak,
  // which is the one failure of the streak worth a log line.
  bool record_failure(std::uint64_t now_unix);

  // Records a delivery: the next batch goes at once.
  void record_success() {
    failures_ = 0;
    retry_at_ = 0;
  }

  std::uint32_t failures() const { return failures_; }
  std::uint64_t retry_at() const { return retry_at_; }

 private:
  DeliveryBackoffSettings settings_;
  std::uint32_t failures_ = 0;
  std::uint64_t retry_at_ = 0;
};

}  // namespace quorvanta::engine
