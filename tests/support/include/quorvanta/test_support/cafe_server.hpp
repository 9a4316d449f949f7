// The test cafe server: a real TCP server on 127.0.0.1 (ephemeral port) that
// speaks the server's side of the link, bare and authenticated frames, for
// the tests of every subsystem that talks to the cafe server.
//
//   test_support::CafeServer server({.auth = AuthMode::FromFirstReply});
//   server.on_envelope([](ServerLink& link, const WireEnvelope& request) {
//     link.reply(request, payload_bytes, {.delay = 50ms});
//   });
//   ... connect the client to server.endpoint() ...
//   auto link = server.wait_for_link();
//   link->wait_for_received(1);
//
// It runs its own io_context on its own thread. Payloads are opaque bytes
// here; the hook decides the answer to each received envelope, and every
// frame received is recorded with its raw body and decoded envelope.
// Outgoing frames leave in the order they were queued; an authenticated frame
// takes its sequence number when it is written, so the order on the wire is
// the order of the numbers.
#pragma once

#include <asio/ip/tcp.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quorvanta/test_support/waits.hpp"
#include "quorvanta/types/network/frame.hpp"
#include "quorvanta/types/network/wire_envelope.hpp"

namespace quorvanta::test_support {

using types::Bytes;
using types::network::WireEnvelope;
using types::network::WireKind;
using namespace std::chrono_literals;

// When the server starts sending authenticated frames.
enum class AuthMode {
  Never,           // bare frames for the whole link
  FromFirstReply,  // every frame it sends is authenticated
  AfterFrames,     // bare until it has received auth_after_frames frames
};

// A deliberate fault in one outgoing frame.
enum class FrameFault {
  None,
  WrongDirection,    // direction byte 1 (the client's own)
  WrongVersion,      // version byte 2
  SequenceGap,       // skips one sequence number
  RepeatedSequence,  // repeats the last sequence number sent
  WrongNonce,        // another nonce, validly signed
  BadTag,            // last tag byte flipped
  BareAfterAuth,     // a bare frame while authenticating
  ZeroLength,        // length prefix 0, no body
  OversizeLength,    // length prefix 67,108,865, no body
  TooShort,          // "VQF2" and 57 more bytes (61 in all)
};

struct SendOptions {
  std::chrono::milliseconds delay{0};  // queued only after this long
  int repeat = 1;                      // 2 sends it twice
  FrameFault fault = FrameFault::None;
};

struct ReceivedFrame {
  Bytes body;                            // the frame body exactly as received
  bool authenticated = false;            // began with "VQF2"
  std::optional<WireEnvelope> envelope;  // when it decoded
  std::string error;                     // the decoder's reason otherwise
};

class ServerLink;

// Called on the server's thread for every envelope that decoded.
using EnvelopeHook = std::function<void(ServerLink& link, const WireEnvelope& envelope)>;

struct CafeServerOptions {
  Bytes key = {'c', 'a', 'f', 'e', '-', 'k', 'e', 'y'};
  AuthMode auth = AuthMode::Never;
  std::size_t auth_after_frames = 0;
  std::uint16_t port = 0;  // on 127.0.0.1; 0 takes a free one
};

// One accepted connection. Its methods may be called from any thread; what
// they send is queued behind everything queued before.
class ServerLink {
 public:
  // A Response to request with the given payload.
  void reply(const WireEnvelope& request, Bytes payload, SendOptions options = {});
  // Any envelope: a server request (kind Request), an event, a response.
  void send(WireEnvelope envelope, SendOptions options = {});
  // A frame with the given length prefix and only the first `sent` body
  // bytes of an envelope's bare body, then nothing more.
  void stall_mid_frame(const WireEnvelope& envelope, std::size_t sent);
  // Raw bytes on the stream.
  void send_raw(Bytes bytes);
  // Ends the stream in order (after what is queued), or resets it (SO_LINGER 0).
  void close();
  void reset();

  std::vector<ReceivedFrame> received() const;
  // Waits (real time) until n frames have arrived; false when the limit passed.
  bool wait_for_received(std::size_t n, std::chrono::milliseconds limit = kLeastWait) const;
  // Waits until the client ended its side of the stream.
  bool wait_for_end_of_stream(std::chrono::milliseconds limit = kLeastWait) const;
  bool authenticating() const;
  std::array<std::uint8_t, 16> nonce() const;

  struct State;
  explicit ServerLink(std::shared_ptr<State> state) : state_(std::move(state)) {}

 private:
  std::shared_ptr<State> state_;
};

class CafeServer {
 public:
  // Throws asio::system_error when the port cannot be bound.
  explicit CafeServer(CafeServerOptions options = {});
  ~CafeServer();
  CafeServer(const CafeServer&) = delete;
  CafeServer& operator=(const CafeServer&) = delete;

  asio::ip::tcp::endpoint endpoint() const;
  std::uint16_t port() const { return endpoint().port(); }

  // Replaces the hook. Without one, every Request is answered with a
  // Response echoing its payload.
  void on_envelope(EnvelopeHook hook);

  // The index-th accepted link (0 first), waiting for it up to limit.
  std::shared_ptr<ServerLink> wait_for_link(std::size_t index = 0, std::chrono::milliseconds limit = kLeastWait);
  std::size_t link_count() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// The bytes of a text, for payloads and keys.
Bytes bytes_of(std::string_view text);

}  // namespace quorvanta::test_support
