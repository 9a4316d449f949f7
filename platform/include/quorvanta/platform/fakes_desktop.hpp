// A desktop for tests: windows, the active one and icons a test sets, and
// failures it switches on, safe to change while another thread reads.
#pragma once

#include <map>
#include <mutex>

#include "quorvanta/platform/desktop_windows.hpp"

namespace quorvanta::platform::fakes {

class FakeDesktopWindows final : public DesktopWindows {
 public:
  Expected<std::vector<DesktopWindow>, std::string> list_windows() override {
    std::lock_guard lock(mutex_);
    ++list_calls_;
    if (list_error_) return unexpected(*list_error_);
    return windows_;
  }
  Expected<std::optional<DesktopWindow>, std::string> active_window() override {
    std::lock_guard lock(mutex_);
    if (active_error_) return unexpected(*active_error_);
    for (const auto& window : windows_) {
      if (active_ && window.id == *active_) return std::optional<DesktopWindow>(window);
    }
    return std::optional<DesktopWindow>();
  }
  std::optional<AppIcon> app_icon(const DesktopWindow& window) override {
    std::lock_guard lock(mutex_);
    const auto found = icons_.find(window.id);
    if (found == icons_.end()) return std::nullopt;
    return found->second;
  }

  void set_windows(std::vector<DesktopWindow> windows) {
    std::lock_guard lock(mutex_);
    windows_ = std::move(windows);
  }
  // The window with this id becomes the active one; none: no active window.
  void set_active(std::optional<std::uint64_t> id) {
    std::lock_guard lock(mutex_);
    active_ = id;
  }
  void set_icon(std::uint64_t window_id, AppIcon icon) {
    std::lock_guard lock(mutex_);
    icons_[window_id] = std::move(icon);
  }
  void fail_listing(std::optional<std::string> error) {
    std::lock_guard lock(mutex_);
    list_error_ = std::move(error);
  }
  void fail_active(std::optional<std::string> error) {
    std::lock_guard lock(mutex_);
    active_error_ = std::move(error);
  }
  int list_calls() const {
    std::lock_guard lock(mutex_);
    return list_calls_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<DesktopWindow> windows_;
  std::optional<std::uint64_t> active_;
  std::map<std::uint64_t, AppIcon> icons_;
  std::optional<std::string> list_error_;
  std::optional<std::string> active_error_;
  int list_calls_ = 0;
};

}  // namespace quorvanta::platform::fakes
