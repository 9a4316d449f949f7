/*
 * Opens an IPv4 UDP socket that other sockets may share one port with, setting address and port
 * reuse before binding to every local address; the first failing step stops the rest and its error
 * is returned.
 */
#include "quorvanta/net/udp_socket.hpp"

#include <sys/socket.h>

#include <cerrno>

namespace quorvanta::net {

std::error_code open_shared_udp_v4(asio::ip::udp::socket& socket, std::uint16_t port) {
  using asio::ip::udp;
  std::error_code ec;
  socket.open(udp::v4(), ec);
  if (!ec) socket.set_option(udp::socket::reuse_address(true), ec);
  if (!ec) {
    int on = 1;
    if (::setsockopt(socket.native_handle(), SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) != 0) {
      ec = std::error_code(errno, std::system_category());
    }
  }
  if (!ec) socket.bind(udp::endpoint(asio::ip::address_v4::any(), port), ec);
  // Closing on any failure means the caller never gets back an open socket that is only half set
  // up.
  if (ec) {
    std::error_code ignored;
    socket.close(ignored);
  }
  return ec;
}

}  // namespace quorvanta::net
