// What the access-log tracker reads of the machine: the remote endpoints of
// its TCP and connected UDP sockets that lie on the public internet, with the
// processes that own them. The address filter and the parsers are the
// tracker's own rules; on Linux the /proc/net tables feed the same records
// that the BSD `netstat` parser gives.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvanta::machine {

struct SocketCandidate {
  std::string protocol;   // "TCP" or "UDP"
  std::string remote_ip;  // standard text form (IPv6 compressed)
  std::optional<std::uint32_t> pid;
  std::uint16_t remote_port = 0;
  std::uint16_t local_port = 0;
  friend bool operator==(const SocketCandidate&, const SocketCandidate&) = default;
};

struct ConnectionSnapshot {
  std::vector<SocketCandidate> candidates;
  std::map<std::uint32_t, std::string> process_names;  // by pid; only when asked for
};

// The address in its standard text form; none when it is neither IPv4 nor
// IPv6. An IPv6 address that carries an IPv4 one (::ffff:a.b.c.d, ::a.b.c.d)
// is written as the IPv4 address.
std::optional<std::string> canonical_ip(std::string_view text);
// Public unless unspecified, loopback, private (10/8, 172.16/12, 192.168/16),
// link-local (169.254/16, fe80::/10) or unique-local (fc00::/7); an IPv6
// address that carries an IPv4 one is judged as that address. Text that is
// not an address is not public.
bool is_public_ip(std::string_view text);

// "address.port" as BSD netstat prints it; a "*" or empty address fails, a
// zone ("%en0") is dropped.
std::optional<std::pair<std::string, std::uint16_t>> split_bsd_endpoint(std::string_view endpoint);
// The public UDP endpoints of `netstat -n -p udp` output.
std::vector<SocketCandidate> parse_netstat_udp(std::string_view output);

// One row of /proc/net/{tcp,tcp6,udp,udp6}.
struct ProcNetRow {
  std::string remote_ip;  // standard text form (an IPv4 peer of an IPv6 socket as IPv4)
  std::uint16_t local_port = 0;
  std::uint16_t remote_port = 0;
  std::uint8_t state = 0;  // 0x0A is a listening TCP socket
  std::uint64_t inode = 0;
};
std::vector<ProcNetRow> parse_proc_net(std::string_view table, bool v6);

// The first process (lowest pid) holding each socket inode, from
// <proc_root>/<pid>/fd links "socket:[inode]".
std::map<std::uint64_t, std::uint32_t> socket_owners(const std::filesystem::path& proc_root);

// A snapshot from a /proc tree: TCP sockets that are not listening, have a
// remote port and a public remote address (with their owner), then connected
// UDP sockets likewise (without an owner). Process names (<pid>/comm) of the
// owners when asked for. An unreadable table counts as empty.
ConnectionSnapshot snapshot_connections(const std::filesystem::path& proc_root, bool resolve_processes);

// Bytes that are not UTF-8 replaced (U+FFFD), trimmed, without control
// characters (below U+0020, U+007F..U+009F), at most 255 characters.
std::string sanitize_process_name(std::string_view name);

}  // namespace quorvanta::machine
