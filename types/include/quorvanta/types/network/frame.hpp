// Frames on the server link: a 4-byte big-endian length, then a bare body (the
// envelope's binary form) or an authenticated body ("VQF2", version, direction,
// session nonce, sequence number, envelope, HMAC-SHA256 tag).
//
// This part knows nothing of sockets: the connection reads and writes the
// bytes and calls these functions on whole bodies.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "quorvanta/types/expected.hpp"
#include "quorvanta/types/network/wire_envelope.hpp"

namespace quorvanta::types::network {

inline constexpr std::uint32_t kMaxFrameBody = 67'108'864;  // 64 MiB, what a reader accepts
inline constexpr std::size_t kAuthOverhead = 62;              // 30-byte header + 32-byte tag
inline constexpr std::uint8_t kDirectionClientToServer = 1;
inline constexpr std::uint8_t kDirectionServerToClient = 2;

// The authentication state of one connection. Copies share everything except
// the four constant settings, so what the reader learns the writer sees.
class FrameAuth {
 public:
  // key: the UTF-8 bytes of the protocol password.
  static FrameAuth make(Bytes key, bool adopt_peer_nonce, bool allow_legacy_repeat, std::uint8_t out_direction,
                        std::uint8_t in_direction);

  bool peer_authenticated() const;
  std::array<std::uint8_t, 16> session_nonce() const;
  std::uint64_t send_seq() const;
  std::uint64_t recv_seq() const;
  std::uint64_t legacy_frames() const;
  std::uint8_t out_direction() const { return out_direction_; }
  std::uint8_t in_direction() const { return in_direction_; }

 private:
  struct Shared;
  friend Expected<Bytes, std::string> encode_authenticated_frame(std::span<const std::uint8_t> envelope_bytes,
                                                                 const FrameAuth& auth);
  friend Expected<WireEnvelope, std::string> decode_frame(std::span<const std::uint8_t> body,
                                                          const FrameAuth* auth);
  std::shared_ptr<Shared> shared_;
  std::uint8_t out_direction_ = kDirectionClientToServer;
  std::uint8_t in_direction_ = kDirectionServerToClient;
  bool adopt_peer_nonce_ = true;
  bool allow_legacy_repeat_ = true;
};

// The authenticated body for an already encoded envelope (m + 62 bytes).
Expected<Bytes, std::string> encode_authenticated_frame(std::span<const std::uint8_t> envelope_bytes,
                                                        const FrameAuth& auth);

// One received frame body, bare or authenticated; auth is null on a link
// without authentication. Errors are the link's reason texts.
Expected<WireEnvelope, std::string> decode_frame(std::span<const std::uint8_t> body, const FrameAuth* auth);

// The body to write for an envelope: authenticated once the peer has
// authenticated (and auth is given), bare otherwise.
Expected<Bytes, std::string> encode_frame_body(const WireEnvelope& envelope, const FrameAuth* auth);

// The reader's check of a length prefix: "Gecersiz frame boyutu: {} bytes (max {})".
Expected<std::uint32_t, std::string> check_frame_length(std::span<const std::uint8_t, 4> prefix);

}  // namespace quorvanta::types::network
