/*
 * Tests the mountinfo parser on fixed lines, then the udev listers on whatever this machine has
 * attached.
 */
#include <gtest/gtest.h>

#include "quorvanta/platform/usb_devices.hpp"

namespace quorvanta::platform {
namespace {

TEST(MountInfo, ReadsDeviceNumbersMountPointsAndSources) {
  const std::string text =
      "22 1 259:2 / / rw,relatime shared:1 - ext4 /dev/nvme0n1p2 rw\n"
      "98 22 8:17 / /media/user/MY\\040STICK rw,nosuid shared:55 master:3 - vfat /dev/sdb1 rw,uid=1000\n"
      "40 22 0:36 / /proc rw - proc proc rw\n"
      "41 22 0:37 / /tmp rw shared:9\n"      // no separator: skipped
      "42 22 x:1 / /bad rw - ext4 /dev/x rw\n"  // unreadable numbers: skipped
      "\n";
  // Kept lines give major and minor from "259:2", the mount point with "\040" as a space, and type
  // and source from after " - ".
  const std::vector<MountInfoEntry> expected = {
      {259, 2, "/", "ext4", "/dev/nvme0n1p2"},
      {8, 17, "/media/user/MY STICK", "vfat", "/dev/sdb1"},
      {0, 36, "/proc", "proc", "proc"},
  };
  EXPECT_EQ(parse_mount_devices(text), expected);
}

// The real readers on this machine: whatever is attached, nothing is empty.
TEST(UdevListers, GiveNamedDevicesAndIdentifiedDrives) {
  // An empty list passes; only listed entries are checked.
  for (const auto& device : make_udev_usb_device_lister()->list()) {
    EXPECT_FALSE(device.name.empty());
    EXPECT_FALSE(device.location.empty()) << device.name;
  }
  for (const auto& drive : make_udev_removable_drive_lister()->list()) EXPECT_FALSE(drive.drive_id.empty());
}

}  // namespace
}  // namespace quorvanta::platform
