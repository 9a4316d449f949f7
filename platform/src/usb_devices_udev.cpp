// USB devices and removable drives through libudev; drives also through
// /proc/self/mountinfo and statvfs.
#include <fcntl.h>
#include <libudev.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <charconv>
#include <fstream>
#include <memory>
#include <sstream>

#include "quorvanta/platform/usb_devices.hpp"

namespace quorvanta::platform {
namespace {

// Lists USB devices and mounted removable drives, and reports USB plug and unplug events, all
// through libudev. Every udev handle sits in a unique_ptr whose deleter drops its reference, so
// each early return on failure releases what was already made. The drive lister reads
// /proc/self/mountinfo, turns it into device numbers and mount points with parse_mount_devices,
// looks each block device up in udev, keeps those on USB or marked removable, and asks statvfs for
// free space. The change source keeps its udev context and monitor alive for as long as the caller
// polls its non-blocking descriptor and calls take_changes.
struct UdevFree {
  void operator()(udev* u) const { udev_unref(u); }
  void operator()(udev_enumerate* e) const { udev_enumerate_unref(e); }
  void operator()(udev_device* d) const { udev_device_unref(d); }
  void operator()(udev_monitor* m) const { udev_monitor_unref(m); }
};
using Udev = std::unique_ptr<udev, UdevFree>;
using UdevEnumerate = std::unique_ptr<udev_enumerate, UdevFree>;
using UdevDevice = std::unique_ptr<udev_device, UdevFree>;
using UdevMonitor = std::unique_ptr<udev_monitor, UdevFree>;

// A null from libudev becomes an empty string, so callers test for a missing value with empty().
std::string text_of(const char* value) { return value ? std::string(value) : std::string(); }

// The product name udev knows: the device's own string, else the hardware
// database's, else the model, else "vendor:product".
std::string product_name(udev_device* device) {
  std::string own = text_of(udev_device_get_sysattr_value(device, "product"));
  if (!own.empty()) return own;
  for (const char* key : {"ID_MODEL_FROM_DATABASE", "ID_MODEL"}) {
    std::string v = text_of(udev_device_get_property_value(device, key));
    if (!v.empty()) return v;
  }
  const std::string vendor = text_of(udev_device_get_sysattr_value(device, "idVendor"));
  const std::string product = text_of(udev_device_get_sysattr_value(device, "idProduct"));
  // With neither id known the name is empty, and list() then drops the device; with idVendor
  // "1234" and idProduct "abcd" the name is "1234:abcd", and with only the product known it is
  // ":abcd".
  if (vendor.empty() && product.empty()) return {};
  return vendor + ":" + product;
}

class UdevUsbDeviceLister final : public UsbDeviceLister {
 public:
  // Each call opens a fresh context and scans anew; any setup failure gives an empty list, not an
  // error.
  std::vector<UsbDeviceEntry> list() override {
    std::vector<UsbDeviceEntry> out;
    Udev context(udev_new());
    if (!context) return out;
    UdevEnumerate enumerate(udev_enumerate_new(context.get()));
    if (!enumerate) return out;
    udev_enumerate_add_match_subsystem(enumerate.get(), "usb");
    udev_enumerate_add_match_property(enumerate.get(), "DEVTYPE", "usb_device");
    if (udev_enumerate_scan_devices(enumerate.get()) < 0) return out;
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate.get())) {
      // The device is released at the end of each iteration.
      UdevDevice device(udev_device_new_from_syspath(context.get(), udev_list_entry_get_name(entry)));
      if (!device) continue;
      UsbDeviceEntry item{product_name(device.get()), text_of(udev_device_get_sysname(device.get()))};
      if (!item.name.empty()) out.push_back(std::move(item));
    }
    return out;
  }
};

class UdevUsbChangeSource final : public UsbChangeSource {
 public:
  UdevUsbChangeSource(Udev context, UdevMonitor monitor, int fd)
      : context_(std::move(context)), monitor_(std::move(monitor)), fd_(fd) {}
  int fd() const override { return fd_; }
  // Drains every queued event in one call, so a poll on fd() wakes again only for new ones; other
  // actions such as "change" or "bind" are read and discarded without counting.
  UsbChangeRead take_changes() override {
    bool changed = false;
    for (;;) {
      // Reset so that a null result with errno still 0 reads as "no more events" rather than a
      // stale error.
      errno = 0;
      UdevDevice device(udev_monitor_receive_device(monitor_.get()));
      if (!device) {
        // Nothing left (the socket is non-blocking), or the socket broke.
        if (errno == 0 || errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) break;
        return UsbChangeRead::Failed;
      }
      // The kernel's filter already keeps to USB devices; check anyway, as
      // not every socket honours it.
      const std::string action = text_of(udev_device_get_action(device.get()));
      if (text_of(udev_device_get_subsystem(device.get())) == "usb" &&
          text_of(udev_device_get_devtype(device.get())) == "usb_device" && (action == "add" || action == "remove")) {
        changed = true;
      }
    }
    return changed ? UsbChangeRead::Changed : UsbChangeRead::Nothing;
  }

 private:
  // Declared before monitor_ so that members, destroyed in reverse order, release the monitor
  // before its context.
  Udev context_;
  UdevMonitor monitor_;
  // Belongs to the monitor and is never closed here.
  int fd_;
};

