#include "quorvanta/machine/usb_monitor.hpp"

#include "quorvanta/machine/report_queue.hpp"

#include <gtest/gtest.h>

namespace quorvanta::machine {
namespace {

using namespace std::chrono_literals;
using types::security::UsbMonitorConfig;

// An IOUSB plane listing in the layout `ioreg -p IOUSB -w 0` prints.
constexpr std::string_view kListing =
    "+-o Root  <class IORegistryEntry, id 0x100000100, retain 27>\n"
    "  +-o AppleT8112USBXHCI@00000000  <class AppleT8112USBXHCI, id 0x100000310, registered>\n"
    "  | +-o USB3.1 Hub@00100000  <class IOUSBHostDevice, id 0x1000a1b2c, registered>\n"
    "  | | +-o USB Flash Disk@00110000  <class IOUSBHostDevice, id 0x1000a1b40, registered>\r\n"
    "  | +-o Magic Keyboard  <class IOUSBHostDeviceX, id 0x1000a1c00>\n"
    "  | +-o  @00120000  <class IOUSBHostDevice, id 0x1000a1c10>\n"
    "  Orphan@1  <class IOUSBHostDevice, id 0x1000a1c20>\n"
    "  | +-o SD Card Reader@00130000 <class IOUSBHostDevice, id 0x1000a1c30>\n"
    "  | +-o Gaming Mouse@00140000  <class IOUSBHostInterface, id 0x1000a1c40>\n";

TEST(IoregListing, GivesTheHostDevicesWithIdsNamesAndKinds) {
  const auto devices = parse_ioreg_usb_devices(kListing);
  const std::vector<UsbDevice> expected = {
      {"USB3.1 Hub@00100000", "USB3.1 Hub", "other"},
      {"USB Flash Disk@00110000", "USB Flash Disk", "storage"},
      // A class name that begins with the marker counts; there is no location.
      {"Magic Keyboard", "Magic Keyboard", "hid"},
  };
  // Skipped: the empty name before "@", the line without "-o ", the single
  // blank before the class, and other classes.
  EXPECT_EQ(devices, expected);
  EXPECT_TRUE(parse_ioreg_usb_devices("").empty());
}

TEST(IoregListing, KindsFollowTheLowerCasedName) {
  const std::pair<const char*, const char*> cases[] = {
      {"Mass STORAGE", "storage"}, {"Ext Disk", "storage"},       {"FLASH drive", "storage"},
      {"Card Reader", "storage"},  {"USB Keyboard", "hid"},       {"Mouse", "hid"},
      {"Magic Trackpad", "hid"},   {"Keyboard Disk", "storage"},  {"Cardreader", "other"},
      {"Webcam", "other"},
  };
  for (const auto& [name, kind] : cases) EXPECT_EQ(usb_device_kind(name), kind) << name;
}

TEST(UsbDebounce, SuppressesWithinTheWindowAndForgetsOldStamps) {
  DebounceMap map;
  const UsbMonitorClock::time_point t0{1000s};
  EXPECT_TRUE(debounced(map, "a", t0, 5s));
  EXPECT_FALSE(debounced(map, "a", t0 + 4s, 5s));
  EXPECT_TRUE(debounced(map, "a", t0 + 5s, 5s));
  EXPECT_TRUE(debounced(map, "b", t0 + 5s, 5s));
  // 600 s after its stamp "a" is forgotten when another id is accepted.
  EXPECT_TRUE(debounced(map, "c", t0 + 605s, 5s));
  EXPECT_FALSE(map.contains("a"));
  EXPECT_TRUE(map.contains("c"));
}

struct UsbPasses : ::testing::Test {
  UsbMonitorState state;
  UsbMonitorClock::time_point now{5000s};
  UsbMonitorConfig config{true, true, true, types::security::UsbProtectionMode::Off, 5};
  const UsbDevice disk = make_usb_device("USB Flash Disk", "1-1");
  const UsbDevice mouse = make_usb_device("Mouse", "1-2");

