#include <gtest/gtest.h>

#include "quorvanta/engine/mdns_browse.hpp"

namespace quorvanta::engine::mdns {
namespace {

using namespace std::chrono_literals;

constexpr const char* kType = "_quorvanta._tcp.local.";
constexpr const char* kInstance = "Cafe._quorvanta._tcp.local.";

ResourceRecord ptr(std::string name = kType, std::string target = kInstance, std::uint32_t ttl = 4500) {
  return {std::move(name), kTypePtr, kClassIn, false, ttl, PtrData{std::move(target)}};
}
ResourceRecord srv(std::uint16_t port = 5001, std::string host = "host.local.") {
  return {kInstance, kTypeSrv, kClassIn, true, 120, SrvData{0, 0, port, std::move(host)}};
}
ResourceRecord txt(std::vector<std::string> strings = {"cafe_id=A1"}) {
  return {kInstance, kTypeTxt, kClassIn, true, 4500, TxtData{std::move(strings)}};
}
ResourceRecord a(std::uint8_t last, std::string host = "host.local.") {
  return {std::move(host), kTypeA, kClassIn, true, 120, Ipv4Data{{10, 77, 0, last}}};
}
ResourceRecord aaaa(std::uint8_t last) {
  return {"host.local.", kTypeAaaa, kClassIn,
          true,          120,       Ipv6Data{{0xfd, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, last}}};
}
Message answer(std::vector<ResourceRecord> answers, std::vector<ResourceRecord> additionals = {}) {
  Message m;
  m.flags = kFlagResponse;
  m.answers = std::move(answers);
  m.additionals = std::move(additionals);
  return m;
}
std::vector<ServiceEventKind> kinds(const std::vector<ServiceEvent>& events) {
  std::vector<ServiceEventKind> out;
  for (const auto& e : events) out.push_back(e.kind);
  return out;
}

TEST(MdnsBrowse, OneFullAnswerFindsAndResolvesOnce) {
  BrowseState browse(kType, 1s);
  const auto events = browse.on_message(answer({ptr()}, {srv(), txt(), aaaa(2), a(2), a(3)}));
  ASSERT_EQ(kinds(events), (std::vector{ServiceEventKind::ServiceFound, ServiceEventKind::ServiceResolved}));
  const ResolvedService& r = *events[1].resolved;
  EXPECT_EQ(r.instance, kInstance);
  EXPECT_EQ(r.host_name, "host.local.");
  EXPECT_EQ(r.port, 5001);
  EXPECT_EQ(r.addresses, (std::vector<ServiceAddress>{{false, "fd00::2"}, {true, "10.77.0.2"}, {true, "10.77.0.3"}}));
  EXPECT_EQ(preferred_address(r.addresses), "10.77.0.2");
  EXPECT_EQ(txt_value(r.txt, "cafe_id"), "A1");
  EXPECT_TRUE(browse.on_message(answer({ptr()}, {srv(), txt(), a(2)})).empty());
  EXPECT_TRUE(browse.follow_up_questions(BrowseClock::now()).empty());
}

TEST(MdnsBrowse, AsksForWhatIsMissingAndNotTooOften) {
  BrowseState browse(kType, 1s);
  const auto t0 = BrowseClock::time_point{} + 100s;
  EXPECT_EQ(kinds(browse.on_message(answer({ptr()}))), std::vector{ServiceEventKind::ServiceFound});
  EXPECT_EQ(browse.follow_up_questions(t0),
            (std::vector<Question>{{kInstance, kTypeSrv, false}, {kInstance, kTypeTxt, false}}));
  EXPECT_TRUE(browse.follow_up_questions(t0 + 999ms).empty());
  EXPECT_EQ(browse.follow_up_questions(t0 + 1s).size(), 2U);

  EXPECT_TRUE(browse.on_message(answer({srv(7000)})).empty());
  EXPECT_EQ(browse.follow_up_questions(t0 + 5s), (std::vector<Question>{{kInstance, kTypeTxt, false}}));
  EXPECT_TRUE(browse.on_message(answer({txt({})})).empty());
  EXPECT_EQ(browse.follow_up_questions(t0 + 10s),
            (std::vector<Question>{{"host.local.", kTypeA, false}, {"host.local.", kTypeAaaa, false}}));

  const auto events = browse.on_message(answer({aaaa(9)}));
  ASSERT_EQ(kinds(events), std::vector{ServiceEventKind::ServiceResolved});
  EXPECT_EQ(preferred_address(events[0].resolved->addresses), "fd00::9");
  EXPECT_EQ(events[0].resolved->port, 7000);
  EXPECT_EQ(txt_value(events[0].resolved->txt, "cafe_id"), std::nullopt);
}

TEST(MdnsBrowse, RecordsHeardBeforeTheirInstanceStillCount) {
  BrowseState browse(kType, 1s);
  EXPECT_TRUE(browse.on_message(answer({srv(), txt(), a(4)})).empty());
  const auto events = browse.on_message(answer({ptr("_QUORVANTA._tcp.LOCAL", "cafe._quorvanta._tcp.local.")}));
  ASSERT_EQ(kinds(events), (std::vector{ServiceEventKind::ServiceFound, ServiceEventKind::ServiceResolved}));
  EXPECT_EQ(events[1].resolved->addresses.front().text, "10.77.0.4");
}

TEST(MdnsBrowse, IgnoresWhatIsNotAnAnswerForItsType) {
  BrowseState browse(kType, 1s);
  Message query = answer({ptr()}, {srv(), txt(), a(2)});
  query.flags = 0;
  EXPECT_TRUE(browse.on_message(query).empty());
  EXPECT_TRUE(browse.on_message(answer({ptr("_other._tcp.local.", "X._other._tcp.local.")})).empty());
  EXPECT_TRUE(browse.on_message(answer({ptr(kType, kInstance, 0)})).empty());  // goodbye
  EXPECT_TRUE(browse.follow_up_questions(BrowseClock::now()).empty());
}

TEST(MdnsBrowse, StaysBoundedUnderAFlood) {
  BrowseState browse(kType, 1s);
  std::vector<ResourceRecord> flood;
  for (int i = 0; i < 1000; ++i) flood.push_back(ptr(kType, "i" + std::to_string(i) + "._quorvanta._tcp.local."));
  EXPECT_EQ(browse.on_message(answer(flood)).size(), BrowseState::kMaxNames);

  BrowseState one(kType, 1s);
  std::vector<ResourceRecord> many = {ptr(), srv(), txt()};
  for (int i = 0; i < 100; ++i) many.push_back(a(static_cast<std::uint8_t>(i)));
  const auto events = one.on_message(answer(many));
  ASSERT_EQ(events.size(), 2U);
  EXPECT_EQ(events[1].resolved->addresses.size(), BrowseState::kMaxAddresses);
}

TEST(MdnsBrowse, PreferredAddress) {
  EXPECT_EQ(preferred_address({}), std::nullopt);
  EXPECT_EQ(preferred_address({{false, "fd00::1"}, {false, "fd00::2"}}), "fd00::1");
  EXPECT_EQ(preferred_address({{false, "fd00::1"}, {true, "10.0.0.1"}, {true, "10.0.0.2"}}), "10.0.0.1");
}

}  // namespace
}  // namespace quorvanta::engine::mdns
