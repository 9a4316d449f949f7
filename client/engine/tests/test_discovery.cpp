#include <gtest/gtest.h>

#include "log_recorder.hpp"
#include "quorvanta/engine/discovery.hpp"

namespace quorvanta::engine {
namespace {

using namespace std::chrono_literals;
using testing::LogRecorder;

TEST(Discovery, WindowIsAtLeastOneSecond) {
  EXPECT_EQ(discovery_window(0), 1s);
  EXPECT_EQ(discovery_window(1), 1s);
  EXPECT_EQ(discovery_window(5), 5s);
  EXPECT_EQ(discovery_window(8), 8s);
}

TEST(Discovery, ServerFromAResolvedService) {
  mdns::ResolvedService service;
  service.port = 5101;
  service.txt.strings = {"cafe_id=A1"};
  EXPECT_EQ(server_from(service), std::nullopt);  // no address: ignored
  service.addresses = {{false, "fd77::2"}, {true, "10.77.0.2"}};
  EXPECT_EQ(server_from(service), (DiscoveredServer{"10.77.0.2", 5101, "A1"}));
  service.addresses = {{false, "fd77::2"}};
  service.txt.strings = {"cafe_id"};
  EXPECT_EQ(server_from(service), (DiscoveredServer{"fd77::2", 5101, std::nullopt}));
}

TEST(Discovery, AcceptanceRules) {
  struct Case {
    const char* what;
    DiscoveredServer server;
    std::string host;
    std::uint32_t port;
    std::optional<std::string> locked;
    bool accepted, changed, adopted;
    std::optional<std::string> locked_after;
  };
  const DiscoveredServer a1{"10.0.0.2", 5001, "A1"};
  const Case cases[] = {
      {"locked and equal, address changed", a1, "localhost", 5001, "A1", true, true, false, "A1"},
      {"locked and equal, same address", a1, "10.0.0.2", 5001, "A1", true, false, false, "A1"},
      {"locked, differs in case", {"10.0.0.2", 5001, "a1"}, "localhost", 5001, "A1", false, false, false, "A1"},
      {"locked, server announces none", {"10.0.0.2", 5001, {}}, "localhost", 5001, "A1", false, false, false, "A1"},
      {"nothing locked: adopted", a1, "10.0.0.2", 5001, {}, true, false, true, "A1"},
      {"nothing locked, server announces none", {"10.0.0.3", 5001, {}}, "10.0.0.2", 5001, {}, true, true, false, {}},
      {"port stored above 65535 differs", a1, "10.0.0.2", 5001 + 65536, "A1", true, true, false, "A1"},
      {"port differs", a1, "10.0.0.2", 5002, "A1", true, true, false, "A1"},
  };
  for (const auto& c : cases) {
    std::string host = c.host;
    std::uint32_t port = c.port;
    std::optional<std::string> locked = c.locked;
    const auto d = apply_discovered_server(c.server, host, port, locked);
    EXPECT_EQ(d.accepted, c.accepted) << c.what;
    EXPECT_EQ(d.changed, c.changed) << c.what;
    EXPECT_EQ(d.adopted, c.adopted) << c.what;
    EXPECT_EQ(d.notify(), c.accepted && (c.changed || c.adopted)) << c.what;
    EXPECT_EQ(locked, c.locked_after) << c.what;
    EXPECT_EQ(host, c.accepted ? c.server.host : c.host) << c.what;
    EXPECT_EQ(port, c.accepted ? c.server.port : c.port) << c.what;
  }
}

TEST(Discovery, DecisionLogLines) {
  auto log = LogRecorder::install();
  const DiscoveredServer server{"10.0.0.2", 5001, "B7"};
  log_discovery_decision(server, DiscoveryDecision{false, false, false});
  log_discovery_decision(server, DiscoveryDecision{true, true, false});
  log_discovery_decision(server, DiscoveryDecision{true, false, true});
  const auto lines = log->lines();
  ASSERT_EQ(lines.size(), 2U);
  EXPECT_EQ(lines[0].level, logging::Level::Debug);
  EXPECT_EQ(lines[0].message, "mdns discovery: server identity does not match the locked cafe, ignoring");
  EXPECT_EQ(lines[0].field("host"), "10.0.0.2");
  EXPECT_EQ(lines[0].field("port"), "5001");
  EXPECT_EQ(lines[1].message, "mDNS discovery: found server at 10.0.0.2:5001");
}

}  // namespace
}  // namespace quorvanta::engine
