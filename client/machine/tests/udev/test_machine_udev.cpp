// The USB and drive monitors over the real udev readers, against device trees
// that umockdev shows in place of /sys. The program starts itself again under
// umockdev's preload library when it is not already under it; as root it also
// takes a private mount namespace first, for the drive test's loop mount.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/loop.h>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <umockdev.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "quorvanta/machine/usage_monitors.hpp"
#include "quorvanta/machine/usb_monitor.hpp"
#include "quorvanta/platform/usb_devices.hpp"

extern char** environ;

namespace {

bool g_private_mounts = false;  // set by main(): this process has its own mount namespace

}  // namespace

namespace quorvanta::machine {
namespace {

using namespace std::chrono_literals;
using platform::UsbDeviceEntry;

// A controller, its root hub and a mouse: attached before the monitor starts.
constexpr const char* kBaseTree = R"(P: /devices/pci0000:00/0000:00:14.0/usb1/1-2
N: bus/usb/001/003
E: DEVNAME=/dev/bus/usb/001/003
E: DEVTYPE=usb_device
E: SUBSYSTEM=usb
A: idVendor=046d
A: idProduct=c077
A: product=USB Optical Mouse
A: bDeviceClass=00
A: busnum=1
A: devnum=3

P: /devices/pci0000:00/0000:00:14.0/usb1
N: bus/usb/001/001
E: DEVNAME=/dev/bus/usb/001/001
E: DEVTYPE=usb_device
E: SUBSYSTEM=usb
A: idVendor=1d6b
A: idProduct=0002
A: product=xHCI Host Controller
A: bDeviceClass=09
A: busnum=1
A: devnum=1

P: /devices/pci0000:00/0000:00:14.0
E: DRIVER=xhci_hcd
E: PCI_CLASS=C0330
E: SUBSYSTEM=pci
A: class=0x0c0330
A: vendor=0x8086
A: device=0xa36d
)";

// Plugged in later: a flash disk with its mass-storage interface, a camera
// known only to the hardware database (with quotes in its name) and a device
// with no name at all.
constexpr const char* kFlashDisk = "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-1";
constexpr const char* kPluggedTree = R"(P: /devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.0
E: DEVTYPE=usb_interface
E: SUBSYSTEM=usb
E: INTERFACE=8/6/80
A: bInterfaceClass=08
A: bInterfaceSubClass=06
A: bInterfaceProtocol=50
A: bInterfaceNumber=00

P: /devices/pci0000:00/0000:00:14.0/usb1/1-1
N: bus/usb/001/004
E: DEVNAME=/dev/bus/usb/001/004
E: DEVTYPE=usb_device
E: SUBSYSTEM=usb
E: ID_SERIAL_SHORT=4C530001230517110513
A: idVendor=0781
A: idProduct=5567
A: product=USB Flash Disk
A: manufacturer=SanDisk
A: serial=4C530001230517110513
A: bDeviceClass=00
A: busnum=1
A: devnum=4

P: /devices/pci0000:00/0000:00:14.0/usb1/1-3
N: bus/usb/001/005
E: DEVNAME=/dev/bus/usb/001/005
E: DEVTYPE=usb_device
E: SUBSYSTEM=usb
E: ID_MODEL_FROM_DATABASE=Webcam "C270"
A: idVendor=046d
A: idProduct=0825
A: bDeviceClass=ef
A: busnum=1
A: devnum=5

P: /devices/pci0000:00/0000:00:14.0/usb1/1-4
N: bus/usb/001/006
E: DEVNAME=/dev/bus/usb/001/006
E: DEVTYPE=usb_device
E: SUBSYSTEM=usb
A: idVendor=046d
A: idProduct=c52b
A: bDeviceClass=00
A: busnum=1
A: devnum=6
)";

struct TestbedFree {
  void operator()(UMockdevTestbed* t) const { g_object_unref(t); }
};
using Testbed = std::unique_ptr<UMockdevTestbed, TestbedFree>;

void add_tree(UMockdevTestbed* testbed, const char* description) {
  GError* error = nullptr;
  const bool added = umockdev_testbed_add_from_string(testbed, description, &error);
  ASSERT_TRUE(added) << (error ? error->message : "");
  if (error) g_error_free(error);
}

std::vector<UsbDeviceEntry> sorted(std::vector<UsbDeviceEntry> list) {
  std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.location < b.location; });
  return list;
}

std::vector<UsbDevice> devices_of(const std::vector<UsbDeviceEntry>& entries) {
  std::vector<UsbDevice> devices;
  for (const auto& e : entries) devices.push_back(make_usb_device(e.name, e.location));
  return devices;
}

