#include "quorvanta/engine/hardware_address.hpp"

#include <gtest/gtest.h>

namespace quorvanta::engine {
namespace {

using platform::NetworkInterface;

class FakeLister final : public platform::NetworkInterfaceLister {
 public:
  std::vector<NetworkInterface> interfaces;
  std::optional<std::size_t> default_index;
  int list_calls = 0;

  std::vector<NetworkInterface> list() override {
    ++list_calls;
    return interfaces;
  }
  std::optional<NetworkInterface> default_interface() override {
    if (!default_index) return std::nullopt;
    return interfaces[*default_index];
  }
};

NetworkInterface nic(std::string name, std::uint8_t last_byte, std::uint32_t kind = platform::kIfKindEthernet) {
  NetworkInterface i;
  i.name = std::move(name);
  i.kind = kind;
  i.mac = std::array<std::uint8_t, 6>{0x02, 0x00, 0x00, 0x00, 0x00, last_byte};
  i.flags = platform::kIfFlagUp | platform::kIfFlagBroadcast;
  i.ipv4 = {"192.168.1.10"};
  return i;
}

TEST(MacText, NormaliseAndValidate) {
  struct Case {
    const char* text;
    const char* normalised;
    bool valid;
  };
  const Case cases[] = {
      {"AA-BB-CC-DD-EE-0F", "aa:bb:cc:dd:ee:0f", true},
      {"  aa:bb:cc:dd:ee:0f\n", "aa:bb:cc:dd:ee:0f", true},
      {"aa:bb:cc:dd:ee", "aa:bb:cc:dd:ee", false},
      {"aa:bb:cc:dd:ee:f", "aa:bb:cc:dd:ee:f", false},
      {"aa:bb:cc:dd:ee:0g", "aa:bb:cc:dd:ee:0g", false},
      {"aa:bb:cc:dd:ee:ff:00", "aa:bb:cc:dd:ee:ff:00", false},
      {"00:00:00:00:00:00", "00:00:00:00:00:00", false},
      {"   ", "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalize_mac(c.text), c.normalised) << c.text;
    EXPECT_EQ(is_valid_mac(c.text), c.valid) << c.text;
  }
}

TEST(VirtualInterface, RulesInOrder) {
  auto physical = nic("en0", 1);
  EXPECT_FALSE(looks_virtual_interface(physical));

  auto loopback = physical;
  loopback.flags |= platform::kIfFlagLoopback;
  auto tunnel = physical;
  tunnel.flags = platform::kIfFlagUp | platform::kIfFlagPointToPoint;
  auto ppp = nic("en5", 1, 6);
  auto bridged = nic("en1", 1);
  bridged.friendly_name = "Thunderbolt BRIDGE";
  auto wireguard = nic("wg0", 1);
  auto described = nic("en2", 1);
  described.description = "VMware Virtual Ethernet Adapter";
  for (const auto* i : {&loopback, &tunnel, &ppp, &bridged, &wireguard, &described}) {
    EXPECT_TRUE(looks_virtual_interface(*i)) << i->name;
  }
}

TEST(InterfaceScore, WiredInterfaceWithGatewayAndBothFamilies) {
  auto wired = nic("en0", 1);
  wired.gateway = "192.168.1.1";
  wired.ipv6 = {"fe80::1"};
  EXPECT_EQ(interface_score(wired), 370);
  wired.transmit_speed = 1'000'000'000;
  wired.receive_speed = 0;  // known but zero earns nothing
  EXPECT_EQ(interface_score(wired), 380);

  auto down_loopback = nic("lo0", 1, 0);
  down_loopback.flags = platform::kIfFlagLoopback;
  down_loopback.ipv4.clear();
  EXPECT_EQ(interface_score(down_loopback), 20 - 150 - 400 - 300);
  EXPECT_EQ(interface_score(nic("x", 1, 99)), 40 + 100 + 40);
}

TEST(ResolveMac, Choice) {
  FakeLister lister;

  // The default interface wins when usable and not virtual.
  lister.interfaces = {nic("en0", 1), nic("en1", 2, platform::kIfKindWireless)};
  lister.default_index = 1;
  EXPECT_EQ(resolve_mac_address(lister), "02:00:00:00:00:02");

  // A default VPN tunnel is skipped; scoring picks the Ethernet one.
  lister.interfaces = {nic("en0", 1), nic("utun3", 9, platform::kIfKindUnclassified)};
  lister.default_index = 1;
  EXPECT_EQ(resolve_mac_address(lister), "02:00:00:00:00:01");

  // Equal scores: the later interface in the lister's order.
  lister.interfaces = {nic("en0", 1), nic("en1", 2)};
  lister.default_index.reset();
  EXPECT_EQ(resolve_mac_address(lister), "02:00:00:00:00:02");

  // A virtual interface is still reported when it is the only one with an address.
  auto docker = nic("docker0", 7);
  auto no_mac = nic("en0", 1);
  no_mac.mac.reset();
  lister.interfaces = {no_mac, docker};
  EXPECT_EQ(resolve_mac_address(lister), "02:00:00:00:00:07");

  // Nothing with a hardware address: the fallback.
  lister.interfaces = {no_mac};
  EXPECT_EQ(resolve_mac_address(lister), "00:00:00:00:00:00");
}

TEST(EnsureMac, ResolvesOnlyWhileTheStoredAddressIsNotValid) {
  FakeLister lister;
  std::string mac(kFallbackMac);
  ensure_mac_address(mac, lister);
  EXPECT_EQ(mac, "00:00:00:00:00:00");
  EXPECT_EQ(lister.list_calls, 1);

  lister.interfaces = {nic("en0", 1)};
  ensure_mac_address(mac, lister);
  EXPECT_EQ(mac, "02:00:00:00:00:01");

  lister.interfaces = {nic("en0", 5)};
  ensure_mac_address(mac, lister);
  EXPECT_EQ(mac, "02:00:00:00:00:01");  // a valid address is never re-resolved
  EXPECT_EQ(lister.list_calls, 2);
}

TEST(LocalIp, DefaultInterfaceAddresses) {
  FakeLister lister;
  EXPECT_EQ(resolve_local_ip(lister), "");
  auto v6_only = nic("en0", 1);
  v6_only.ipv4.clear();
  v6_only.ipv6 = {"2001:db8::5", "fe80::1"};
  lister.interfaces = {v6_only};
  lister.default_index = 0;
  EXPECT_EQ(resolve_local_ip(lister), "2001:db8::5");
  lister.interfaces = {nic("en0", 1)};
  EXPECT_EQ(resolve_local_ip(lister), "192.168.1.10");
}

}  // namespace
}  // namespace quorvanta::engine
