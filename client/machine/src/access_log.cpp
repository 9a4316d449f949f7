/*
 * Finds this computer's live connections to public addresses by reading the kernel's /proc/net TCP
 * and UDP tables or a BSD netstat UDP listing, and reports the remote address, the remote and
 * local ports and, for TCP, the owning process. Rows are parsed into ProcNetRow values and
 * filtered by is_public_ip. The survivors become SocketCandidate entries. TCP socket inodes are
 * matched to pids by scanning every process's fd links, and each pid's name can then be read from
 * its comm file. canonical_ip writes addresses in a single text form, and sanitize_process_name
 * makes kernel-supplied names fit a UTF-8 record.
 */
#include "quorvanta/machine/access_log.hpp"

#include <arpa/inet.h>
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>

#include "quorvanta/base/utf8.hpp"
#include "quorvanta/machine/utf8_text.hpp"

namespace quorvanta::machine {
namespace {

// Splits on runs of std::isspace characters and never yields an empty field, so "  a  b " gives
// {"a", "b"} and a blank line gives nothing.
std::vector<std::string_view> split_blank(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    const std::size_t start = i;
    while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

// Calls f once per line with any trailing CR removed; "a\r\nb\n" gives "a" then "b", because a
// final newline adds no empty line, while an empty line in the middle is passed on as empty.
template <class F>
void for_each_line(std::string_view text, F&& f) {
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    f(line);
  }
}

// The whole file as bytes through a stream, which also works for /proc files that report a size of
// 0; a file that cannot be opened gives the same empty string as an empty file.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return {};
  std::stringstream buffer;
  buffer << file.rdbuf();
  return buffer.str();
}

// Succeeds only when the whole text is hex digits that fit T: empty text, trailing characters or
// overflow ("1FFFF" for a uint16_t) give nullopt, and "0050" gives 80.
template <class T>
std::optional<T> parse_hex(std::string_view text) {
  T value{};
  const auto r = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  if (r.ec != std::errc() || r.ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

// Private, loopback, link-local and unspecified IPv4 count as not public. The 172 test keeps 16 to
// 31: 172.20 has 0x14 & 0xF0 == 0x10 and is rejected, while 172.32 has 0x20 and passes.
bool public_v4(const std::array<std::uint8_t, 4>& a) {
  if (a == std::array<std::uint8_t, 4>{0, 0, 0, 0}) return false;
  if (a[0] == 127 || a[0] == 10) return false;
  if (a[0] == 172 && (a[1] & 0xF0) == 16) return false;
  if (a[0] == 192 && a[1] == 168) return false;
  if (a[0] == 169 && a[1] == 254) return false;
  return true;
}

// The IPv4 address an IPv6 one carries: ::ffff:a.b.c.d, as a dual-stack
// socket shows an IPv4 peer, or the older ::a.b.c.d.
std::optional<std::array<std::uint8_t, 4>> embedded_v4(const in6_addr& a) {
  if (!IN6_IS_ADDR_V4MAPPED(&a) && !IN6_IS_ADDR_V4COMPAT(&a)) return std::nullopt;
  std::array<std::uint8_t, 4> v4{};
  // Both forms keep the IPv4 address in the last four bytes; the standard V4COMPAT macro excludes
  // :: and ::1, so those stay IPv6.
  std::memcpy(v4.data(), a.s6_addr + 12, 4);
  return v4;
}

// The standard text of an address; one that carries an IPv4 address is
// written as that address.
std::optional<std::string> address_text(const void* bytes, bool v6) {
  std::array<std::uint8_t, 4> v4{};
  if (v6) {
    in6_addr a{};
    std::memcpy(&a, bytes, sizeof a);
    if (const auto inner = embedded_v4(a)) {
      v4 = *inner;
      bytes = v4.data();
      v6 = false;
    }
  }
  char text[INET6_ADDRSTRLEN] = {};
  if (!inet_ntop(v6 ? AF_INET6 : AF_INET, bytes, text, sizeof text)) return std::nullopt;
  return std::string(text);
}

bool public_v6(const in6_addr& a) {
  if (const auto v4 = embedded_v4(a)) return public_v4(*v4);
  static const in6_addr any{};
  if (std::memcmp(&a, &any, sizeof a) == 0) return false;
  if (IN6_IS_ADDR_LOOPBACK(&a)) return false;
  if ((a.s6_addr[0] & 0xFE) == 0xFC) return false;                           // fc00::/7
  if (a.s6_addr[0] == 0xFE && (a.s6_addr[1] & 0xC0) == 0x80) return false;  // fe80::/10
  return true;
}

// The address of a /proc/net table: 32-bit words in hexadecimal, each in the
// machine's byte order.
std::optional<std::string> proc_net_address(std::string_view hex, bool v6) {
  // The kernel prints each 32-bit word of the address as held in memory. Parsing it as an integer
  // and copying it back restores the original bytes. On a little-endian machine, "0100007F" parses
  // to 0x0100007F, whose bytes 7F 00 00 01 read as 127.0.0.1. IPv4 must be exactly 8 hex
  // characters and IPv6 exactly 32.
  const std::size_t words = v6 ? 4 : 1;
  if (hex.size() != words * 8) return std::nullopt;
  std::array<std::uint8_t, 16> bytes{};
  for (std::size_t w = 0; w < words; ++w) {
    const auto word = parse_hex<std::uint32_t>(hex.substr(w * 8, 8));
    if (!word) return std::nullopt;
    std::memcpy(bytes.data() + w * 4, &*word, 4);
  }
  return address_text(bytes.data(), v6);
}

}  // namespace

std::optional<std::string> canonical_ip(std::string_view text) {
  // The copy gives inet_pton the null-terminated string it needs. IPv4 is tried first, and text
  // that neither family accepts gives nullopt. IPv6 comes out in inet_ntop's form, so
  // "2001:DB8:0:0::1" becomes "2001:db8::1".
  const std::string copy(text);
  std::array<std::uint8_t, 16> bytes{};
  for (const int family : {AF_INET, AF_INET6}) {
    if (inet_pton(family, copy.c_str(), bytes.data()) == 1) return address_text(bytes.data(), family == AF_INET6);
  }
  return std::nullopt;
}

bool is_public_ip(std::string_view text) {
  const std::string copy(text);
  std::array<std::uint8_t, 4> v4{};
  if (inet_pton(AF_INET, copy.c_str(), v4.data()) == 1) return public_v4(v4);
  in6_addr v6{};
  if (inet_pton(AF_INET6, copy.c_str(), &v6) == 1) return public_v6(v6);
  // Text that is not an address of either family counts as not public.
  return false;
}

// BSD netstat joins address and port with a dot, so splitting at the last dot serves both
// families: "10.0.0.1.443" and "fe80::1%en0.5353" (zone dropped) give ports 443 and 5353. A "*"
// address, a "*" port and ports above 65535 give nullopt.
std::optional<std::pair<std::string, std::uint16_t>> split_bsd_endpoint(std::string_view endpoint) {
  const auto dot = endpoint.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  std::string_view address = endpoint.substr(0, dot);
  std::string_view port = endpoint.substr(dot + 1);
  if (address.empty() || address == "*") return std::nullopt;
  address = address.substr(0, address.find('%'));
  if (!port.empty() && port.front() == '+') port.remove_prefix(1);
  if (port.empty() || port.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  std::uint16_t value = 0;
  const auto r = std::from_chars(port.data(), port.data() + port.size(), value);
  if (r.ec != std::errc() || r.ptr != port.data() + port.size()) return std::nullopt;
  return std::make_pair(std::string(address), value);
}

// Columns are protocol, receive queue, send queue, local and foreign; udp4, udp6 and udp46 rows
// all match. Only rows whose foreign endpoint has a nonzero port and a public address are kept,
// and netstat gives no pid.
std::vector<SocketCandidate> parse_netstat_udp(std::string_view output) {
  std::vector<SocketCandidate> out;
  for_each_line(output, [&](std::string_view line) {
    const auto fields = split_blank(line);
    if (fields.size() < 5 || fields[0].size() < 3 || !fields[0].starts_with("udp")) return;
    const auto local = split_bsd_endpoint(fields[3]);
    const auto foreign = split_bsd_endpoint(fields[4]);
    if (!local || !foreign) return;
    const auto address = canonical_ip(foreign->first);
    if (!address) return;
    if (foreign->second != 0 && is_public_ip(*address)) {
      out.push_back({"UDP", *address, std::nullopt, foreign->second, local->second});
    }
  });
  return out;
}

std::vector<ProcNetRow> parse_proc_net(std::string_view table, bool v6) {
  std::vector<ProcNetRow> rows;
  for_each_line(table, [&](std::string_view line) {
    const auto f = split_blank(line);
    // sl local rem st tx:rx tr:when retrnsmt uid timeout inode ...
    if (f.size() < 10 || f[0].back() != ':') return;
    const auto local_colon = f[1].find(':');
    const auto remote_colon = f[2].find(':');
    if (local_colon == std::string_view::npos || remote_colon == std::string_view::npos) return;
    const auto remote = proc_net_address(f[2].substr(0, remote_colon), v6);
    const auto local_port = parse_hex<std::uint16_t>(f[1].substr(local_colon + 1));
    const auto remote_port = parse_hex<std::uint16_t>(f[2].substr(remote_colon + 1));
    const auto state = parse_hex<std::uint8_t>(f[3]);
    std::uint64_t inode = 0;
    const auto r = std::from_chars(f[9].data(), f[9].data() + f[9].size(), inode);
    if (!remote || !local_port || !remote_port || !state || r.ec != std::errc()) return;
    rows.push_back({*remote, *local_port, *remote_port, *state, inode});
  });
  return rows;
}

// Numeric entries of proc_root are the pids. They are sorted ascending so that emplace keeps the
// lowest pid when several processes share a socket, for example after a fork. An unreadable
// proc_root gives an empty map.
std::map<std::uint64_t, std::uint32_t> socket_owners(const std::filesystem::path& proc_root) {
  std::vector<std::uint32_t> pids;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(proc_root, ec)) {
    const std::string name = entry.path().filename().string();
    std::uint32_t pid = 0;
    const auto r = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (r.ec == std::errc() && r.ptr == name.data() + name.size()) pids.push_back(pid);
  }
  std::sort(pids.begin(), pids.end());
  std::map<std::uint64_t, std::uint32_t> owners;
  char target[64];
  for (const auto pid : pids) {
    const std::string fd_dir = (proc_root / std::to_string(pid) / "fd").string();
    DIR* dir = opendir(fd_dir.c_str());
    if (!dir) continue;  // gone, or not ours to read
    while (const dirent* e = readdir(dir)) {
      if (e->d_name[0] == '.') continue;
      const std::string link = fd_dir + "/" + e->d_name;
      const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
      if (n <= 0) continue;
      const std::string_view text(target, static_cast<std::size_t>(n));
      if (!text.starts_with("socket:[") || text.back() != ']') continue;
      std::uint64_t inode = 0;
      // Drops the 8 characters of "socket:[" and the closing "]", so "socket:[48213]" gives inode
      // 48213.
      const auto digits = text.substr(8, text.size() - 9);
      const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), inode);
      if (r.ec == std::errc()) owners.emplace(inode, pid);  // the lowest pid stays
    }
    closedir(dir);
  }
  return owners;
}

