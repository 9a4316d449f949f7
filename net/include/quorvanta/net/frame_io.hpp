// Reading and writing one frame on the server link's TCP stream, connecting
// with a time limit, and the socket options every server link gets.
//
// Errors keep their kind: an input/output failure carries its system error
// code (the reader task tells a closed stream from other failures by it);
// frame and decoding failures carry only their reason text.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include <chrono>
#include <cstdint>
#include <string>
#include <system_error>
#include <vector>

#include "quorvanta/base/expected.hpp"
#include "quorvanta/types/network/frame.hpp"
#include "quorvanta/types/network/wire_envelope.hpp"

namespace quorvanta::types::network {

using Duration = std::chrono::steady_clock::duration;

inline constexpr Duration kFrameBodyTimeout = std::chrono::seconds(60);
inline constexpr Duration kConnectTimeout = std::chrono::seconds(2);
inline constexpr std::size_t kFrameScratchSize = 65'536;             // one read step past the reserve
inline constexpr std::size_t kFrameInitialCapacity = 1'048'576;      // cap before the bytes arrive

struct FrameIoError {
  std::string message;
  std::error_code io;  // set for input/output failures only

  bool is_io() const { return static_cast<bool>(io); }
  // End of stream, connection reset or broken pipe: the peer went away.
  bool is_closed_stream() const;
  // The envelope was refused before anything was written (too large).
  bool is_refused_frame() const;
};

// The textual form of a peer address: "127.0.0.1:5001", "[::1]:5001".
std::string format_peer(const asio::ip::tcp::endpoint& peer);

// Reads one frame: the 4-byte length (no time limit), then the body within
// body_timeout of the prefix, into scratch, which the caller keeps from frame
// to frame so the body's buffer is reused (up to 1 MiB of it); returns
// decode_frame's result.
//
// The envelope owns its bytes: nothing of it points into scratch, which the
// next call overwrites. Each call reads its whole body before decoding it, so
// no byte of an earlier frame is ever read again. When the body is cut short
// (body_timeout, cancellation of the call, an input/output failure), the call
// returns only once the read has given up, and scratch is left empty; the
// stream is then somewhere inside a frame, and the caller must not read
// another frame from it (the link's reader ends).
asio::awaitable<Expected<WireEnvelope, FrameIoError>> read_envelope_inner(asio::ip::tcp::socket& stream,
                                                                          const FrameAuth* auth,
                                                                          std::vector<std::uint8_t>& scratch,
                                                                          Duration body_timeout = kFrameBodyTimeout);

// Encodes (authenticated once the peer has authenticated), frames and writes
// one envelope. A body over the reader's limit is refused before anything is
// written (message "frame body too large: ...", no io code).
asio::awaitable<Expected<void, FrameIoError>> write_envelope_inner(asio::ip::tcp::socket& stream,
                                                                   const WireEnvelope& envelope,
                                                                   const FrameAuth* auth);

// TCP keep-alive on, 10 s idle, 3 s between probes, 3 probes. The system's
// refusal is returned, not thrown.
Expected<void, std::error_code> configure_keepalive(asio::ip::tcp::socket& socket);

// Resolves host and connects to its addresses in turn, all within limit.
// Running out of time fails with asio::error::timed_out and the message
// "Bağlantı zaman aşımına uğradı".
asio::awaitable<Expected<asio::ip::tcp::socket, FrameIoError>> connect_with_timeout(std::string host,
                                                                                   std::uint16_t port,
                                                                                   Duration limit = kConnectTimeout);

}  // namespace quorvanta::types::network