struct Seen {
  std::string category;
  std::string id;
  std::string detail;
  friend bool operator==(const Seen&, const Seen&) = default;
  friend std::ostream& operator<<(std::ostream& out, const Seen& s) {
    return out << s.category << ' ' << s.id << ' ' << s.detail;
  }
};

std::vector<Seen> seen(const std::vector<UsbFinding>& findings) {
  std::vector<Seen> out;
  for (const auto& f : findings) out.push_back({f.category, f.device.id, usb_finding_detail(f.device)});
  return out;
}

TEST(UdevUsbMonitor, ReportsDevicesPluggedInAndRemovedWithTheirNamesAndKinds) {
  Testbed testbed(umockdev_testbed_new());
  add_tree(testbed.get(), kBaseTree);
  const auto lister = platform::make_udev_usb_device_lister();
  types::security::UsbMonitorConfig config;
  config.enabled = true;
  config.attach_warning = true;
  config.detach_warning = true;
  config.debounce_sec = 5;
  UsbMonitorState state;
  const UsbMonitorClock::time_point t0{1000s};

  // The devices present at the start are the baseline: no findings.
  const std::vector<UsbDeviceEntry> base = {{"USB Optical Mouse", "1-2"}, {"xHCI Host Controller", "usb1"}};
  const auto first = sorted(lister->list());
  EXPECT_EQ(first, base);
  EXPECT_TRUE(state.observe(config, devices_of(first), t0).empty());

  // Devices only, never their interfaces; a name from the device, else the
  // hardware database, else the vendor and product ids.
  add_tree(testbed.get(), kPluggedTree);
  const std::vector<UsbDeviceEntry> plugged = {{"USB Flash Disk", "1-1"},
                                               {"USB Optical Mouse", "1-2"},
                                               {"Webcam \"C270\"", "1-3"},
                                               {"046d:c52b", "1-4"},
                                               {"xHCI Host Controller", "usb1"}};
  const auto second = sorted(lister->list());
  EXPECT_EQ(second, plugged);
  const std::vector<Seen> attached = {
      {"usb_attach", "046d:c52b@1-4", "device=\"046d:c52b\" kind=other"},
      {"usb_attach", "USB Flash Disk@1-1", "device=\"USB Flash Disk\" kind=storage"},
      {"usb_attach", "Webcam \"C270\"@1-3", "device=\"Webcam C270\" kind=other"},
  };
  EXPECT_EQ(seen(state.observe(config, devices_of(second), t0 + 10s)), attached);

  // The flash disk pulled out.
  umockdev_testbed_remove_device(testbed.get(), kFlashDisk);
  const auto third = sorted(lister->list());
  EXPECT_EQ(third.size(), plugged.size() - 1);
  const std::vector<Seen> detached = {{"usb_detach", "USB Flash Disk@1-1", "device=\"USB Flash Disk\" kind=storage"}};
  EXPECT_EQ(seen(state.observe(config, devices_of(third), t0 + 20s)), detached);
}

// Whether the source's descriptor becomes readable within a generous limit.
bool announced(const platform::UsbChangeSource& source) {
  pollfd ready{source.fd(), POLLIN, 0};
  return ::poll(&ready, 1, 10000) == 1 && (ready.revents & POLLIN) != 0;
}

// udev's announcements of a device added and removed: each one tells the
// monitor to list again, and the listing then gives the finding at once.
TEST(UdevUsbMonitor, AnnouncedPlugsAndUnplugsGiveTheirFindingsWithoutWaitingForAPass) {
  Testbed testbed(umockdev_testbed_new());
  add_tree(testbed.get(), kBaseTree);
  const auto lister = platform::make_udev_usb_device_lister();
  const auto source = platform::make_udev_usb_change_source();
  ASSERT_NE(source, nullptr);
  ASSERT_GE(source->fd(), 0);
  types::security::UsbMonitorConfig config;
  config.enabled = true;
  config.attach_warning = true;
  config.detach_warning = true;
  config.debounce_sec = 5;
  UsbMonitorState state;
  const UsbMonitorClock::time_point t0{1000s};
  EXPECT_TRUE(state.observe(config, devices_of(lister->list()), t0).empty());
  EXPECT_EQ(source->take_changes(), platform::UsbChangeRead::Nothing);  // nothing announced yet

  add_tree(testbed.get(), kPluggedTree);
  umockdev_testbed_uevent(testbed.get(), kFlashDisk, "add");
  ASSERT_TRUE(announced(*source));
  ASSERT_EQ(source->take_changes(), platform::UsbChangeRead::Changed);
  const auto attached = seen(state.observe(config, devices_of(lister->list()), t0 + 10s));
  EXPECT_NE(std::find(attached.begin(), attached.end(),
                      Seen{"usb_attach", "USB Flash Disk@1-1", "device=\"USB Flash Disk\" kind=storage"}),
            attached.end());

  // A change of the device's state is no plug or unplug.
  umockdev_testbed_uevent(testbed.get(), kFlashDisk, "change");
  if (announced(*source)) {
    EXPECT_EQ(source->take_changes(), platform::UsbChangeRead::Nothing);
  }

  umockdev_testbed_uevent(testbed.get(), kFlashDisk, "remove");
  umockdev_testbed_remove_device(testbed.get(), kFlashDisk);
  ASSERT_TRUE(announced(*source));
  ASSERT_EQ(source->take_changes(), platform::UsbChangeRead::Changed);
  const std::vector<Seen> detached = {{"usb_detach", "USB Flash Disk@1-1", "device=\"USB Flash Disk\" kind=storage"}};
  EXPECT_EQ(seen(state.observe(config, devices_of(lister->list()), t0 + 20s)), detached);
}

