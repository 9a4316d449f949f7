// A loopback port that nothing serves, for tests that need a connection
// refused.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace quorvanta::test_support {

// A loopback port that no server can take while this lives: bound (without
// SO_REUSEADDR, so no other socket can bind it), never listening, so that a
// connection to it is refused at once. A port only looked up and let go again
// is neither: another test may listen there meanwhile, and a connection to a
// free loopback port can be given that same port as its own and meet itself.
// A test that needs no server points its program here, never at a default
// address, where a server of the machine may listen.
class UnservedPort {
 public:
  UnservedPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      port_ = ntohs(address.sin_port);
    }
  }
  ~UnservedPort() {
    if (fd_ >= 0) ::close(fd_);
  }
  UnservedPort(const UnservedPort&) = delete;
  UnservedPort& operator=(const UnservedPort&) = delete;

  // 0 when no port could be held.
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace quorvanta::test_support
