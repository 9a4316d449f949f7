#include "quorvanta/machine/usb_monitor.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "quorvanta/logging/log.hpp"
#include "quorvanta/machine/report_queue.hpp"

namespace quorvanta::machine {
namespace {

constexpr const char* kTarget = "quorvanta_client::utils::usb_monitor";
constexpr std::string_view kDeviceMarker = "  <class IOUSBHostDevice";
constexpr std::chrono::seconds kDebounceForget{600};

std::string_view trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r\n\v\f");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t\r\n\v\f");
  return s.substr(first, last - first + 1);
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool contains_any(const std::string& text, std::initializer_list<std::string_view> needles) {
  return std::any_of(needles.begin(), needles.end(),
                     [&](std::string_view n) { return text.find(n) != std::string::npos; });
}

}  // namespace

std::string usb_device_kind(std::string_view name) {
  const std::string lower = ascii_lower(name);
  if (contains_any(lower, {"storage", "disk", "flash", "card reader"})) return "storage";
  if (contains_any(lower, {"keyboard", "mouse", "trackpad"})) return "hid";
  return "other";
}

UsbDevice make_usb_device(std::string_view name, std::string_view location) {
  UsbDevice device;
  device.name = std::string(trim(name));
  const std::string_view where = trim(location);
  device.id = where.empty() ? device.name : fmt::format("{}@{}", device.name, where);
  device.kind = usb_device_kind(device.name);
  return device;
}

std::vector<UsbDevice> parse_ioreg_usb_devices(std::string_view output) {
  std::vector<UsbDevice> devices;
  while (!output.empty()) {
    const auto end = output.find('\n');
    std::string_view line = output.substr(0, end);
    output = end == std::string_view::npos ? std::string_view() : output.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

    const auto marker = line.find(kDeviceMarker);
    if (marker == std::string_view::npos) continue;
    const std::string_view head = line.substr(0, marker);
    const auto branch = head.rfind("-o ");
    if (branch == std::string_view::npos) continue;
    const std::string_view entry = trim(head.substr(branch + 3));
    const auto at = entry.rfind('@');
    const std::string_view name = trim(at == std::string_view::npos ? entry : entry.substr(0, at));
    const std::string_view location = at == std::string_view::npos ? std::string_view() : entry.substr(at + 1);
    if (name.empty()) continue;
    devices.push_back(make_usb_device(name, location));
  }
  return devices;
}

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
