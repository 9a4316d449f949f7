/*
 * Tests the access log's address and connection helpers. Most tests feed literal text to pure
 * functions: the public-address test, canonical text, splitting of BSD netstat endpoints, netstat
 * UDP parsing and process-name cleaning. ProcFixture writes a fake /proc tree, with socket tables,
 * comm files and fd links, under a per-test temporary folder. That lets snapshot_connections join
 * table rows to owning processes through known inode numbers. The last test opens a real loopback
 * connection and reads this machine's /proc, so it depends on running on Linux.
 */
#include "quorvanta/machine/access_log.hpp"

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

namespace quorvanta::machine {
namespace {

namespace fs = std::filesystem;

TEST(AccessLogAddresses, OnlyPublicDestinationsCount) {
  struct Case {
    const char* address;
    // The expected is_public_ip result for the address.
    bool shown;
    const char* text;  // the standard text form
  };
  const Case cases[] = {
      // IPv4
      {"0.0.0.0", false, "0.0.0.0"},
      {"127.0.0.1", false, "127.0.0.1"},
      {"127.255.0.9", false, "127.255.0.9"},
      {"10.1.2.3", false, "10.1.2.3"},
      {"172.16.0.1", false, "172.16.0.1"},
      {"172.20.0.1", false, "172.20.0.1"},
      {"172.31.255.255", false, "172.31.255.255"},
      {"192.168.1.1", false, "192.168.1.1"},
      {"169.254.1.1", false, "169.254.1.1"},
      {"172.32.0.1", true, "172.32.0.1"},
      {"172.15.255.255", true, "172.15.255.255"},
      {"203.0.113.7", true, "203.0.113.7"},
      {"8.8.8.8", true, "8.8.8.8"},
      {"224.0.0.251", true, "224.0.0.251"},
      {"255.255.255.255", true, "255.255.255.255"},
      {"169.253.1.1", true, "169.253.1.1"},
      // IPv6
      {"::", false, "::"},
      {"::1", false, "::1"},
      {"fe80::1", false, "fe80::1"},
      {"febf::1", false, "febf::1"},
      {"fd00::1", false, "fd00::1"},
      {"fc00::5", false, "fc00::5"},
      {"2001:0db8:0000:0000:0000:0000:0000:0001", true, "2001:db8::1"},
      {"fec0::1", true, "fec0::1"},
      {"ff02::1", true, "ff02::1"},
      // IPv4 carried in IPv6 (a dual-stack socket's IPv4 peer): judged and
      // written as the IPv4 address.
      {"::ffff:127.0.0.1", false, "127.0.0.1"},
      {"::ffff:192.168.1.5", false, "192.168.1.5"},
      {"::ffff:10.0.0.1", false, "10.0.0.1"},
      {"::ffff:169.254.3.4", false, "169.254.3.4"},
      {"::FFFF:7f00:1", false, "127.0.0.1"},
      {"::ffff:1.2.3.4", true, "1.2.3.4"},
      {"::ffff:0:0", false, "0.0.0.0"},
      {"::127.0.0.1", false, "127.0.0.1"},
      {"::10.9.8.7", false, "10.9.8.7"},
      {"::203.0.113.7", true, "203.0.113.7"},
      {"::ffff:1:0:0", true, "::ffff:1:0:0"},  // not a mapped address
  };
  // Every address goes through both functions. Streaming the address into each expectation names
  // the failing case in the report.
  for (const Case& c : cases) {
    EXPECT_EQ(is_public_ip(c.address), c.shown) << c.address;
    EXPECT_EQ(canonical_ip(c.address), c.text) << c.address;
  }
  // Text that is not an IP literal, including the empty string and a host name, is never public
  // and has no canonical form.
  for (const char* nothing : {"not-an-address", "", "example.com"}) {
    EXPECT_FALSE(is_public_ip(nothing)) << nothing;
    EXPECT_EQ(canonical_ip(nothing), std::nullopt) << nothing;
  }
}

// The port is whatever follows the last dot, and a %zone suffix on the host is dropped. A leading
// plus sign is accepted. These give nullopt: a port above 65535, an empty, negative or non-digit
// port, a wildcard host or port, an empty host, and text with no dot.
TEST(AccessLogNetstat, EndpointsSplitAtTheLastDot) {
  using Split = std::optional<std::pair<std::string, std::uint16_t>>;
  const std::pair<const char*, Split> cases[] = {
      {"192.168.1.5.62000", Split{{"192.168.1.5", 62000}}},
      {"fe80::1%en0.123", Split{{"fe80::1", 123}}},
      {"10.0.0.1.+80", Split{{"10.0.0.1", 80}}},
      {"10.0.0.1.65535", Split{{"10.0.0.1", 65535}}},
      {"10.0.0.1.65536", std::nullopt},
      {"10.0.0.1.", std::nullopt},
      {"10.0.0.1.+", std::nullopt},
      {"10.0.0.1.-1", std::nullopt},
      {"10.0.0.1.8a", std::nullopt},
      {"*.*", std::nullopt},
      {"*.53", std::nullopt},
      {".53", std::nullopt},
      {"nodot", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(split_bsd_endpoint(text), expected) << text;
}

TEST(AccessLogNetstat, UdpLinesGivePublicConnectedEndpoints) {
  // The header lines give no rows, and the first one ends in \r\n. Two UDP rows survive. The
  // others fail for different reasons: a wildcard peer, a private peer, peer port 0, a host name,
  // or a missing foreign column. tcp4 and the cut-off protocol ud are not UDP rows at all.
  const std::string output =
      "Active Internet connections\r\n"
      "Proto Recv-Q Send-Q  Local Address          Foreign Address        (state)\n"
      "udp4       0      0  192.168.1.5.62000      203.0.113.7.443\n"
      "udp6       0      0  fe80::1%en0.5353       2001:db8::0:1.53\n"
      "udp46      0      0  *.5353                 *.*\n"
      "udp4       0      0  192.168.1.5.62001      192.168.1.1.53\n"
      "udp4       0      0  192.168.1.5.62002      203.0.113.9.0\n"
      "udp4       0      0  192.168.1.5.62003      host.example.53\n"
      "tcp4       0      0  192.168.1.5.62004      203.0.113.7.443\n"
      "ud         0      0  192.168.1.5.62005      203.0.113.7.443\n"
      "udp4       0      0  192.168.1.5.62006\n";
  // The fields are protocol, remote address, owning pid, remote port and local port. The pid is
  // empty because these netstat lines carry none. The remote address comes back in canonical form,
  // so 2001:db8::0:1 becomes 2001:db8::1.
  const std::vector<SocketCandidate> expected = {
      {"UDP", "203.0.113.7", std::nullopt, 443, 62000},
      {"UDP", "2001:db8::1", std::nullopt, 53, 5353},
  };
  EXPECT_EQ(parse_netstat_udp(output), expected);
}

TEST(AccessLogNames, ProcessNamesAreTrimmedCleanedAndCut) {
  // Surrounding whitespace is trimmed and the inner tab is removed rather than kept.
  EXPECT_EQ(sanitize_process_name("  fire\tfox\n "), "firefox");
  // DEL (0x7f) and the C1 control U+0085 are removed. The trailing U+00A0 survives, so it counts
  // neither as a control nor as whitespace to trim.
  EXPECT_EQ(sanitize_process_name("a\x7f" "b\xc2\x85" "c\xc2\xa0"), "abc\xc2\xa0");
  // Three hundred one-byte characters are cut to 255.
  EXPECT_EQ(sanitize_process_name(std::string(300, 'x')), std::string(255, 'x'));
  std::string wide;
  for (int i = 0; i < 300; ++i) wide += "\xc3\xa9";
  // The limit counts characters, not bytes, so 255 two-byte characters keep 510 bytes.
  EXPECT_EQ(sanitize_process_name(wide).size(), 255u * 2);
  EXPECT_EQ(sanitize_process_name(" \t "), "");
  // Not UTF-8: a name the kernel cut inside a character, bytes a program
  // chose. Each bad byte becomes U+FFFD.
  EXPECT_EQ(sanitize_process_name("Spielklubb-Par\xc3"), "Spielklubb-Par\xef\xbf\xbd");
  // Each invalid byte becomes its own U+FFFD. 0xFF and 0xFE give two, and the incomplete sequence
  // E2 82 also gives two, one per byte.
  EXPECT_EQ(sanitize_process_name("a\xff\xfe" "b\xe2\x82"), "a\xef\xbf\xbd\xef\xbf\xbd" "b\xef\xbf\xbd\xef\xbf\xbd");
}

// A /proc tree written by the test: the four socket tables, processes with
// socket links and names.
class ProcFixture : public ::testing::Test {
 protected:
  // The folder name holds the pid and the test name, so concurrent test processes and different
  // tests never share a tree. remove_all first clears anything left from an earlier run.
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("qv-proc-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "net");
  }
  void TearDown() override { fs::remove_all(root_); }

  void write(const fs::path& relative, const std::string& text) {
    fs::create_directories((root_ / relative).parent_path());
    std::ofstream(root_ / relative) << text;
  }
  // The comm file ends in a newline, as the kernel writes it. Each inode becomes an fd link from 3
  // upward naming socket:[inode]. fd/0 points at /dev/null, so the owner scan also meets a link
  // that is not a socket.
  void process(std::uint32_t pid, const std::string& comm, std::vector<std::uint64_t> inodes) {
    write(fs::path(std::to_string(pid)) / "comm", comm + "\n");
    fs::create_directories(root_ / std::to_string(pid) / "fd");
    int fd = 3;
    for (const auto inode : inodes) {
      fs::create_symlink("socket:[" + std::to_string(inode) + "]", root_ / std::to_string(pid) / "fd" / std::to_string(fd++));
    }
    fs::create_symlink("/dev/null", root_ / std::to_string(pid) / "fd" / "0");
  }

  fs::path root_;
};

// The column header that every table starts with. The parser must skip it rather than read it as a
// row.
constexpr const char* kHeader =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";

TEST_F(ProcFixture, SnapshotKeepsPublicConnectedSocketsWithTheirOwners) {
  // Addresses are 32-bit words in the machine (little-endian) order: 203.0.113.7
  // is 077100CB. Row 1 does not parse.
  write("net/tcp", std::string(kHeader) +
                       "   0: 0100007F:0277 00000000:0000 0A 00000000:00000000 00:00000000 00000000 0 0 100 1\n"
                       "   1: 0501A8C0:C350 ZZ7100CB:01BB 01 00000000:00000000 00:00000000 00000000 0 0 101 1\n"
                       "   2: 0501A8C0:C351 077100CB:01BB 01 00000000:00000000 00:00000000 00000000 0 0 102 1\n"
                       "   3: 0501A8C0:C352 0101A8C0:01BB 01 00000000:00000000 00:00000000 00000000 0 0 103 1\n"
                       "   4: 0501A8C0:C353 077100CB:0000 01 00000000:00000000 00:00000000 00000000 0 0 104 1\n"
                       "   5: 0501A8C0:C354 077100CB:0050 0A 00000000:00000000 00:00000000 00000000 0 0 105 1\n"
                       "   6: 0501A8C0:C355 097100CB:0050 06 00000000:00000000 00:00000000 00000000 0 0 106 1\n");
  // 2001:db8::1 and fe80::1 as four machine-order words.
  write("net/tcp6", std::string(kHeader) +
                        "   0: 00000000000000000000000001000000:1F90 B80D0120000000000000000001000000:01BB 01 "
                        "00000000:00000000 00:00000000 00000000 0 0 201 1\n"
                        "   1: 00000000000000000000000001000000:1F91 000080FE000000000000000001000000:01BB 01 "
                        "00000000:00000000 00:00000000 00000000 0 0 202 1\n"
                        // A dual-stack socket's IPv4 peers: ::ffff:127.0.0.1 and ::ffff:203.0.113.7.
                        "   2: 0000000000000000FFFF00000100007F:1F92 0000000000000000FFFF00000100007F:0050 01 "
                        "00000000:00000000 00:00000000 00000000 0 0 203 1\n"
                        "   3: 0000000000000000FFFF00000100007F:1F93 0000000000000000FFFF0000077100CB:0050 01 "
                        "00000000:00000000 00:00000000 00000000 0 0 204 1\n");
  write("net/udp", std::string(kHeader) +
                       "   0: 00000000:0044 00000000:0000 07 00000000:00000000 00:00000000 00000000 0 0 301 2\n"
                       "   1: 0501A8C0:EA60 077100CB:0035 01 00000000:00000000 00:00000000 00000000 0 0 302 2\n");
  // net/udp6 missing: an unreadable table counts as empty.
  process(40, " fire\tfox ", {102, 106});
  // pids 7 and 40 both hold inode 102, and the expected owner of that candidate is 7. pid 9 holds
  // no socket at all.
  process(7, "curl", {102, 201});
  process(9, "other", {});

  const auto snapshot = snapshot_connections(root_, true);
  const std::vector<SocketCandidate> expected = {
      {"TCP", "203.0.113.7", 7, 443, 0xC351},
      {"TCP", "203.0.113.9", 40, 80, 0xC355},
      {"TCP", "2001:db8::1", 7, 443, 8080},
      {"TCP", "203.0.113.7", std::nullopt, 80, 8083},
      {"UDP", "203.0.113.7", std::nullopt, 53, 60000},
  };
  EXPECT_EQ(snapshot.candidates, expected);
  // Names are kept only for pids that own a candidate. Only the trailing newline is stripped from
  // the comm file, so pid 40 keeps its spaces and tab.
  const std::map<std::uint32_t, std::string> names = {{7, "curl"}, {40, " fire\tfox "}};
  EXPECT_EQ(snapshot.process_names, names);

  // With false, no process names are collected.
  EXPECT_TRUE(snapshot_connections(root_, false).process_names.empty());
  // A missing root yields an empty snapshot rather than an error.
  EXPECT_TRUE(snapshot_connections(root_ / "missing", true).candidates.empty());
}

// This machine's own tables: a loopback connection of this process is found
// with its owner, and never becomes a candidate.
TEST(AccessLogProc, OwnLoopbackConnectionIsReadButNotRecorded) {
  // The zeroed address has port 0, so bind takes a free port chosen by the kernel. getsockname
  // then reads that port back for connect.
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const int client = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // fstat on a socket gives its inode. That is the number /proc/net/tcp lists and the socket:[n]
  // fd links name.
  struct stat info {};
  ASSERT_EQ(::fstat(client, &info), 0);

  std::ifstream file("/proc/net/tcp");
  const std::string table((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  bool found = false;
  for (const auto& row : parse_proc_net(table, false)) {
    if (row.inode != info.st_ino) continue;
    found = true;
    EXPECT_EQ(row.remote_ip, "127.0.0.1");
    EXPECT_EQ(row.remote_port, ntohs(address.sin_port));
    // State 1 is the kernel's established TCP state.
    EXPECT_EQ(row.state, 0x01);
  }
  EXPECT_TRUE(found);
  // socket_owners maps each socket inode to the pid whose fd folder links to it, and this test's
  // own client socket must be among them.
  const auto owners = socket_owners("/proc");
  const auto owner = owners.find(info.st_ino);
  ASSERT_NE(owner, owners.end());
  EXPECT_EQ(owner->second, static_cast<std::uint32_t>(::getpid()));
  // The loopback connection is read and owned, yet it never becomes a candidate because its peer
  // is not public.
  for (const auto& c : snapshot_connections("/proc", true).candidates) EXPECT_NE(c.remote_ip, "127.0.0.1");
  ::close(client);
  ::close(listener);
}

}  // namespace
}  // namespace quorvanta::machine
