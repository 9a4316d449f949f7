// The devices of the I/O registry's USB plane, read from `ioreg` output: the
// pure text side of the USB monitor, kept apart from its logging and queue.
#include <algorithm>
#include <initializer_list>

#include "quorvanta/machine/usb_monitor.hpp"

namespace quorvanta::machine {
namespace {

constexpr std::string_view kDeviceMarker = "  <class IOUSBHostDevice";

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
  device.id = where.empty() ? device.name : device.name + "@" + std::string(where);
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

}  // namespace quorvanta::machine
