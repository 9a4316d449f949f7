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

// What reading the pending announcements of a UsbChangeSource found.
enum class UsbChangeRead { Changed, Nothing, Failed };

// Announces USB devices coming and going, so that a monitor can list them
// again at once instead of on its next pass.
class UsbChangeSource {
 public:
  virtual ~UsbChangeSource() = default;
  // A descriptor that becomes readable when announcements are pending; owned
  // by the source.
  virtual int fd() const = 0;
  // Reads every pending announcement without blocking: Changed when one was
  // a USB device added or removed, Failed when the source no longer works.
  virtual UsbChangeRead take_changes() = 0;
};
// udev's monitor socket, filtered to USB devices; null when it cannot be
// opened (the monitor then polls alone).
std::unique_ptr<UsbChangeSource> make_udev_usb_change_source();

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
// A source over a descriptor the test owns (a pipe's read end, or -1).
class FakeUsbChangeSource final : public UsbChangeSource {
 public:
  int descriptor = -1;
  std::function<UsbChangeRead()> answer = [] { return UsbChangeRead::Nothing; };
  int fd() const override { return descriptor; }
  UsbChangeRead take_changes() override { return answer(); }
};
class FakeRemovableDriveLister final : public RemovableDriveLister {
 public:
  std::function<std::vector<RemovableMount>()> answer = [] { return std::vector<RemovableMount>{}; };
  std::vector<RemovableMount> list() override { return answer(); }
};

}  // namespace quorvanta::platform
