// The access-log snapshot from this machine's real /proc, inside a private
// network namespace the test creates: there the "public" addresses live on the
// namespace's own loopback, so nothing leaves the machine, and the namespace's
// tables hold only the sockets of the test's own socket-holding process.
// Without the right to create namespaces these tests fail; they never skip.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <thread>

#include "quorvanta/machine/access_log.hpp"
#include "quorvanta/test_support/netns.hpp"

namespace quorvanta::machine {

// Readable failures: "TCP 203.0.113.7:41000 <- :52000 pid 1234".
void PrintTo(const SocketCandidate& c, std::ostream* out) {
  *out << c.protocol << ' ' << c.remote_ip << ':' << c.remote_port << " <- :" << c.local_port << " pid "
       << (c.pid ? std::to_string(*c.pid) : "none");
}

namespace {

using test_support::NetnsPair;
using test_support::NetnsScope;
using test_support::run_program;

constexpr const char* kPublic4 = "203.0.113.7";
constexpr const char* kPublic6 = "2001:db8::7";
constexpr const char* kHolderName = "qv-sock-holder";

// The sockets the holder opens, in the order it reports their local ports.
enum Slot : std::size_t {
  kListen4,      // listening on the public v4 address: never a candidate
  kClient4,      // connected to it
  kAccepted4,    // the listener's side of that connection
  kListen6,
  kClient6,
  kAccepted6,
  kUdp4,         // connected UDP to the public v4 address
  kUdp6,
  kUdpUnbound4,  // bound, not connected: remote port 0
  kLoopClient,   // TCP over 127.0.0.1
  kLoopAccepted,
  kPrivClient,   // TCP to the namespace's private 10.77.0.1
  kPrivAccepted,
  kDualLoopClient,      // a dual-stack IPv6 socket connected to the IPv4 loopback listener
  kDualLoopAccepted,
  kDualPublicClient,    // a dual-stack IPv6 socket connected to the public v4 listener
  kDualPublicAccepted,
  kSlots
};
using Ports = std::array<std::uint16_t, kSlots>;

struct Endpoint {
  sockaddr_storage address{};
  socklen_t length = 0;
};

Endpoint endpoint(const char* ip, std::uint16_t port) {
  Endpoint e;
  if (std::strchr(ip, ':')) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&e.address);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(port);
    ::inet_pton(AF_INET6, ip, &a->sin6_addr);
    e.length = sizeof(sockaddr_in6);
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&e.address);
    a->sin_family = AF_INET;
    a->sin_port = htons(port);
    ::inet_pton(AF_INET, ip, &a->sin_addr);
    e.length = sizeof(sockaddr_in);
  }
  return e;
}

std::uint16_t local_port(int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  return ntohs(address.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&address)->sin6_port
                                             : reinterpret_cast<sockaddr_in*>(&address)->sin_port);
}

// A listener on `ip`, a client connected to it and the accepted side.
bool tcp_pair(const char* ip, int& listener, int& client, int& accepted) {
  Endpoint e = endpoint(ip, 0);
  listener = ::socket(e.address.ss_family, SOCK_STREAM, 0);
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&e.address), e.length) != 0 ||
      ::listen(listener, 4) != 0) {
    return false;
  }
  e = endpoint(ip, local_port(listener));
  client = ::socket(e.address.ss_family, SOCK_STREAM, 0);
  if (client < 0 || ::connect(client, reinterpret_cast<sockaddr*>(&e.address), e.length) != 0) return false;
  accepted = ::accept(listener, nullptr, nullptr);
  return accepted >= 0;
}

// A dual-stack IPv6 socket connected to an IPv4 listener through its mapped
// address (::ffff:a.b.c.d), and the accepted side.
bool dual_stack_pair(const char* mapped, int listener, int& client, int& accepted) {
  Endpoint e = endpoint(mapped, local_port(listener));
  client = ::socket(AF_INET6, SOCK_STREAM, 0);
  const int v6_only = 0;
  if (client < 0 || ::setsockopt(client, IPPROTO_IPV6, IPV6_V6ONLY, &v6_only, sizeof v6_only) != 0 ||
      ::connect(client, reinterpret_cast<sockaddr*>(&e.address), e.length) != 0) {
    return false;
  }
  accepted = ::accept(listener, nullptr, nullptr);
  return accepted >= 0;
}

