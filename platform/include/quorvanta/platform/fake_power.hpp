// A power control for tests: records what it was asked instead of ending the
// session or the machine.
#pragma once

#include <mutex>
#include <vector>

#include "quorvanta/platform/power.hpp"

namespace quorvanta::platform::fakes {

class FakePowerControl final : public PowerControl {
 public:
  Expected<void, std::string> request(PowerAction action) override {
    std::lock_guard lock(mutex_);
    requests_.push_back(action);
    if (refuse) return unexpected(std::string("spawn failed: systemctl: not found"));
    return {};
  }
  std::vector<PowerAction> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  bool refuse = false;

 private:
  mutable std::mutex mutex_;
  std::vector<PowerAction> requests_;
};

}  // namespace quorvanta::platform::fakes
