// Opening a UDP port that other sockets on this machine share: multicast DNS
// (5353) and the cafe beacon are heard by every listener bound to the port,
// so each listener asks for SO_REUSEADDR and SO_REUSEPORT before binding.
#pragma once

#include <asio/ip/udp.hpp>

#include <cstdint>
#include <system_error>

namespace quorvanta::net {

// Opens `socket` for IPv4, shares the port and binds it to 0.0.0.0:`port`.
// On failure the socket is closed again and the first error is returned.
std::error_code open_shared_udp_v4(asio::ip::udp::socket& socket, std::uint16_t port);

}  // namespace quorvanta::net