bool udp_socket(const char* ip, bool connected, int& fd) {
  Endpoint e = endpoint(ip, connected ? 9 : 0);
  fd = ::socket(e.address.ss_family, SOCK_DGRAM, 0);
  if (fd < 0) return false;
  return connected ? ::connect(fd, reinterpret_cast<sockaddr*>(&e.address), e.length) == 0
                   : ::bind(fd, reinterpret_cast<sockaddr*>(&e.address), e.length) == 0;
}

// The forked holder: opens every socket, writes their local ports, then closes
// the slot named by each byte it reads (a TCP one with a reset, so no
// TIME_WAIT row stays behind) until its command pipe closes.
[[noreturn]] void hold_sockets(int report_fd, int command_fd) {
  ::prctl(PR_SET_NAME, kHolderName);
  std::array<int, kSlots> fds{};
  fds.fill(-1);
  int loop_listener = -1;  // held open until the end, like every other socket
  int private_listener = -1;
  const bool ok = tcp_pair(kPublic4, fds[kListen4], fds[kClient4], fds[kAccepted4]) &&
                  tcp_pair(kPublic6, fds[kListen6], fds[kClient6], fds[kAccepted6]) &&
                  udp_socket(kPublic4, true, fds[kUdp4]) && udp_socket(kPublic6, true, fds[kUdp6]) &&
                  udp_socket(kPublic4, false, fds[kUdpUnbound4]) &&
                  tcp_pair("127.0.0.1", loop_listener, fds[kLoopClient], fds[kLoopAccepted]) &&
                  tcp_pair(NetnsPair::kClientAddress, private_listener, fds[kPrivClient], fds[kPrivAccepted]) &&
                  dual_stack_pair("::ffff:127.0.0.1", loop_listener, fds[kDualLoopClient], fds[kDualLoopAccepted]) &&
                  dual_stack_pair("::ffff:203.0.113.7", fds[kListen4], fds[kDualPublicClient],
                                  fds[kDualPublicAccepted]);
  Ports ports{};
  for (std::size_t i = 0; i < kSlots; ++i) ports[i] = ok ? local_port(fds[i]) : 0;
  if (::write(report_fd, ports.data(), sizeof ports) != static_cast<ssize_t>(sizeof ports)) ::_exit(2);
  char slot = 0;
  while (::read(command_fd, &slot, 1) == 1) {
    const auto index = static_cast<std::size_t>(slot);
    if (index >= kSlots || fds[index] < 0) continue;
    const linger reset{1, 0};
    ::setsockopt(fds[index], SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    ::close(fds[index]);
    fds[index] = -1;
    if (::write(report_fd, &slot, 1) != 1) ::_exit(2);
  }
  ::_exit(0);
}

class AccessLogInNamespace : public ::testing::Test {
 protected:
  void SetUp() override {
    auto pair = NetnsPair::create();
    ASSERT_TRUE(pair) << "these tests need network namespaces (root): " << pair.error();
    pair_ = std::move(*pair);
    for (const auto& step : std::vector<std::vector<std::string>>{
             {"ip", "-n", pair_->client(), "addr", "add", std::string(kPublic4) + "/32", "dev", "lo"},
             {"ip", "-n", pair_->client(), "addr", "add", std::string(kPublic6) + "/128", "dev", "lo", "nodad"}}) {
      auto added = run_program(step);
      ASSERT_TRUE(added) << added.error();
    }
    auto scope = NetnsScope::enter(pair_->client());
    ASSERT_TRUE(scope) << scope.error();
    scope_ = std::move(*scope);

    int report[2];
    int command[2];
    ASSERT_EQ(::pipe(report), 0);
    ASSERT_EQ(::pipe(command), 0);
    holder_ = ::fork();
    ASSERT_GE(holder_, 0);
    if (holder_ == 0) {
      ::close(report[0]);
      ::close(command[1]);
      hold_sockets(report[1], command[0]);
    }
    ::close(report[1]);
    ::close(command[0]);
    report_fd_ = report[0];
    command_fd_ = command[1];
    ASSERT_EQ(::read(report_fd_, ports_.data(), sizeof ports_), static_cast<ssize_t>(sizeof ports_));
    ASSERT_NE(ports_[kListen4], 0) << "the holder could not open its sockets";
  }

  void TearDown() override {
    if (command_fd_ >= 0) ::close(command_fd_);
    if (report_fd_ >= 0) ::close(report_fd_);
    if (holder_ > 0) {
      int status = 0;
      ::waitpid(holder_, &status, 0);
    }
    scope_.reset();
    pair_.reset();
  }

  void close_in_holder(Slot slot) {
    const char byte = static_cast<char>(slot);
    ASSERT_EQ(::write(command_fd_, &byte, 1), 1);
    char done = 0;
    ASSERT_EQ(::read(report_fd_, &done, 1), 1);
  }

  // Sorted, so a comparison does not depend on the tables' order.
  static std::vector<SocketCandidate> sorted(std::vector<SocketCandidate> list) {
    std::sort(list.begin(), list.end(), [](const SocketCandidate& a, const SocketCandidate& b) {
      return std::tie(a.protocol, a.remote_ip, a.remote_port, a.local_port) <
             std::tie(b.protocol, b.remote_ip, b.remote_port, b.local_port);
    });
    return list;
  }

  std::unique_ptr<NetnsPair> pair_;
  std::unique_ptr<NetnsScope> scope_;
  pid_t holder_ = -1;
  int report_fd_ = -1;
  int command_fd_ = -1;
  Ports ports_{};
};

TEST_F(AccessLogInNamespace, SnapshotGivesPublicSocketsWithTheirProcessAndDropsClosedOnes) {
  const auto pid = static_cast<std::uint32_t>(holder_);
  const SocketCandidate client4{"TCP", kPublic4, pid, ports_[kListen4], ports_[kClient4]};
  const SocketCandidate accepted4{"TCP", kPublic4, pid, ports_[kClient4], ports_[kAccepted4]};
  const SocketCandidate client6{"TCP", kPublic6, pid, ports_[kListen6], ports_[kClient6]};
  const SocketCandidate accepted6{"TCP", kPublic6, pid, ports_[kClient6], ports_[kAccepted6]};
  const SocketCandidate udp4{"UDP", kPublic4, std::nullopt, 9, ports_[kUdp4]};
  const SocketCandidate udp6{"UDP", kPublic6, std::nullopt, 9, ports_[kUdp6]};
  // The dual-stack socket's IPv4 peer is written as IPv4.
  const SocketCandidate dual{"TCP", kPublic4, pid, ports_[kListen4], ports_[kDualPublicClient]};
  const SocketCandidate dual_accepted{"TCP", kPublic4, pid, ports_[kDualPublicClient], ports_[kDualPublicAccepted]};

  // Listening, unconnected, loopback (also through a dual-stack socket) and
  // private sockets are all in the tables, and none of them is a candidate.
  const auto first = snapshot_connections("/proc", true);
  EXPECT_EQ(sorted(first.candidates),
            sorted({client4, accepted4, client6, accepted6, udp4, udp6, dual, dual_accepted}));
  const std::map<std::uint32_t, std::string> names{{pid, kHolderName}};
  EXPECT_EQ(first.process_names, names);

  // Closed sockets leave the next snapshot (the reset takes the peer too).
  close_in_holder(kClient4);
  close_in_holder(kUdp6);
  const std::vector<SocketCandidate> rest = sorted({client6, accepted6, udp4, dual, dual_accepted});
  std::vector<SocketCandidate> second;
  for (int attempt = 0; attempt < 100; ++attempt) {
    second = sorted(snapshot_connections("/proc", false).candidates);
    if (second == rest) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(second, rest);
}

}  // namespace
}  // namespace quorvanta::machine
