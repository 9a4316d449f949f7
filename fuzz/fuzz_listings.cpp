// The parsers of tool and /proc listings the machine facts read: `ioreg`'s
// USB plane, `netstat -n -p udp` and the /proc/net socket tables. The first
// byte picks the parser. Devices and endpoints come out trimmed and
// canonical, never more of them than lines, and written back in the tool's
// own layout they read to the same records.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "quorvanta/machine/access_log.hpp"
#include "quorvanta/machine/usb_monitor.hpp"

namespace {

using namespace quorvanta::machine;

constexpr std::string_view kSpaces = " \t\r\n\v\f";

std::size_t lines_of(std::string_view text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
}

bool trimmed(std::string_view text) {
  return !text.empty() && kSpaces.find(text.front()) == std::string_view::npos &&
         kSpaces.find(text.back()) == std::string_view::npos;
}

void check_ioreg(std::string_view text) {
  const auto devices = parse_ioreg_usb_devices(text);
  QV_FUZZ_CHECK(devices.size() <= lines_of(text));
  std::string written;
  bool writable = true;
  for (const auto& device : devices) {
    QV_FUZZ_CHECK(trimmed(device.name));
    QV_FUZZ_CHECK(device.kind == usb_device_kind(device.name));
    QV_FUZZ_CHECK(device.kind == "storage" || device.kind == "hid" || device.kind == "other");
    QV_FUZZ_CHECK(device.id == device.name || device.id.starts_with(device.name + "@"));
    QV_FUZZ_CHECK(device.name.find('\n') == std::string::npos);
    // A name ending in "-o" would run into the marker's spaces as a branch.
    if (device.id.ends_with("-o")) writable = false;
    // A trailing '@' keeps a name that holds one whole when there is no location.
    const std::string entry = device.id == device.name ? device.name + "@" : device.id;
    written += "  | +-o " + entry + "  <class IOUSBHostDevice, id 0x1>\n";
  }
  if (writable) QV_FUZZ_CHECK(parse_ioreg_usb_devices(written) == devices);
}

void check_netstat(std::string_view text) {
  const auto candidates = parse_netstat_udp(text);
  QV_FUZZ_CHECK(candidates.size() <= lines_of(text));
  std::string written = "Proto Recv-Q Send-Q  Local Address          Foreign Address        (state)\n";
  for (const auto& c : candidates) {
    QV_FUZZ_CHECK(c.protocol == "UDP" && !c.pid && c.remote_port != 0);
    QV_FUZZ_CHECK(canonical_ip(c.remote_ip) == c.remote_ip);
    QV_FUZZ_CHECK(is_public_ip(c.remote_ip));
    written += "udp4 0 0 10.0.0.2." + std::to_string(c.local_port) + " " + c.remote_ip + "." +
               std::to_string(c.remote_port) + "\n";
  }
  QV_FUZZ_CHECK(parse_netstat_udp(written) == candidates);
}

void check_proc_net(std::string_view text, bool v6) {
  const auto rows = parse_proc_net(text, v6);
  QV_FUZZ_CHECK(rows.size() <= lines_of(text));
  for (const auto& row : rows) {
    QV_FUZZ_CHECK(canonical_ip(row.remote_ip) == row.remote_ip);
    QV_FUZZ_CHECK((row.remote_ip.find(':') != std::string::npos) == v6);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 4) {
    case 0: check_ioreg(text); break;
    case 1: check_netstat(text); break;
    case 2: check_proc_net(text, false); break;
    default: check_proc_net(text, true); break;
  }
  return 0;
}
