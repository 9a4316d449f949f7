/*
 * Runs a loopback TCP listener on its own thread that serves accepted connections one at a time.
 * For each connection it reads one length-prefixed request, records it, and sends the currently
 * configured reply or nothing. It then drains the socket until the client hangs up. The test
 * thread changes the reply and reads the recorded requests, the connection count and the close
 * flag through State, which both threads share under one mutex. The condition variable lets the
 * wait_for_ methods block until the serving thread reports a change. One byte written to the wake
 * pipe breaks every poll and ends the thread, so the destructor can join it.
 */
#include "quorvanta/test_support/handshake_listener.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

namespace quorvanta::test_support {

// Shared by the test thread and the serving thread; the thread's lambda holds its own shared_ptr
// copy.
struct HandshakeListener::State {
  int listen_fd = -1;
  // Wake pipe: end 0 is polled by every wait and end 1 is written once by the destructor. The byte
  // is never read, so after that write every later wait returns false at once.
  int wake[2] = {-1, -1};
  std::uint16_t port = 0;
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  // The default reply is a 4-byte big-endian length of 1 followed by one body byte 1, the same
  // bytes accept() sets. An empty optional means nothing is sent.
  std::optional<std::vector<std::uint8_t>> reply = std::vector<std::uint8_t>{0, 0, 0, 1, 1};
  std::vector<std::vector<std::uint8_t>> requests;
  std::size_t connections = 0;
  // Reset on every accept and set when serve finishes, so it only describes the latest connection.
  bool client_closed = false;
  std::thread thread;

  // Waits for `fd` or the wake pipe; false when woken (stopping).
  bool wait_readable(int fd) const {
    // The wake slot is checked before the socket slot, so stopping wins even when data is also
    // pending; the timeout of -1 means the wait only ends on an event.
    pollfd p[2] = {{fd, POLLIN, 0}, {wake[0], POLLIN, 0}};
    for (;;) {
      // Any poll error, EINTR included, is treated as stopping.
      if (::poll(p, 2, -1) < 0) return false;
      if (p[1].revents != 0) return false;
      if (p[0].revents != 0) return true;
    }
  }

  // Loops because recv can return fewer bytes than asked. Returns false on stop, on peer close
  // (recv returns 0) or on error, leaving out only partly filled.
  bool read_exactly(int fd, std::uint8_t* out, std::size_t size) const {
    std::size_t got = 0;
    while (got < size) {
      if (!wait_readable(fd)) return false;
      const ssize_t n = ::recv(fd, out + got, size - got, 0);
      if (n <= 0) return false;
      got += static_cast<std::size_t>(n);
    }
    return true;
  }

  // Runs on the listener thread itself, so a second client waits in the listen backlog until this
  // one hangs up.
  void serve(int fd) {
    std::vector<std::uint8_t> request(4);
    // The request is recorded whatever happens here: if the prefix cannot be read, the 4 bytes
    // hold whatever was read over their zero start.
    if (read_exactly(fd, request.data(), 4)) {
      // Big-endian length: bytes 00 00 01 00 give 256.
      const std::uint32_t length = (std::uint32_t{request[0]} << 24) | (std::uint32_t{request[1]} << 16) |
                                   (std::uint32_t{request[2]} << 8) | request[3];
      // A length over 4096 is not read, and only the 4 prefix bytes are recorded. A body that
      // cannot be read in full is trimmed back to the prefix too.
      if (length <= 4096) {
        request.resize(4 + length);
        if (!read_exactly(fd, request.data() + 4, length)) request.resize(4);
      }
    }
    std::optional<std::vector<std::uint8_t>> answer;
    {
      std::lock_guard lock(mutex);
      requests.push_back(request);
      // The reply is copied under the lock, so a reply_raw or stay_silent made after this point
      // only affects later connections.
      answer = reply;
    }
    changed.notify_all();
    // MSG_NOSIGNAL keeps a send to a closed peer from raising SIGPIPE; the send result is ignored.
    if (answer) (void)::send(fd, answer->data(), answer->size(), MSG_NOSIGNAL);
    // Until the client hangs up (or the listener stops).
    std::uint8_t sink[256];
    // Drained bytes are thrown away. The loop ends on EOF, on error or on wake.
    while (wait_readable(fd) && ::recv(fd, sink, sizeof sink, 0) > 0) {
    }
    {
      std::lock_guard lock(mutex);
      client_closed = true;
    }
    changed.notify_all();
    ::close(fd);
  }

  void run() {
    while (wait_readable(listen_fd)) {
      // A failed accept is skipped and the loop polls again.
      const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      {
        std::lock_guard lock(mutex);
        ++connections;
        client_closed = false;
      }
      changed.notify_all();
      serve(fd);
    }
  }
};

HandshakeListener::HandshakeListener() : state_(std::make_shared<State>()) {
  State& s = *state_;
  if (::pipe2(s.wake, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  s.listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (s.listen_fd < 0 || ::bind(s.listen_fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      ::listen(s.listen_fd, 8) != 0 || ::getsockname(s.listen_fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    throw std::runtime_error("handshake listener cannot listen");
  }
  s.port = ntohs(address.sin_port);
  // The thread starts last, once the port is known.
  s.thread = std::thread([state = state_] { state->run(); });
}

// The wake byte makes the serving thread leave both serve and run. The join comes before the
// closes, so no descriptor is closed while that thread still polls it.
HandshakeListener::~HandshakeListener() {
  const char byte = 1;
  (void)!::write(state_->wake[1], &byte, 1);
  state_->thread.join();
  ::close(state_->listen_fd);
  ::close(state_->wake[0]);
  ::close(state_->wake[1]);
}

std::uint16_t HandshakeListener::port() const {
  return state_->port;
}

// Restores the default reply shown in State.
void HandshakeListener::accept() {
  reply_raw({0, 0, 0, 1, 1});
}

void HandshakeListener::reject(const std::string& reason) {
  // The length counts the leading 0 byte plus the reason. For "no" the reply is 00 00 00 03 00 'n'
  // 'o'.
  const auto length = static_cast<std::uint32_t>(reason.size() + 1);
  std::vector<std::uint8_t> bytes{static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
                                  static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length), 0};
  bytes.insert(bytes.end(), reason.begin(), reason.end());
  reply_raw(std::move(bytes));
}

void HandshakeListener::reply_raw(std::vector<std::uint8_t> bytes) {
  std::lock_guard lock(state_->mutex);
  state_->reply = std::move(bytes);
}

// Later connections get no reply and are only drained until the client hangs up.
void HandshakeListener::stay_silent() {
  std::lock_guard lock(state_->mutex);
  state_->reply.reset();
}

std::vector<std::vector<std::uint8_t>> HandshakeListener::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

std::size_t HandshakeListener::connections() const {
  std::lock_guard lock(state_->mutex);
  return state_->connections;
}

// Returns false on timeout. The predicate is checked first, so a count already reached returns at
// once.
bool HandshakeListener::wait_for_connections(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, limit, [&] { return state_->connections >= count; });
}

// The flag is cleared on each accept, so this waits on the most recent connection; it is true at
// once if that one has already closed.
bool HandshakeListener::wait_for_client_close(std::chrono::milliseconds limit) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, limit, [&] { return state_->client_closed; });
}

}  // namespace quorvanta::test_support
