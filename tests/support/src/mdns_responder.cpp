/*
 * Answers mDNS questions for one service instance and its host on the standard multicast group and
 * port. It works from a thread that may first enter a named network namespace. start runs open on
 * that thread and blocks on a promise until the socket is set up, so setup errors come back to the
 * caller as a string. The thread then runs the asio io_context, where receive re-arms itself after
 * each datagram. on_datagram parses the question section, logs every question under the mutex for
 * questions(), builds PTR, SRV, TXT, A and AAAA records from the options and multicasts one
 * response. The destructor posts the socket close onto the io thread and drops the work guard, so
 * run returns and the thread can be joined.
 */
#include "quorvanta/test_support/mdns_responder.hpp"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <array>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/multicast.hpp>
#include <asio/ip/udp.hpp>
#include <asio/post.hpp>
#include <cctype>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "quorvanta/net/udp_socket.hpp"

namespace quorvanta::test_support {
namespace {

constexpr std::uint16_t kPort = 5353;
// DNS record type codes.
constexpr std::uint16_t kA = 1, kPtr = 12, kTxt = 16, kAaaa = 28, kSrv = 33;

using Bytes = std::vector<std::uint8_t>;

// Makes names comparable: ASCII is lower-cased and a final dot is added, so "Host.local" and
// "host.local." compare equal. An empty string stays empty.
std::string lower(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (!text.empty() && text.back() != '.') text.push_back('.');
  return text;
}

// A name at pos (following pointers backwards only), lower-cased, with a trailing dot.
std::optional<std::string> read_name(const std::uint8_t* data, std::size_t size, std::size_t& pos) {
  // Follows compression pointers. pos moves past the name as written at pos, which means past the
  // first pointer when there is one. Only backward targets are accepted and at most 32 jumps are
  // taken, so a pointer loop cannot hang the parse.
  std::string name;
  std::size_t at = pos;
  std::optional<std::size_t> resume;
  // Only pointers count against the limit; plain labels always move at forward and end at the
  // datagram's end.
  for (int jumps = 0; jumps < 32;) {
    if (at >= size) return std::nullopt;
    const std::uint8_t length = data[at];
    // Top two bits set mark a 14-bit pointer. Bytes C0 0C give target 12.
    if ((length & 0xC0) == 0xC0) {
      if (at + 1 >= size) return std::nullopt;
      const std::size_t target = static_cast<std::size_t>(((length & 0x3F) << 8) | data[at + 1]);
      if (target >= at) return std::nullopt;
      // Only the first pointer sets the resume point, because the name ends in the datagram right
      // after that pointer.
      if (!resume) resume = at + 2;
      at = target;
      ++jumps;
      continue;
    }
    if (length == 0) {
      pos = resume ? *resume : at + 1;
      // A name with no labels reads back as ".".
      return lower(name.empty() ? "." : name);
    }
    // A label must fit inside the datagram.
    if (at + 1 + length > size) return std::nullopt;
    name.append(reinterpret_cast<const char*>(data + at + 1), length);
    name.push_back('.');
    at += std::size_t{length} + 1;
  }
  return std::nullopt;
}

// Big-endian: 0x1234 is written as 12 34.
void put16(Bytes& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

// Writes a dotted name as length-prefixed labels ending in a zero byte, skipping empty labels, so
// "a.b." becomes 01 'a' 01 'b' 00; no compression is used.
void put_name(Bytes& out, const std::string& name) {
  std::size_t start = 0;
  while (start < name.size()) {
    const std::size_t dot = name.find('.', start);
    const std::size_t end = dot == std::string::npos ? name.size() : dot;
    if (end > start) {
      out.push_back(static_cast<std::uint8_t>(end - start));
      out.insert(out.end(), name.begin() + static_cast<std::ptrdiff_t>(start),
                 name.begin() + static_cast<std::ptrdiff_t>(end));
    }
    start = end + 1;
  }
  out.push_back(0);
}

struct Record {
  std::string name;
  std::uint16_t type;
  bool unique;  // sets the cache-flush bit
  std::uint32_t ttl;
  Bytes data;
};

// The class field is 1 with the top bit added for unique records. The 32-bit TTL is written as two
// big-endian halves, and the data length comes from the data size.
void put_record(Bytes& out, const Record& r) {
  put_name(out, r.name);
  put16(out, r.type);
  put16(out, static_cast<std::uint16_t>(r.unique ? 0x8001 : 0x0001));
  put16(out, static_cast<std::uint16_t>(r.ttl >> 16));
  put16(out, static_cast<std::uint16_t>(r.ttl));
  put16(out, static_cast<std::uint16_t>(r.data.size()));
  out.insert(out.end(), r.data.begin(), r.data.end());
}

}  // namespace

struct MdnsResponder::Impl {
  // The work guard keeps io.run from returning while no async operation is pending. full_instance
  // is the instance name joined to the service type.
  explicit Impl(MdnsResponderOptions opts) : options(std::move(opts)), socket(io), work(io.get_executor()) {
    full_instance = options.instance + "." + options.service_type;
  }