// --- the drive monitor on a loop-mounted file system -------------------------

// Runs a program (no shell, without the preload library) and waits for it.
bool run_quietly(const std::vector<std::string>& argv) {
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) {
    if (std::strncmp(*e, "LD_PRELOAD=", 11) != 0) env_text.emplace_back(*e);
  }
  std::vector<char*> env;
  for (auto& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  std::vector<std::string> args_text(argv);
  std::vector<char*> args;
  for (auto& a : args_text) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return false;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A free loop device attached to `image`, released by the kernel when its
// last user goes (the unmount); -1 when there is none.
int attach_loop(const std::string& image, std::string& device) {
  const int control = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
  if (control < 0) return -1;
  const int backing = ::open(image.c_str(), O_RDWR | O_CLOEXEC);
  int loop = -1;
  for (int attempt = 0; attempt < 8 && loop < 0 && backing >= 0; ++attempt) {
    const int number = ::ioctl(control, LOOP_CTL_GET_FREE);
    if (number < 0) break;
    device = "/dev/loop" + std::to_string(number);
    loop = ::open(device.c_str(), O_RDWR | O_CLOEXEC);
    if (loop < 0) continue;
    loop_config config{};
    config.fd = static_cast<std::uint32_t>(backing);
    config.info.lo_flags = LO_FLAGS_AUTOCLEAR;
    if (::ioctl(loop, LOOP_CONFIGURE, &config) != 0) {  // taken meanwhile by someone else
      ::close(loop);
      loop = -1;
    }
  }
  if (backing >= 0) ::close(backing);
  ::close(control);
  return loop;
}

class LoopDrive : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "the drive test mounts a loop device: it needs root";
    if (!g_private_mounts) GTEST_SKIP() << "no private mount namespace could be made here";
    if (::access("/dev/loop-control", R_OK | W_OK) != 0) GTEST_SKIP() << "this machine has no loop devices";
    char folder[] = "/tmp/qv-drive-XXXXXX";  // 0700
    ASSERT_NE(::mkdtemp(folder), nullptr);
    folder_ = folder;
    image_ = folder_ + "/stick.img";
    mount_point_ = folder_ + "/mnt";
    ASSERT_EQ(::mkdir(mount_point_.c_str(), 0700), 0);
    const int image = ::open(image_.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    ASSERT_GE(image, 0);
    ASSERT_EQ(::ftruncate(image, 32 << 20), 0);
    ::close(image);
    ASSERT_TRUE(run_quietly({"mkfs.ext4", "-q", "-F", "-m", "0", "-L", kLabel, "-U", kUuid, image_}))
        << "mkfs.ext4 (e2fsprogs) failed";
    loop_ = attach_loop(image_, device_);
    if (loop_ < 0) GTEST_SKIP() << "no free loop device could be attached";
    struct stat info {};
    ASSERT_EQ(::fstat(loop_, &info), 0);
    major_ = std::to_string(major(info.st_rdev));
    minor_ = std::to_string(minor(info.st_rdev));
    devnum_ = major_ + ":" + minor_;
  }

  void TearDown() override {
    if (mounted_) ::umount2(mount_point_.c_str(), MNT_DETACH);
    if (loop_ >= 0) ::close(loop_);
    if (!folder_.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(folder_, ignored);
    }
  }

  static constexpr const char* kLabel = "QVSTICK";
  static constexpr const char* kUuid = "5b1e0a52-7c1d-4f1e-9d2a-3c4b5d6e7f80";
  std::string folder_;
  std::string image_;
  std::string mount_point_;
  std::string device_;
  std::string major_;
  std::string minor_;
  std::string devnum_;
  int loop_ = -1;
  bool mounted_ = false;
};

