/*
 * Serves file downloads over loopback TCP for tests. The constructor binds a kernel-chosen port
 * and starts an accept thread that spawns one worker per connection. A worker reads a 4-byte
 * little-endian length and an encoded FileDownloadRequest, records it, asks the current hook for a
 * FilePortReply, then writes a length-prefixed encoded header and the body in chunks. Reply fields
 * inject delays, stalls, truncated or mislabelled headers to exercise a client's error handling.
 * The mutex guards the hook, recorded requests, open sockets, the worker list and the stopping
 * flag.
 */
#include "quorvanta/test_support/file_port_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "quorvanta/types/codec.hpp"

namespace quorvanta::test_support {

namespace {

// Partial sends are continued and EINTR is retried; MSG_NOSIGNAL makes a closed peer a false
// return rather than a SIGPIPE.
bool send_all(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// A return of 0 means the peer closed before `size` bytes arrived, which is reported as false.
bool recv_all(int fd, std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::recv(fd, data, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Least significant byte first: 0x01020304 becomes 04 03 02 01.
Bytes le32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 24)};
}

}  // namespace

FilePortReply FilePortReply::file(Bytes bytes, std::string mime, std::string checksum) {
  FilePortReply reply;
  reply.header = FileDownloadHeader{true, "", bytes.size(), std::move(mime), std::move(checksum)};
  // The body is shared and const, so copies of the reply share one buffer.
  reply.body = std::make_shared<const Bytes>(std::move(bytes));
  return reply;
}

// A refusal has no body, so serve sends only its header.
FilePortReply FilePortReply::refuse(std::string error) {
  FilePortReply reply;
  reply.header = FileDownloadHeader{false, std::move(error), 0, "", ""};
  return reply;
}

// The zero-initialised port lets the kernel pick a free one, read back with getsockname into
// port_; the listener is bound to loopback only.
FilePortServer::FilePortServer(bool ipv6) {
  listener_ = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) throw std::runtime_error("file port server: socket failed");
  const int one = 1;
  ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  int bound = -1;
  if (ipv6) {
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    bound = ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin6_port);
  } else {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bound = ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  if (bound != 0 || ::listen(listener_, 64) != 0) {
    ::close(listener_);
    throw std::runtime_error("file port server: bind or listen failed");
  }
  // Until on_request replaces it, every request is refused.
  hook_ = [](const FileDownloadRequest&) { return FilePortReply::refuse("no hook"); };
  acceptor_ = std::thread([this] { accept_loop(); });
}

// Order matters: setting stopping_ and shutting open sockets releases workers blocked in recv,
// send or wait_for_stop; shutting the listener makes accept4 fail so accept_loop returns; only
// after that join is the worker list final and safe to swap out and join.
FilePortServer::~FilePortServer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  stopped_cv_.notify_all();
  ::shutdown(listener_, SHUT_RDWR);
  acceptor_.join();
  ::close(listener_);
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mutex_);
    workers.swap(workers_);
  }
  for (auto& worker : workers) worker.join();
}

// Workers copy the hook under the lock, so a new hook applies only to requests read afterwards.
void FilePortServer::on_request(FilePortHook hook) {
  std::lock_guard lock(mutex_);
  hook_ = std::move(hook);
}

std::vector<FileDownloadRequest> FilePortServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

// Any error other than EINTR or ECONNABORTED ends the loop, which is how shutting the listener
// stops it; a connection accepted after stopping is closed at once.
void FilePortServer::accept_loop() {
  for (;;) {
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    std::lock_guard lock(mutex_);
    if (stopping_) {
      ::close(fd);
      return;
    }
    ++connections_;
    open_fds_.push_back(fd);
    workers_.emplace_back([this, fd] { serve(fd); });
  }
}

void FilePortServer::wait_for_stop() {
  std::unique_lock lock(mutex_);
  stopped_cv_.wait(lock, [this] { return stopping_; });
}

void FilePortServer::serve(int fd) {
  // Records peak concurrency: most_at_once_ is raised only when this count exceeds it, retrying if
  // another worker changed it meanwhile.
  const std::size_t now = ++active_;
  std::size_t seen = most_at_once_.load();
  while (now > seen && !most_at_once_.compare_exchange_weak(seen, now)) {
  }
  // Every exit removes the fd from open_fds_ and closes it under the lock, so the destructor only
  // shuts down descriptors still owned by a worker.
  auto finish = [&] {
    --active_;
    std::lock_guard lock(mutex_);
    open_fds_.erase(std::remove(open_fds_.begin(), open_fds_.end(), fd), open_fds_.end());
    ::close(fd);
  };

  std::uint8_t raw_length[4];
  if (!recv_all(fd, raw_length, 4)) return finish();
  const std::uint32_t length = static_cast<std::uint32_t>(raw_length[0]) |
                               static_cast<std::uint32_t>(raw_length[1]) << 8 |
                               static_cast<std::uint32_t>(raw_length[2]) << 16 |
                               static_cast<std::uint32_t>(raw_length[3]) << 24;
  // Requests longer than 64 KiB are dropped without any reply.
  if (length > 65'536) return finish();
  Bytes encoded(length);
  if (!recv_all(fd, encoded.data(), encoded.size())) return finish();
  auto request = types::decode_from_bytes<FileDownloadRequest>(encoded);
  if (!request) return finish();

  FilePortHook hook;
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(request->value);
    hook = hook_;
  }
  const FilePortReply reply = hook(request->value);

  if (reply.before_header.count() > 0) std::this_thread::sleep_for(reply.before_header);
  if (reply.stall_before_header) {
    wait_for_stop();
    return finish();
  }
  if (reply.close_before_header) {
    // Sends only 2 of the 4 length bytes, a truncated length prefix.
    send_all(fd, le32(8).data(), 2);
    return finish();
  }
  Bytes header = types::encode_to_bytes(reply.header);
  header.insert(header.end(), reply.header_padding.begin(), reply.header_padding.end());
  const auto announced = reply.header_length.value_or(static_cast<std::uint32_t>(header.size()));
  // The header is padded with zeros or cut to the announced length, capped at 64 KiB: with 40
  // encoded bytes, announcing 100 sends 60 zeros after them, and announcing 10 sends only the
  // first 10 bytes.
  header.resize(std::min<std::size_t>(announced, 65'536), 0);
  if (!send_all(fd, le32(announced).data(), 4)) return finish();
  if (reply.stall_inside_header) {
    send_all(fd, header.data(), header.size() / 2);
    wait_for_stop();
    return finish();
  }
  if (!send_all(fd, header.data(), header.size())) return finish();

  if (reply.body) {
    const Bytes& body = *reply.body;
    // Each chunk is at most reply.chunk bytes; a pause between chunks ends early when the server
    // stops, leaving the body incomplete.
    for (std::size_t offset = 0; offset < body.size(); offset += reply.chunk) {
      const std::size_t n = std::min(reply.chunk, body.size() - offset);
      if (!send_all(fd, body.data() + offset, n)) return finish();
      if (reply.between_chunks.count() > 0) {
        std::unique_lock lock(mutex_);
        if (stopped_cv_.wait_for(lock, reply.between_chunks, [this] { return stopping_; })) break;
      }
    }
  }
  if (reply.stall_after_body) wait_for_stop();
  // Waits for the client to close its side, so that no reset cuts the body short.
  ::shutdown(fd, SHUT_WR);
  std::uint8_t drain[256];
  while (::recv(fd, drain, sizeof drain, 0) > 0) {
  }
  finish();
}

}  // namespace quorvanta::test_support
