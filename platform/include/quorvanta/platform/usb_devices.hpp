// The USB devices and removable drives attached to the machine, read from
// udev (and, for drives, the mount table and the file systems' free space).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quorvanta::platform {

// One attached USB device: its product name and its port path ("1-1.2").
struct UsbDeviceEntry {
  std::string name;
  std::string location;
  friend bool operator==(const UsbDeviceEntry&, const UsbDeviceEntry&) = default;
};

class UsbDeviceLister {
 public:
  virtual ~UsbDeviceLister() = default;
  // Every USB device (hubs included); empty when udev cannot be asked.
  virtual std::vector<UsbDeviceEntry> list() = 0;
};
std::unique_ptr<UsbDeviceLister> make_udev_usb_device_lister();

// One mounted removable drive.
struct RemovableMount {
  std::string drive_id;  // the file system's UUID, else the device node
  std::string label;     // the volume label; empty without one
  std::uint64_t free_bytes = 0;
  friend bool operator==(const RemovableMount&, const RemovableMount&) = default;
};

class RemovableDriveLister {
 public:
  virtual ~RemovableDriveLister() = default;
  // Every mounted file system on a USB or removable block device.
  virtual std::vector<RemovableMount> list() = 0;
};
std::unique_ptr<RemovableDriveLister> make_udev_removable_drive_lister();

// The block device behind each line of /proc/self/mountinfo.
struct MountInfoEntry {
  unsigned major = 0;
  unsigned minor = 0;
  std::string mount_point;  // octal escapes (\040) undone
  std::string fs_type;
  std::string source;
  friend bool operator==(const MountInfoEntry&, const MountInfoEntry&) = default;
};
// Lines that do not fit the layout are skipped.
std::vector<MountInfoEntry> parse_mount_devices(std::string_view text);

// Fakes for tests.
class FakeUsbDeviceLister final : public UsbDeviceLister {
 public:
  std::function<std::vector<UsbDeviceEntry>()> answer = [] { return std::vector<UsbDeviceEntry>{}; };
  std::vector<UsbDeviceEntry> list() override { return answer(); }
};
class FakeRemovableDriveLister final : public RemovableDriveLister {
 public:
  std::function<std::vector<RemovableMount>()> answer = [] { return std::vector<RemovableMount>{}; };
  std::vector<RemovableMount> list() override { return answer(); }
};

}  // namespace quorvanta::platform
