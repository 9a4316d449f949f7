/*
 * Checks the parsers behind the system information readers (os-release, meminfo, /proc/net/dev,
 * DRM modes) on fixed texts, then the real Linux readers, idle-time readers and clock setter on
 * this machine. The machine tests check only that values are present, never exact figures.
 */
#include <gtest/gtest.h>

#include "quorvanta/platform/display.hpp"
#include "quorvanta/platform/system_clock.hpp"
#include "quorvanta/platform/system_info.hpp"

namespace quorvanta::platform {
namespace {

TEST(OsRelease, ReadsQuotedAndPlainValues) {
  // The text mixes double quotes, single quotes, an escaped quote, a comment and a line without
  // "=": only the six key=value lines become fields.
  const auto fields = parse_os_release(
      "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"
      "NAME=\"Debian GNU/Linux\"\n"
      "VERSION_ID=\"12\"\n"
      "# a comment\n"
      "ID=debian\n"
      "VARIANT='Server Edition'\n"
      "QUOTED=\"say \\\"hi\\\"\"\n"
      "broken line\n");
  EXPECT_EQ(fields.at("PRETTY_NAME"), "Debian GNU/Linux 12 (bookworm)");
  EXPECT_EQ(fields.at("NAME"), "Debian GNU/Linux");
  EXPECT_EQ(fields.at("VERSION_ID"), "12");
  EXPECT_EQ(fields.at("ID"), "debian");
  EXPECT_EQ(fields.at("VARIANT"), "Server Edition");
  EXPECT_EQ(fields.at("QUOTED"), "say \"hi\"");
  EXPECT_EQ(fields.size(), 6U);
}

TEST(MemInfo, FiguresInBytesAndUsedIsTotalMinusAvailable) {
  const auto figures = parse_meminfo(
      "MemTotal:       16384000 kB\n"
      "MemFree:         2048000 kB\n"
      "MemAvailable:   12288000 kB\n"
      "Buffers:          123456 kB\n");
  ASSERT_TRUE(figures);
  EXPECT_EQ(figures->total, 16384000ULL * 1024);
  EXPECT_EQ(figures->free, 2048000ULL * 1024);
  EXPECT_EQ(figures->available, 12288000ULL * 1024);
  // Used is total minus available, not total minus free: (16384000 − 12288000) × 1024 = 4194304000
  // bytes.
  EXPECT_EQ(figures->used, (16384000ULL - 12288000ULL) * 1024);
  // A text without the MemTotal and MemAvailable lines gives no figures at all.
  EXPECT_FALSE(parse_meminfo("Buffers: 1 kB\n"));
}

TEST(ProcNetDev, ReceivedAndTransmittedBytes) {
  const auto counters = parse_proc_net_dev(
      "Inter-|   Receive                                                |  Transmit\n"
      " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs drop fifo colls "
      "carrier compressed\n"
      "    lo:  123456     100    0    0    0     0          0         0   123456     100    0    0    0     0 "
      "      0          0\n"
      "  eth0:987654321 5000    0    0    0     0          0        10 12345678   4000    0    0    0     0 "
      "      0          0\n");
  // The two header lines give no counters; received bytes are the first column after the colon and
  // transmitted bytes the ninth, even when no space follows "eth0:".
  ASSERT_EQ(counters.size(), 2U);
  EXPECT_EQ(counters[0], (InterfaceCounters{"lo", 123456, 123456}));
  EXPECT_EQ(counters[1], (InterfaceCounters{"eth0", 987654321, 12345678}));
}

TEST(DrmMode, WidthByHeight) {
  EXPECT_EQ(parse_drm_mode("1920x1080"), (DisplaySize{1920, 1080}));
  EXPECT_EQ(parse_drm_mode("1920x1080i"), (DisplaySize{1920, 1080}));
  // A missing width or a zero size is refused, while a trailing "i" after the height is accepted.
  EXPECT_FALSE(parse_drm_mode("x1080"));
  EXPECT_FALSE(parse_drm_mode("0x0"));
  EXPECT_FALSE(parse_drm_mode(""));
}

// The real readers on this machine.
TEST(LinuxSystemInfo, ReadsThisMachine) {
  auto info = make_linux_system_info();
  EXPECT_GT(info->memory().total, 0U);
  EXPECT_EQ(info->platform_name(), "Linux");
  EXPECT_TRUE(info->host_name());
  EXPECT_FALSE(info->os_release().version.empty());
  bool has_loopback = false;
  for (const auto& c : info->interface_counters()) has_loopback |= c.name == "lo";
  EXPECT_TRUE(has_loopback);
  // Without a display server nothing reports input idleness.
  EXPECT_FALSE(make_no_idle_time()->idle_seconds());
  EXPECT_FALSE(make_linux_idle_time(":9999")->idle_seconds());
}

TEST(LinuxClockSetter, RefusesNonPositiveTimesWithoutTouchingTheClock) {
  auto setter = make_linux_system_clock_setter();
  // Zero and negative times fail with the same text before any clock call, so the test never
  // changes this machine's time.
  EXPECT_EQ(setter->set_system_time(0).error(), "set_system_time: epoch_secs must be positive");
  EXPECT_EQ(setter->set_system_time(-5).error(), "set_system_time: epoch_secs must be positive");
}

}  // namespace
}  // namespace quorvanta::platform
