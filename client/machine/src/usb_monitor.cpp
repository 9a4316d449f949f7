#include "quorvanta/machine/usb_monitor.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "quorvanta/logging/log.hpp"
#include "quorvanta/machine/report_queue.hpp"

namespace quorvanta::machine {
namespace {

constexpr const char* kTarget = "quorvanta_client::utils::usb_monitor";
constexpr std::chrono::seconds kDebounceForget{600};

}  // namespace

bool debounced(DebounceMap& map, const std::string& id, UsbMonitorClock::time_point now,
               std::chrono::seconds window) {
  const auto it = map.find(id);
  if (it != map.end() && now - it->second < window) return false;
  map[id] = now;
  std::erase_if(map, [now](const auto& entry) { return now - entry.second >= kDebounceForget; });
  return true;
}

std::string sanitize_usb_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (const char c : name) {
    if (c != '"' && c != '\r' && c != '\n') out.push_back(c);
  }
  return out;
}

std::string usb_finding_detail(const UsbDevice& device) {
  return fmt::format("device=\"{}\" kind={}", sanitize_usb_name(device.name), device.kind);
}

void UsbMonitorState::switch_off() {
  baseline_taken_ = false;
  known_.clear();
}

std::vector<UsbFinding> UsbMonitorState::observe(const types::security::UsbMonitorConfig& config,
                                                 const std::vector<UsbDevice>& now_attached,
                                                 UsbMonitorClock::time_point now) {
  std::map<std::string, UsbDevice> current;
  for (const auto& device : now_attached) current.insert_or_assign(device.id, device);
  std::vector<UsbFinding> findings;
  if (!baseline_taken_) {
    known_ = std::move(current);
    baseline_taken_ = true;
    return findings;
  }
  const std::chrono::seconds window(std::clamp<std::uint32_t>(config.debounce_sec, 1, 300));
  if (config.attach_warning) {
    for (const auto& [id, device] : current) {
      if (!known_.contains(id) && debounced(debounce_, id, now, window)) findings.push_back({"usb_attach", device});
    }
  }
  if (config.detach_warning) {
    for (const auto& [id, device] : known_) {
      if (!current.contains(id) && debounced(debounce_, id, now, window)) findings.push_back({"usb_detach", device});
    }
  }
  known_ = std::move(current);
  return findings;
}

void report_usb_findings(const std::vector<UsbFinding>& findings, ReportQueue* queue) {
  for (const auto& f : findings) {
    PushOutcome outcome = PushOutcome::Dropped;
    if (queue) {
      auto queued = QueuedFinding::make(Finding{usb_finding_detail(f.device), f.category, TamperSeverity::Warn},
                                        queue->now());
      outcome = queue->push(std::move(queued));
    }
    if (outcome == PushOutcome::Dropped) QV_LOG_ERROR(kTarget, "[usb] tamper report queue unavailable");
  }
}

}  // namespace quorvanta::machine
