/*
 * Tests reading the default route out of the kernel's routing table text, and listing this
 * machine's network interfaces with their flags.
 */
#include "quorvanta/platform/network_interfaces.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace quorvanta::platform {
namespace {

TEST(DefaultRoute, ParsesTheZeroDestinationLine) {
  const std::string table =
      "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
      "eth0\t0000A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"
      "eth0\t00000000\t0100A8C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n";
  // The first data line is a network route and is passed over; the line with an all-zero
  // destination gives the interface and its gateway as dotted text.
  const auto route = parse_default_route(table);
  ASSERT_TRUE(route);
  EXPECT_EQ(route->interface, "eth0");
  EXPECT_EQ(route->gateway, "192.168.0.1");
}

TEST(DefaultRoute, NoDefaultRouteGivesNothing) {
  EXPECT_FALSE(parse_default_route("Iface\tDestination\tGateway\n"
                                   "eth0\t0000A8C0\t00000000\t0001\n"));
  // A table with no such line, or no text at all, gives no route.
  EXPECT_FALSE(parse_default_route(""));
}

// The real lister on this machine: loopback is always there and flagged.
TEST(LinuxLister, ListsLoopbackWithItsFlags) {
  auto lister = make_linux_network_interface_lister();
  const auto interfaces = lister->list();
  const auto lo = std::find_if(interfaces.begin(), interfaces.end(), [](const auto& i) { return i.name == "lo"; });
  ASSERT_NE(lo, interfaces.end());
  EXPECT_TRUE(lo->flags & kIfFlagLoopback);
  // Loopback must also carry at least one IPv4 address.
  EXPECT_FALSE(lo->ipv4.empty());
}

}  // namespace
}  // namespace quorvanta::platform
