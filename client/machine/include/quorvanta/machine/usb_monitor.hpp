// The USB device monitor's decisions: which devices are attached (from the
// I/O registry listing or, on Linux, from udev), what changed since the last
// pass, the per-device debounce, and the findings handed to the security
// report queue. It only observes; nothing is blocked or ejected.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "quorvanta/types/security/security_config.hpp"

namespace quorvanta::machine {

class ReportQueue;

struct UsbDevice {
  std::string id;    // "name@location", or the name without a location
  std::string name;  // the product name, trimmed
  std::string kind;  // "storage", "hid" or "other"
  friend bool operator==(const UsbDevice&, const UsbDevice&) = default;
};

// The device for a product name and its location (its port path); the name
// is trimmed, an empty location gives an id of the name alone.
UsbDevice make_usb_device(std::string_view name, std::string_view location);
// "storage", "hid" or "other" from the name, ASCII case-insensitively.
std::string usb_device_kind(std::string_view name);

// The devices of an `ioreg -p IOUSB -w 0` listing, in the listing's order.
std::vector<UsbDevice> parse_ioreg_usb_devices(std::string_view output);

using UsbMonitorClock = std::chrono::steady_clock;
using DebounceMap = std::map<std::string, UsbMonitorClock::time_point>;

// Whether a finding for `id` may be reported now; when it may, the id's stamp
// becomes now and stamps 600 s old or older are forgotten.
bool debounced(DebounceMap& map, const std::string& id, UsbMonitorClock::time_point now,
               std::chrono::seconds window);

// The name without double quotes, carriage returns and line feeds.
std::string sanitize_usb_name(std::string_view name);

struct UsbFinding {
  std::string category;  // "usb_attach" or "usb_detach"
  UsbDevice device;
};

// "device=\"{name}\" kind={kind}".
std::string usb_finding_detail(const UsbDevice& device);

// What the monitor remembers between passes.
class UsbMonitorState {
 public:
  // Monitoring is off: the next enabled pass takes a new baseline.
  void switch_off();
  // One enabled pass over the devices attached now: the attach findings (map
  // order) then the detach findings. The first pass after start or after
  // switch_off() only records the baseline.
  std::vector<UsbFinding> observe(const types::security::UsbMonitorConfig& config, const std::vector<UsbDevice>& now_attached,
                                  UsbMonitorClock::time_point now);
  bool baseline_taken() const { return baseline_taken_; }
  const std::map<std::string, UsbDevice>& known() const { return known_; }

 private:
  std::map<std::string, UsbDevice> known_;
  bool baseline_taken_ = false;
  DebounceMap debounce_;
};

// Hands each finding to the report queue (Warn); logs "[usb] tamper report
// queue unavailable" when there is none or it is full.
void report_usb_findings(const std::vector<UsbFinding>& findings, ReportQueue* queue);

}  // namespace quorvanta::machine
