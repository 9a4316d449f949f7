// Fakes of the process table and the signaller for tests: a table the test
// fills, and a signaller that checks identity against it like the real one and
// lets processes end (or not) as the test says.
#pragma once

#include <atomic>
#include <csignal>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "quorvanta/platform/processes.hpp"

namespace quorvanta::platform::fakes {

class FakeProcessTable final : public ProcessTable {
 public:
  explicit FakeProcessTable(std::uint32_t own = 1000) : own_(own) {}

  // Adds or replaces the process with this pid; the table keeps pid order.
  void put(ProcessEntry entry) {
    std::lock_guard lock(mutex_);
    processes_[entry.pid] = std::move(entry);
  }
  void remove(std::uint32_t pid) {
    std::lock_guard lock(mutex_);
    processes_.erase(pid);
  }
  // Runs before every find() and list(), outside the table's lock: lets a
  // test change the table at a chosen moment.
  void on_read(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
  }

  std::vector<ProcessEntry> list() override {
    run_hook();
    std::lock_guard lock(mutex_);
    std::vector<ProcessEntry> out;
    for (const auto& item : processes_) out.push_back(item.second);
    return out;
  }
  std::optional<ProcessEntry> find(std::uint32_t pid) override {
    run_hook();
    std::lock_guard lock(mutex_);
    const auto it = processes_.find(pid);
    if (it == processes_.end()) return std::nullopt;
    return it->second;
  }
  std::uint32_t own_pid() override { return own_; }
  std::uint64_t now_ticks() override { return now_ticks_; }
  void set_now_ticks(std::uint64_t ticks) { now_ticks_ = ticks; }

 private:
  void run_hook() {
    std::function<void()> hook;
    {
      std::lock_guard lock(mutex_);
      hook = hook_;
    }
    if (hook) hook();
  }

  std::uint32_t own_;
  std::atomic<std::uint64_t> now_ticks_{0};
  std::mutex mutex_;
  std::map<std::uint32_t, ProcessEntry> processes_;
  std::function<void()> hook_;
};

class FakeProcessSignaller final : public ProcessSignaller {
 public:
  struct Sent {
    std::uint32_t pid = 0;
    int signal_number = 0;
    friend bool operator==(const Sent&, const Sent&) = default;
  };

  explicit FakeProcessSignaller(FakeProcessTable& table) : table_(table) {}

  // Processes that survive SIGTERM; processes whose SIGKILL is refused.
  void ignore_term(std::uint32_t pid) {
    std::lock_guard lock(mutex_);
    ignores_term_.insert(pid);
  }
  void refuse_kill(std::uint32_t pid) {
    std::lock_guard lock(mutex_);
    refuses_kill_.insert(pid);
  }

  Expected<void, std::string> send(std::uint32_t pid, std::uint64_t start_ticks, int signal_number) override {
    const auto entry = table_.find(pid);
    if (!entry) return unexpected(std::string("process gone"));
    if (entry->start_ticks != start_ticks) return unexpected(std::string("process gone: pid reused"));
    bool ends = true;
    {
      std::lock_guard lock(mutex_);
      if (signal_number == SIGKILL && refuses_kill_.contains(pid)) {
        return unexpected(std::string("kill failed: Operation not permitted"));
      }
      sent_.push_back(Sent{pid, signal_number});
      if (signal_number == SIGTERM && ignores_term_.contains(pid)) ends = false;
    }
    if (ends) table_.remove(pid);
    return {};
  }

  std::vector<Sent> sent() const {
    std::lock_guard lock(mutex_);
    return sent_;
  }

 private:
  FakeProcessTable& table_;
  mutable std::mutex mutex_;
  std::set<std::uint32_t> ignores_term_;
  std::set<std::uint32_t> refuses_kill_;
  std::vector<Sent> sent_;
};

}  // namespace quorvanta::platform::fakes