  std::vector<std::string> pass(std::vector<UsbDevice> devices, std::chrono::seconds later = 5s) {
    now += later;
    std::vector<std::string> out;
    for (const auto& f : state.observe(config, devices, now)) out.push_back(f.category + " " + f.device.id);
    return out;
  }
  using Texts = std::vector<std::string>;
};

TEST_F(UsbPasses, TheBaselineIsNotReportedAndChangesAreAttachesThenDetaches) {
  EXPECT_EQ(pass({disk}), Texts{});
  EXPECT_EQ(pass({disk}), Texts{});
  EXPECT_EQ(pass({mouse}), (Texts{"usb_attach Mouse@1-2", "usb_detach USB Flash Disk@1-1"}));
  // Removed in one pass and back in the next (a pass takes at least 5 s).
  EXPECT_EQ(pass({}), Texts{"usb_detach Mouse@1-2"});
  EXPECT_EQ(pass({mouse}), Texts{"usb_attach Mouse@1-2"});
  // Two records with one id count once.
  EXPECT_EQ(pass({mouse, disk, disk}), Texts{"usb_attach USB Flash Disk@1-1"});
}

TEST_F(UsbPasses, DebounceWindowIsClampedAndSuppressedEventsAreLost) {
  struct Case {
    std::uint32_t debounce;
    std::chrono::seconds gap;
    bool reported;
  };
  const Case cases[] = {{0, 1s, true}, {5, 4s, false}, {5, 5s, true}, {1000, 299s, false}, {1000, 300s, true}};
  for (const auto& c : cases) {
    UsbMonitorState fresh;
    state = fresh;
    config.debounce_sec = c.debounce;
    pass({});
    EXPECT_EQ(pass({disk}).size(), 1u);
    EXPECT_EQ(pass({}, c.gap).size(), c.reported ? 1u : 0u) << c.debounce << " " << c.gap.count();
    // Known devices follow the pass either way: nothing is retried.
    EXPECT_TRUE(state.known().empty());
  }
}

TEST_F(UsbPasses, WarningFlagsChooseTheCategoriesAndProtectionModeChangesNothing) {
  config.attach_warning = false;
  config.protection_mode = types::security::UsbProtectionMode::Block;
  pass({disk});
  EXPECT_EQ(pass({disk, mouse}), Texts{});
  EXPECT_EQ(state.known().size(), 2u);
  EXPECT_EQ(pass({disk}), Texts{"usb_detach Mouse@1-2"});
  config.attach_warning = true;
  config.detach_warning = false;
  EXPECT_EQ(pass({mouse}), Texts{"usb_attach Mouse@1-2"});
}

TEST_F(UsbPasses, SwitchingOffRetakesTheBaseline) {
  pass({disk});
  state.switch_off();
  EXPECT_FALSE(state.baseline_taken());
  EXPECT_EQ(pass({mouse}), Texts{});
  EXPECT_EQ(pass({mouse}), Texts{});
}

TEST(UsbFindingDetail, NamesLoseQuotesAndLineBreaksButIdsKeepThem) {
  const auto device = make_usb_device(" Evil \"Disk\"\rX\n ", "2-1");
  EXPECT_EQ(device.id, "Evil \"Disk\"\rX@2-1");
  EXPECT_EQ(usb_finding_detail(device), "device=\"Evil DiskX\" kind=storage");
}

TEST(UsbFindingDetail, FindingsGoToTheQueueAsWarnings) {
  ReportQueue queue;
  const auto disk = make_usb_device("Disk", "1-1");
  report_usb_findings({{"usb_attach", disk}, {"usb_detach", disk}, {"usb_attach", disk}}, &queue);
  EXPECT_EQ(queue.queued(), 2u);  // the repeated one is a duplicate
  const auto first = queue.poll().finding;
  ASSERT_TRUE(first);
  EXPECT_EQ(first->finding.category, "usb_attach");
  EXPECT_EQ(first->finding.detail, "device=\"Disk\" kind=storage");
  EXPECT_EQ(first->finding.severity, TamperSeverity::Warn);
  report_usb_findings({{"usb_attach", disk}}, nullptr);  // logged and lost, never a crash
}

}  // namespace
}  // namespace quorvanta::machine
