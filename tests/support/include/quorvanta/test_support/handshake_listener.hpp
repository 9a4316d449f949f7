// The cafe server's remote-management service for tests: a TCP listener on
// 127.0.0.1 that takes one handshake per connection on a thread of its own,
// records the request bytes and answers as scripted: accept, reject with a
// reason, raw reply bytes, or silence until the client hangs up.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quorvanta::test_support {

class HandshakeListener {
 public:
  HandshakeListener();
  ~HandshakeListener();
  HandshakeListener(const HandshakeListener&) = delete;
  HandshakeListener& operator=(const HandshakeListener&) = delete;

  std::uint16_t port() const;

  // What the next connections get back (the default: accept).
  void accept();                                    // length 1, status 1
  void reject(const std::string& reason);           // status 0 and the reason
  void reply_raw(std::vector<std::uint8_t> bytes);  // exactly these bytes
  void stay_silent();                               // nothing; held open until the client closes

  // The requests as received, length prefix included, one per connection.
  std::vector<std::vector<std::uint8_t>> requests() const;
  std::size_t connections() const;
  bool wait_for_connections(std::size_t count, std::chrono::milliseconds limit) const;
  // True once the client closed the connection of the last handshake.
  bool wait_for_client_close(std::chrono::milliseconds limit) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace quorvanta::test_support