TEST_F(LoopDrive, CopyMonitorSeesTheMountedDriveFillAndGo) {
  // udev's view: the loop device's numbers belong to a USB stick's disk.
  Testbed testbed(umockdev_testbed_new());
  add_tree(testbed.get(), kBaseTree);
  add_tree(testbed.get(), kPluggedTree);
  const std::string disk =
      "P: /devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.0/host6/target6:0:0/6:0:0:0/block/sdq\n"
      "N: sdq\n"
      "E: DEVNAME=" + device_ + "\n"
      "E: DEVTYPE=disk\n"
      "E: SUBSYSTEM=block\n"
      "E: MAJOR=" + major_ + "\n"
      "E: MINOR=" + minor_ + "\n"
      "E: ID_BUS=usb\n"
      "E: ID_FS_UUID=" + kUuid + "\n"
      "E: ID_FS_LABEL=" + kLabel + "\n"
      "A: dev=" + devnum_ + "\n"
      "A: removable=1\n"
      "A: size=65536\n";
  add_tree(testbed.get(), disk.c_str());

  const auto drives = platform::make_udev_removable_drive_lister();
  CopyTracker tracker;
  EXPECT_TRUE(drives->list().empty());  // not mounted yet
  EXPECT_TRUE(tracker.pass(drives->list(), 100).empty());

  ASSERT_EQ(::mount(device_.c_str(), mount_point_.c_str(), "ext4", MS_NOSUID | MS_NODEV, nullptr), 0)
      << std::strerror(errno);
  mounted_ = true;
  const auto mounted = drives->list();
  ASSERT_EQ(mounted.size(), 1u);
  EXPECT_EQ(mounted[0].drive_id, kUuid);
  EXPECT_EQ(mounted[0].label, kLabel);
  struct statvfs fs {};
  ASSERT_EQ(::statvfs(mount_point_.c_str(), &fs), 0);
  EXPECT_EQ(mounted[0].free_bytes, std::uint64_t{fs.f_bavail} * fs.f_frsize);
  EXPECT_TRUE(tracker.pass(mounted, 110).empty());

  // 4 MiB copied onto the drive while it is attached.
  constexpr std::size_t kCopied = 4 << 20;
  {
    const std::string path = mount_point_ + "/copy.bin";
    const int file = ::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    ASSERT_GE(file, 0);
    const std::vector<char> block(1 << 20, 'x');
    for (std::size_t done = 0; done < kCopied; done += block.size()) {
      ASSERT_EQ(::write(file, block.data(), block.size()), static_cast<ssize_t>(block.size()));
    }
    ASSERT_EQ(::fsync(file), 0);
    ::close(file);
  }
  EXPECT_TRUE(tracker.pass(drives->list(), 120).empty());

  ASSERT_EQ(::umount2(mount_point_.c_str(), 0), 0) << std::strerror(errno);
  mounted_ = false;
  EXPECT_TRUE(drives->list().empty());
  const auto reports = tracker.pass(drives->list(), 130);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].transfer_id, std::string(kUuid) + "#110");
  EXPECT_EQ(reports[0].label, kLabel);
  // The file's blocks, and at most a little of the file system's own.
  EXPECT_GE(reports[0].bytes, kCopied);
  EXPECT_LE(reports[0].bytes, kCopied + (256 << 10));
}

}  // namespace
}  // namespace quorvanta::machine

int main(int argc, char** argv) {
  // Started again with the preload library: the marker says so (umockdev's
  // own check only answers once a testbed exists).
  if (std::getenv("QV_UNDER_UMOCKDEV") == nullptr) {
    ::setenv("QV_UNDER_UMOCKDEV", "1", 1);
    if (::geteuid() == 0 && ::unshare(CLONE_NEWNS) == 0 &&
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0) {
      ::setenv("QV_PRIVATE_MOUNTS", "1", 1);
    }
    // The sanitizer's runtime asks to be loaded first; it works as well behind
    // the preload library once told not to check.
    std::string preload = "libumockdev-preload.so.0";
    if (const char* old = std::getenv("LD_PRELOAD"); old && *old) preload += std::string(":") + old;
    ::setenv("LD_PRELOAD", preload.c_str(), 1);
    std::string asan = "verify_asan_link_order=0";
    if (const char* old = std::getenv("ASAN_OPTIONS"); old && *old) asan = std::string(old) + ":" + asan;
    ::setenv("ASAN_OPTIONS", asan.c_str(), 1);
    ::execv("/proc/self/exe", argv);
    std::fprintf(stderr, "cannot start again under umockdev: %s\n", std::strerror(errno));
    return 1;
  }
  g_private_mounts = std::getenv("QV_PRIVATE_MOUNTS") != nullptr;
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
