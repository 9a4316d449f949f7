// Builds the frames the test server sends, faults included. Authenticated
// bodies are assembled here byte by byte (with the project's HMAC), not by
// the client's encoder, so a test pairs two independent writers.
#pragma once

#include <array>
#include <cstdint>

#include "quorvanta/test_support/cafe_server.hpp"

namespace quorvanta::test_support::detail {

struct ServerFrameState {
  Bytes key;
  std::array<std::uint8_t, 16> nonce{};
  std::uint64_t send_seq = 0;  // the last sequence number written
};

// The whole frame (length prefix included) for an envelope.
Bytes build_frame(ServerFrameState& state, const WireEnvelope& envelope, bool authenticated, FrameFault fault);

}  // namespace quorvanta::test_support::detail
