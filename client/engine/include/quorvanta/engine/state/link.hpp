// The current link to the cafe server. The connection loop stores and drops
// it; request senders copy the pointer and keep using a connection the loop
// has dropped until their own request ends.
#pragma once

#include <cstdint>
#include <memory>

namespace quorvanta::types::network {
class TcpConnection;
}

namespace quorvanta::engine {

struct LinkState {
  std::shared_ptr<types::network::TcpConnection> connection;
  bool connected = false;
  // The server's file port, from its heartbeat answers.
  std::uint16_t file_port = 0;
  // The record version of the access-log batches (1, 2 or 3); 1 on every new link.
  std::uint8_t access_log_level = 1;
};

}  // namespace quorvanta::engine