  // Runs on the responder thread. setns only moves the calling thread, so the namespace entered
  // here belongs to that thread alone. Returns an empty string on success and a message otherwise.
  std::string open() {
    if (!options.netns.empty()) {
      const std::string path = "/var/run/netns/" + options.netns;
      const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) {
        if (fd >= 0) ::close(fd);
        return "cannot enter namespace " + options.netns;
      }
      ::close(fd);
    }
    std::error_code ec;
    const auto local = asio::ip::make_address_v4(options.interface_address, ec);
    if (ec) return "bad interface address " + options.interface_address;
    // Binds the mDNS port through the project's shared-socket helper, which lets the responder and
    // a client on the same host both bind the port.
    ec = net::open_shared_udp_v4(socket, kPort);
    // Joins the group on the configured interface and sends from that same interface. mDNS packets
    // carry a hop limit of 255.
    if (!ec) socket.set_option(asio::ip::multicast::join_group(asio::ip::make_address_v4("224.0.0.251"), local), ec);
    if (!ec) socket.set_option(asio::ip::multicast::outbound_interface(local), ec);
    if (!ec) socket.set_option(asio::ip::multicast::hops(255), ec);
    if (ec) return "responder socket: " + ec.message();
    // The first receive is armed before io.run starts on this thread.
    receive();
    return {};
  }

  void receive() {
    // operation_aborted or a closed socket ends the chain, which lets io.run return once the work
    // guard is gone. Other errors skip the datagram and re-arm the receive.
    socket.async_receive_from(asio::buffer(buffer), sender, [this](std::error_code ec, std::size_t n) {
      if (ec == asio::error::operation_aborted || !socket.is_open()) return;
      if (!ec) on_datagram(n);
      receive();
    });
  }

  // Each configured address text is parsed with the throwing overload of make_address, so an
  // invalid string raises an exception. TTL is 120 seconds.
  std::vector<Record> address_records() const {
    std::vector<Record> out;
    for (const auto& text : options.ipv4) {
      const auto bytes = asio::ip::make_address_v4(text).to_bytes();
      out.push_back({options.host_name, kA, true, 120, Bytes(bytes.begin(), bytes.end())});
    }
    for (const auto& text : options.ipv6) {
      const auto bytes = asio::ip::make_address_v6(text).to_bytes();
      out.push_back({options.host_name, kAaaa, true, 120, Bytes(bytes.begin(), bytes.end())});
    }
    return out;
  }
  // SRV data: priority 0, weight 0, then the port and the host name as target.
  Record srv_record() const {
    Bytes data = {0, 0, 0, 0};
    put16(data, options.port);
    put_name(data, options.host_name);
    return {full_instance, kSrv, true, 120, data};
  }
  // Each TXT string gets a one-byte length prefix. An empty set still gets a single zero byte, so
  // the record data is never empty.
  Record txt_record() const {
    Bytes data;
    for (const auto& s : options.txt) {
      data.push_back(static_cast<std::uint8_t>(s.size()));
      data.insert(data.end(), s.begin(), s.end());
    }
    if (data.empty()) data.push_back(0);
    return {full_instance, kTxt, true, 4500, data};
  }