ConnectionSnapshot snapshot_connections(const std::filesystem::path& proc_root, bool resolve_processes) {
  ConnectionSnapshot snapshot;
  const std::filesystem::path net = proc_root / "net";
  std::vector<ProcNetRow> kept;
  for (const bool v6 : {false, true}) {
    for (auto& row : parse_proc_net(read_file(net / (v6 ? "tcp6" : "tcp")), v6)) {
      // State 0x0A is the kernel's TCP listening state, and such sockets have no remote peer; rows
      // with remote port 0 or a non-public peer are dropped as well.
      if (row.state == 0x0A || row.remote_port == 0 || !is_public_ip(row.remote_ip)) continue;
      kept.push_back(std::move(row));
    }
  }
  // The costly fd scan runs only when some TCP row survives; UDP rows never get a pid.
  const auto owners = kept.empty() ? std::map<std::uint64_t, std::uint32_t>() : socket_owners(proc_root);
  for (auto& row : kept) {
    std::optional<std::uint32_t> pid;
    if (const auto it = owners.find(row.inode); it != owners.end()) pid = it->second;
    snapshot.candidates.push_back({"TCP", std::move(row.remote_ip), pid, row.remote_port, row.local_port});
  }
  for (const bool v6 : {false, true}) {
    for (auto& row : parse_proc_net(read_file(net / (v6 ? "udp6" : "udp")), v6)) {
      if (row.remote_port == 0 || !is_public_ip(row.remote_ip)) continue;
      snapshot.candidates.push_back({"UDP", std::move(row.remote_ip), std::nullopt, row.remote_port, row.local_port});
    }
  }
  if (resolve_processes) {
    // Reads each pid's comm once, drops its trailing newline, and skips a process that has exited
    // or whose name is empty.
    for (const auto& c : snapshot.candidates) {
      if (!c.pid || snapshot.process_names.contains(*c.pid)) continue;
      std::string comm = read_file(proc_root / std::to_string(*c.pid) / "comm");
      if (!comm.empty() && comm.back() == '\n') comm.pop_back();
      if (!comm.empty()) snapshot.process_names.emplace(*c.pid, std::move(comm));
    }
  }
  return snapshot;
}

std::string sanitize_process_name(std::string_view raw) {
  // Any program may name itself, and the kernel cuts names at 15 bytes, also
  // inside a character: the record carries UTF-8 only.
  const std::string repaired = lossy_utf8(raw);
  std::string_view name = repaired;
  // Trims ASCII white space at both ends, and an all-blank name gives the empty string. When a
  // first non-blank character exists, a last one does too.
  const auto first = name.find_first_not_of(" \t\r\n\v\f");
  if (first == std::string_view::npos) return {};
  name = name.substr(first, name.find_last_not_of(" \t\r\n\v\f") - first + 1);
  std::string out;
  std::size_t characters = 0;
  // The 255 limit counts the characters kept, not bytes, so a name of 300 characters keeps its
  // first 255 non-control ones.
  for (std::size_t i = 0; i < name.size() && characters < 255;) {
    const auto sequence = base::read_utf8(name.substr(i));
    const char32_t code = sequence.code;
    // Control characters, C0 and C1, and DEL are left out.
    if (!(code < 0x20 || code == 0x7F || (code >= 0x80 && code <= 0x9F))) {
      out.append(name.substr(i, sequence.length));
      ++characters;
    }
    i += sequence.length;
  }
  return out;
}

}  // namespace quorvanta::machine
