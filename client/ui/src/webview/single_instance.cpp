/*
 * Lets only one instance run per folder. The first process to take an exclusive flock on
 * instance.lock becomes primary and listens on a Unix socket beside it; any later process sends
 * its working folder and arguments over that socket and learns it is secondary. The lock stays
 * held until the SingleInstance is destroyed. The primary must call receive repeatedly, and each
 * call takes at most one pending connection.
 */
#include "quorvanta/ui/webview/single_instance.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

namespace quorvanta::ui::webview {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kMagic{"QVI1\0", 5};
constexpr std::size_t kMaxMessage = 64 * 1024;

std::string errno_text(std::string_view what) { return std::string(what) + ": " + std::strerror(errno); }

// sun_path must hold the path and its terminating NUL; a longer path yields nullopt, and then no
// socket is used.
std::optional<sockaddr_un> socket_address(const fs::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string& text = path.native();
  if (text.size() >= sizeof address.sun_path) return std::nullopt;
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

// The layout is magic, cwd, then each argument preceded by a NUL; an argument that holds a NUL
// splits in two on decoding.
std::string encode(const InstanceMessage& message) {
  std::string out(kMagic);
  out += message.cwd;
  for (const auto& arg : message.args) {
    out += '\0';
    out += arg;
  }
  return out;
}

std::optional<InstanceMessage> decode(std::string_view bytes) {
  if (bytes.substr(0, kMagic.size()) != kMagic) return std::nullopt;
  bytes.remove_prefix(kMagic.size());
  InstanceMessage message;
  std::size_t end = bytes.find('\0');
  message.cwd = std::string(bytes.substr(0, end));
  // Each NUL starts one more argument, so cwd "/x" with args "a" and "" decodes back exactly,
  // trailing empty argument included.
  while (end != std::string_view::npos) {
    bytes.remove_prefix(end + 1);
    end = bytes.find('\0');
    message.args.emplace_back(bytes.substr(0, end));
  }
  return message;
}

void notify_primary(const fs::path& socket_path, const InstanceMessage& self) {
  auto address = socket_address(socket_path);
  if (!address) return;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  timeval timeout{1, 0};
  // The one-second send timeout stops a primary that no longer reads from holding this instance
  // for long.
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) == 0) {
    std::string bytes = encode(self);
    if (bytes.size() > kMaxMessage) bytes.resize(kMaxMessage);
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE.
      ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
  }
  close(fd);
}

}  // namespace

SingleInstance::~SingleInstance() {
  if (listen_fd_ >= 0) close(listen_fd_);
  if (lock_fd_ >= 0) close(lock_fd_);
}

Expected<SingleInstance::Acquired, std::string> SingleInstance::acquire(const fs::path& dir,
                                                                         const InstanceMessage& self) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return unexpected("single instance folder: " + ec.message());
  // The folder holds the lock and the socket: nobody else may enter it.
  if (chmod(dir.c_str(), 0700) != 0) return unexpected(errno_text("single instance folder"));

  const fs::path lock_path = dir / "instance.lock";
  const fs::path socket_path = dir / "instance.sock";
  int lock_fd = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_fd < 0) return unexpected(errno_text("single instance lock"));
  if (flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    close(lock_fd);
    // Only EWOULDBLOCK means another instance holds the lock; any other error fails acquire.
    if (error != EWOULDBLOCK) return unexpected(std::string("single instance lock: ") + std::strerror(error));
    notify_primary(socket_path, self);
    // The secondary keeps nothing, because its lock descriptor is already closed.
    return Acquired{Role::Secondary, nullptr};
  }

  // The lock is ours, so any socket file left there belongs to a dead instance.
  unlink(socket_path.c_str());
  int listen_fd = -1;
  if (auto address = socket_address(socket_path)) {
    // The socket is non-blocking, so receive returns nullopt at once when no connection is
    // pending.
    listen_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listen_fd >= 0 && (bind(listen_fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0 ||
                           listen(listen_fd, 4) != 0)) {
      close(listen_fd);
      listen_fd = -1;
    }
  }
  // A bind or listen failure still yields Primary with listen_fd -1: the lock is held, but receive
  // then always returns nullopt.
  return Acquired{Role::Primary, std::unique_ptr<SingleInstance>(new SingleInstance(lock_fd, listen_fd))};
}

std::optional<InstanceMessage> SingleInstance::receive() const {
  if (listen_fd_ < 0) return std::nullopt;
  int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return std::nullopt;
  // The sender writes its message and closes; a silent peer costs at most this long.
  timeval timeout{0, 200000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  std::string bytes;
  char buffer[4096];
  // Reads until the peer closes, an error or timeout occurs, or 64 KiB arrive; a partial message
  // is still decoded.
  while (bytes.size() < kMaxMessage) {
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  close(fd);
  return decode(bytes);
}

}  // namespace quorvanta::ui::webview
