// Fakes of the platform facilities for tests: fixed answers that a test sets,
// and a clock setter that records what it was asked instead of touching the
// real clock.
#pragma once

#include <mutex>
#include <vector>

#include "quorvanta/platform/display.hpp"
#include "quorvanta/platform/health_facts.hpp"
#include "quorvanta/platform/system_clock.hpp"
#include "quorvanta/platform/system_info.hpp"

namespace quorvanta::platform::fakes {

class FakeSystemInfo final : public SystemInfo {
 public:
  OsRelease release{"Debian GNU/Linux", "12", std::nullopt};
  std::string platform = "Linux";
  std::optional<std::string> distro = std::string("Debian GNU/Linux 12 (bookworm)");
  MemoryFigures ram{16ULL << 30, 8ULL << 30, 12ULL << 30, 4ULL << 30};
  std::vector<InterfaceCounters> counters;
  std::optional<std::string> host = std::string("seat-07");
  std::optional<std::string> user = std::string("cafe");

  template <class F>
  auto locked(F&& f) -> decltype(f()) {
    std::lock_guard lock(mutex_);
    return f();
  }

  OsRelease os_release() override {
    return locked([&] { return release; });
  }
  std::string platform_name() override {
    return locked([&] { return platform; });
  }
  std::optional<std::string> distribution() override {
    return locked([&] { return distro; });
  }
  MemoryFigures memory() override {
    return locked([&] { return ram; });
  }
  std::vector<InterfaceCounters> interface_counters() override {
    return locked([&] { return counters; });
  }
  std::optional<std::string> host_name() override {
    return locked([&] { return host; });
  }
  std::optional<std::string> user_name() override {
    return locked([&] { return user; });
  }

  // Changes the figures while another thread may be reading them.
  template <class F>
  void update(F&& f) {
    std::lock_guard lock(mutex_);
    f(*this);
  }

 private:
  std::mutex mutex_;
};

class FakeDisplayInfo final : public DisplayInfo {
 public:
  std::optional<DisplaySize> size = DisplaySize{1920, 1080};
  std::optional<DisplaySize> first_display_size() override { return size; }
};

class FakeIdleTime final : public IdleTime {
 public:
  std::optional<std::uint64_t> seconds = 42;
  std::optional<std::uint64_t> idle_seconds() override { return seconds; }
};

// Fixed health figures; records the processor interval it was asked for.
class FakeHealthFacts final : public HealthFacts {
 public:
  float cpu = 12.5F;
  std::vector<std::chrono::milliseconds> cpu_intervals;
  MemoryFigures ram{16ULL << 30, 8ULL << 30, 12ULL << 30, 4ULL << 30};
  std::uint32_t processes = 321;
  std::vector<MountedVolume> mounts;
  std::uint64_t uptime = 3600;
  std::vector<TemperatureSensor> sensors;
  FakeSystemInfo os;

  float cpu_usage(std::chrono::milliseconds interval) override {
    cpu_intervals.push_back(interval);
    return cpu;
  }
  MemoryFigures memory() override { return ram; }
  std::uint32_t process_count() override { return processes; }
  std::vector<MountedVolume> volumes() override { return mounts; }
  std::uint64_t uptime_secs() override { return uptime; }
  std::vector<TemperatureSensor> temperatures() override { return sensors; }
  SystemInfo& system_info() override { return os; }
};

class FakeClockSetter final : public SystemClockSetter {
 public:
  Expected<void, std::string> set_system_time(std::int64_t epoch_secs) override {
    std::lock_guard lock(mutex_);
    calls_.push_back(epoch_secs);
    if (refuse) return unexpected("settimeofday failed (epoch=" + std::to_string(epoch_secs) + ", errno=1)");
    return {};
  }
  std::vector<std::int64_t> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  bool refuse = false;

 private:
  mutable std::mutex mutex_;
  std::vector<std::int64_t> calls_;
};

}  // namespace quorvanta::platform::fakes