// Whether the block device (or the disk it is a partition of) sits on USB or
// says it is removable.
bool is_removable_block(udev_device* device) {
  if (text_of(udev_device_get_property_value(device, "ID_BUS")) == "usb") return true;
  if (text_of(udev_device_get_sysattr_value(device, "removable")) == "1") return true;
  // A partition: its disk says (the parent belongs to the device, not to us).
  udev_device* disk = udev_device_get_parent_with_subsystem_devtype(device, "block", "disk");
  return disk != nullptr && text_of(udev_device_get_sysattr_value(disk, "removable")) == "1";
}

class UdevRemovableDriveLister final : public RemovableDriveLister {
 public:
  std::vector<RemovableMount> list() override {
    std::vector<RemovableMount> out;
    // The file is read whole before any udev work starts; an unreadable file gives an empty list.
    std::ifstream file("/proc/self/mountinfo");
    if (!file) return out;
    std::stringstream buffer;
    buffer << file.rdbuf();
    Udev context(udev_new());
    if (!context) return out;
    for (const auto& mount : parse_mount_devices(buffer.str())) {
      if (mount.major == 0) continue;  // no block device behind it
      // 'b' asks for a block device with this number.
      UdevDevice device(udev_device_new_from_devnum(context.get(), 'b', makedev(mount.major, mount.minor)));
      if (!device || !is_removable_block(device.get())) continue;
      struct statvfs fs {};
      // Mounts statvfs cannot read are left out rather than reported with unknown space.
      if (statvfs(mount.mount_point.c_str(), &fs) != 0) continue;
      RemovableMount drive;
      drive.drive_id = text_of(udev_device_get_property_value(device.get(), "ID_FS_UUID"));
      // Without a filesystem UUID the device node stands in as the id.
      if (drive.drive_id.empty()) drive.drive_id = text_of(udev_device_get_devnode(device.get()));
      drive.label = text_of(udev_device_get_property_value(device.get(), "ID_FS_LABEL"));
      // Both factors are widened before multiplying, so large filesystems cannot overflow; 1000
      // available blocks of 4096 bytes give 4096000.
      drive.free_bytes = static_cast<std::uint64_t>(fs.f_bavail) * static_cast<std::uint64_t>(fs.f_frsize);
      out.push_back(std::move(drive));
    }
    return out;
  }
};

std::string unescape_octal(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      const std::string_view digits = field.substr(i + 1, 3);
      if (digits.find_first_not_of("01234567") == std::string_view::npos) {
        // Three octal digits make one byte: "\040" gives 0*64 + 4*8 + 0 = 32, a space.
        out.push_back(static_cast<char>((digits[0] - '0') * 64 + (digits[1] - '0') * 8 + (digits[2] - '0')));
        i += 3;
        continue;
      }
    }
    out.push_back(field[i]);
  }
  return out;
}

}  // namespace

// Fields 0 to 5 are fixed, so the search for the "-" separator starts at index 6; lines without
// it, without two fields after it, or with an unreadable device number are dropped silently.
std::vector<MountInfoEntry> parse_mount_devices(std::string_view text) {
  std::vector<MountInfoEntry> out;
  std::istringstream lines{std::string(text)};
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::vector<std::string> parts;
    for (std::string f; fields >> f;) parts.push_back(std::move(f));
    // id parent major:minor root mount-point options [optional...] - type source super-options
    std::size_t dash = 6;
    while (dash < parts.size() && parts[dash] != "-") ++dash;
    if (dash + 2 >= parts.size()) continue;
    const auto colon = parts[2].find(':');
    if (colon == std::string::npos) continue;
    MountInfoEntry entry;
    const std::string& numbers = parts[2];
    const char* end = numbers.data() + numbers.size();
    const auto major = std::from_chars(numbers.data(), numbers.data() + colon, entry.major);
    const auto minor = std::from_chars(numbers.data() + colon + 1, end, entry.minor);
    // Both numbers must fill their whole ranges, so "8:17" gives 8 and 17 while "8:17x" or ":17"
    // is rejected.
    if (major.ec != std::errc() || major.ptr != numbers.data() + colon || minor.ec != std::errc() || minor.ptr != end) {
      continue;
    }
    // Only the mount point is unescaped; type and source are kept as written.
    entry.mount_point = unescape_octal(parts[4]);
    entry.fs_type = parts[dash + 1];
    entry.source = parts[dash + 2];
    out.push_back(std::move(entry));
  }
  return out;
}

std::unique_ptr<UsbDeviceLister> make_udev_usb_device_lister() { return std::make_unique<UdevUsbDeviceLister>(); }

// Returns nullptr at the first failing step; the unique_ptrs release what was made so far.
std::unique_ptr<UsbChangeSource> make_udev_usb_change_source() {
  Udev context(udev_new());
  if (!context) return nullptr;
  // "udev" selects events after udev has processed them, so their properties are already set.
  UdevMonitor monitor(udev_monitor_new_from_netlink(context.get(), "udev"));
  if (!monitor) return nullptr;
  if (udev_monitor_filter_add_match_subsystem_devtype(monitor.get(), "usb", "usb_device") < 0) return nullptr;
  if (udev_monitor_enable_receiving(monitor.get()) < 0) return nullptr;
  const int fd = udev_monitor_get_fd(monitor.get());
  if (fd < 0) return nullptr;
  // Non-blocking, so the loop in take_changes ends on EAGAIN instead of waiting for the next
  // event.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return nullptr;
  return std::make_unique<UdevUsbChangeSource>(std::move(context), std::move(monitor), fd);
}

std::unique_ptr<RemovableDriveLister> make_udev_removable_drive_lister() {
  return std::make_unique<UdevRemovableDriveLister>();
}

}  // namespace quorvanta::platform