  void on_datagram(std::size_t n) {
    const std::uint8_t* data = buffer.data();
    // Byte 2's top bit is the DNS response flag; responses and datagrams shorter than the 12-byte
    // header are ignored.
    if (n < 12 || (data[2] & 0x80) != 0) return;  // answers are not for us
    // Only the question count at bytes 4 and 5 is read; other sections are not parsed.
    const std::size_t count = static_cast<std::size_t>((data[4] << 8) | data[5]);
    std::size_t pos = 12;
    std::vector<Record> answers;
    std::vector<Record> additionals;
    for (std::size_t i = 0; i < count; ++i) {
      auto name = read_name(data, n, pos);
      // A malformed question drops the whole reply. Questions before it in the same datagram stay
      // logged.
      if (!name || pos + 4 > n) return;
      const auto type = static_cast<std::uint16_t>((data[pos] << 8) | data[pos + 1]);
      // Skips type and class; the class field is not checked.
      pos += 4;
      {
        std::lock_guard lock(mutex);
        heard.emplace_back(*name, type);
      }
      // A PTR question for the service type is answered with a PTR to the full instance. Unless
      // split_answers is set, the SRV, TXT and address records go along as additionals, so one
      // query resolves everything. With split_answers the client has to ask for each of those
      // separately.
      if (*name == lower(options.service_type) && type == kPtr) {
        Bytes target;
        put_name(target, full_instance);
        // Shared record, so the cache-flush bit stays clear.
        answers.push_back({options.service_type, kPtr, false, 4500, target});
        if (!options.split_answers) {
          additionals.push_back(srv_record());
          additionals.push_back(txt_record());
          for (auto& r : address_records()) additionals.push_back(std::move(r));
        }
      } else if (*name == lower(full_instance) && type == kSrv) {
        answers.push_back(srv_record());
      } else if (*name == lower(full_instance) && type == kTxt) {
        answers.push_back(txt_record());
      } else if (*name == lower(options.host_name) && (type == kA || type == kAaaa)) {
        // Only the address records of the asked type are added.
        for (auto& r : address_records()) {
          if (r.type == type) answers.push_back(std::move(r));
        }
      }
    }
    // No matching question means no reply.
    if (answers.empty()) return;
    // Header: ID 0, flags 0x84 (response, authoritative), question count 0. Then come the answer
    // count, an authority count of 0 and the additional count.
    Bytes out = {0, 0, 0x84, 0, 0, 0};
    put16(out, static_cast<std::uint16_t>(answers.size()));
    put16(out, 0);
    put16(out, static_cast<std::uint16_t>(additionals.size()));
    for (const auto& r : answers) put_record(out, r);
    for (const auto& r : additionals) put_record(out, r);
    std::error_code ignored;
    // The reply is multicast to the group rather than sent to the sender; send errors are ignored.
    socket.send_to(asio::buffer(out), asio::ip::udp::endpoint(asio::ip::make_address_v4("224.0.0.251"), kPort), 0,
                   ignored);
  }

  MdnsResponderOptions options;
  std::string full_instance;
  asio::io_context io;
  asio::ip::udp::socket socket;
  // Optional so the destructor can drop it on the io thread.
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  std::thread thread;
  std::array<std::uint8_t, 9000> buffer{};
  asio::ip::udp::endpoint sender;
  mutable std::mutex mutex;
  std::vector<std::pair<std::string, std::uint16_t>> heard;
};

MdnsResponder::MdnsResponder(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// On failure the thread is joined before impl is destroyed. On success the responder owns impl,
// and its destructor joins the thread first. Either way the raw pointer never outlives the object.
Expected<std::unique_ptr<MdnsResponder>, std::string> MdnsResponder::start(MdnsResponderOptions options) {
  auto impl = std::make_unique<Impl>(std::move(options));
  std::promise<std::string> opened;
  auto result = opened.get_future();
  Impl* raw = impl.get();
  // The thread enters the namespace itself, so the caller's thread stays where it is.
  raw->thread = std::thread([raw, done = std::move(opened)]() mutable {
    const std::string error = raw->open();
    done.set_value(error);
    // io.run only starts after a successful open. On failure the thread ends right after
    // set_value, so the join returns.
    if (error.empty()) raw->io.run();
  });
  // Blocks until open has finished on the responder thread.
  const std::string error = result.get();
  if (!error.empty()) {
    raw->thread.join();
    return unexpected(error);
  }
  return std::unique_ptr<MdnsResponder>(new MdnsResponder(std::move(impl)));
}

// Closing on the io thread avoids racing the pending receive. The close aborts that receive, and
// with the guard gone io.run returns.
MdnsResponder::~MdnsResponder() {
  asio::post(impl_->io, [impl = impl_.get()] {
    std::error_code ignored;
    impl->socket.close(ignored);
    impl->work.reset();
  });
  impl_->thread.join();
}

// A copy of every (name, type) question heard, in arrival order, with names lower-cased and
// dot-terminated.
std::vector<std::pair<std::string, std::uint16_t>> MdnsResponder::questions() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->heard;
}

}  // namespace quorvanta::test_support
