// The one link between the client and the cafe server: a connected TCP stream
// with a reader task and a writer task of its own, an outgoing queue of 256
// envelopes, and a table of requests waiting for their responses.
//
//   auto link = TcpConnection::new_client_authenticated(std::move(socket), peer, events_tx, closes_tx, key);
//   auto reply = co_await link->send(request);   // the Response with the same id, or a reason text
//   co_await link->write(answer);                // queued, no reply awaited
//   link->close();
//
// Every received envelope that is not a Response reaches the owner as an
// IncomingEvent; when the reader ends, the owner gets one CloseNotice.
// Failures are the reason texts "client_writer_closed", "client_disconnected"
// and "client_response_timeout" (and "frame body too large: ..." for an
// envelope no reader would accept).
//
// Dropping the last handle ends the writer; the reader ends when the server
// closes the stream. Before stopping the runtime, close() the connection and
// wait for its close notice, so that no task is left suspended.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include <memory>
#include <optional>
#include <string>

#include "quorvanta/async/channel.hpp"
#include "quorvanta/base/expected.hpp"
#include "quorvanta/types/network/frame.hpp"
#include "quorvanta/net/frame_io.hpp"
#include "quorvanta/types/network/wire_envelope.hpp"

namespace quorvanta::types::network {

inline constexpr std::size_t kOutgoingQueueCapacity = 256;
inline constexpr Duration kResponseTimeout = std::chrono::seconds(10);
inline constexpr const char* kTcpConnectionTarget = "quorvanta_types::network::tcp_connection";

// A received Request or Event, with the connection's peer.
struct IncomingEvent {
  WireEnvelope envelope;
  asio::ip::tcp::endpoint addr;
};

// Sent once when the reader ends. The reason is always absent.
struct CloseNotice {
  asio::ip::tcp::endpoint peer;
  std::optional<std::string> reason;
};

// The link's time limits; tests shorten them.
struct ConnectionTimings {
  Duration response_timeout = kResponseTimeout;  // a send's wait, counted from queueing
  Duration body_timeout = kFrameBodyTimeout;     // a frame body, counted from its length prefix
};

class TcpConnection {
 public:
  // The client's constructor: authentication state with the key, adopting the
  // server's nonce, any number of bare frames before negotiation, direction
  // 1 out and 2 in.
  static std::shared_ptr<TcpConnection> new_client_authenticated(asio::ip::tcp::socket stream,
                                                                 asio::ip::tcp::endpoint peer,
                                                                 async::Sender<IncomingEvent> events,
                                                                 async::Sender<CloseNotice> closes, Bytes key,
                                                                 ConnectionTimings timings = {});

  // Without auth the link speaks bare frames only.
  static std::shared_ptr<TcpConnection> new_inner(asio::ip::tcp::socket stream, asio::ip::tcp::endpoint peer,
                                                  async::Sender<IncomingEvent> events,
                                                  async::Sender<CloseNotice> closes, std::optional<FrameAuth> auth,
                                                  ConnectionTimings timings = {});

  ~TcpConnection();
  TcpConnection(const TcpConnection&) = delete;
  TcpConnection& operator=(const TcpConnection&) = delete;

  // Queues a Request and waits for the Response with its id, at most the
  // response timeout counted from queueing.
  asio::awaitable<Expected<WireEnvelope, std::string>> send(WireEnvelope envelope);

  // Queues an envelope (waiting for room) and returns.
  asio::awaitable<Expected<void, std::string>> write(WireEnvelope envelope);

  // Ends both tasks: the reader prints its line, fails the waiting requests
  // and sends the close notice; the writer shuts the write direction down.
  // Never lost: a task busy at this moment ends at its next pass.
  void close();

  const asio::ip::tcp::endpoint& peer() const { return peer_; }
  const std::optional<FrameAuth>& frame_auth() const { return auth_; }

  struct Shared;  // the state the tasks share with the connection

 private:
  TcpConnection(asio::ip::tcp::endpoint peer, std::optional<FrameAuth> auth, ConnectionTimings timings,
                async::Sender<IncomingEvent> events, async::Sender<WireEnvelope> outgoing,
                std::shared_ptr<Shared> shared);

  Expected<void, std::string> check_size(const WireEnvelope& envelope) const;

  asio::ip::tcp::endpoint peer_;
  std::optional<FrameAuth> auth_;
  ConnectionTimings timings_;
  async::Sender<IncomingEvent> events_;  // kept for the life of the connection
  async::Sender<WireEnvelope> outgoing_;
  std::shared_ptr<Shared> shared_;
};

}  // namespace quorvanta::types::network
