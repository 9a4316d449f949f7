// Frames on the server link: a 4-byte big-endian length, then a bare body (the
// envelope's binary form) or an authenticated body ("VQF2", version, direction,
// session nonce, sequence number, envelope, HMAC-SHA256 tag).
//
// This part knows nothing of sockets: the connection reads and writes the
// bytes and calls these functions on whole bodies.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "quorvanta/base/expected.hpp"
#include "quorvanta/types/network/wire_envelope.hpp"

namespace quorvanta::types::network {

inline constexpr std::uint32_t kMaxFrameBody = 67'108'864;  // 64 MiB, what a reader accepts
inline constexpr std::size_t kAuthHeaderSize = 30;           // magic, version, direction, nonce, sequence
inline constexpr std::size_t kAuthTagSize = 32;
inline constexpr std::size_t kAuthOverhead = kAuthHeaderSize + kAuthTagSize;  // 62
inline constexpr std::uint8_t kFrameVersion = 1;
inline constexpr std::uint8_t kDirectionClientToServer = 1;
inline constexpr std::uint8_t kDirectionServerToClient = 2;

namespace detail {
struct FrameAuthState;
}

// The authentication state of one connection. Copies share everything except
// the four constant settings, so what the reader learns the writer sees.
//
// Shared state: peer_authenticated, recv_seq (written by the reader only,
// with release ordering, recv_seq before the flag; read with acquire),
// send_seq and legacy_frames (atomic increments), session_nonce (behind a
// mutex held only to copy or compare 16 bytes). A std::mutex cannot be left
// unusable by a holder that failed, so "frame nonce lock poisoned" never
// occurs here.
class FrameAuth {
 public:
  // key: the UTF-8 bytes of the protocol password. The initial session nonce
  // is the 16 bytes of a fresh random UUID version 4.
  static FrameAuth make(Bytes key, bool adopt_peer_nonce, bool allow_legacy_repeat, std::uint8_t out_direction,
                        std::uint8_t in_direction);

  bool peer_authenticated() const;
  std::array<std::uint8_t, 16> session_nonce() const;
  std::uint64_t send_seq() const;
  std::uint64_t recv_seq() const;
  std::uint64_t legacy_frames() const;
  std::uint8_t out_direction() const { return out_direction_; }
  std::uint8_t in_direction() const { return in_direction_; }
  bool adopt_peer_nonce() const { return adopt_peer_nonce_; }
  bool allow_legacy_repeat() const { return allow_legacy_repeat_; }

 private:
  friend Expected<Bytes, std::string> encode_authenticated_frame(std::span<const std::uint8_t> envelope_bytes,
                                                                 const FrameAuth& auth);
  friend Expected<WireEnvelope, std::string> decode_frame_after(std::span<const std::uint8_t> body,
                                                                const FrameAuth* auth, bool signature_checked);
  friend Expected<void, std::string> check_frame_signature(std::span<const std::uint8_t> body, const FrameAuth* auth);
  friend Expected<Bytes, std::string> encode_frame_body(const WireEnvelope& envelope, const FrameAuth* auth);

  std::shared_ptr<detail::FrameAuthState> shared_;
  std::uint8_t out_direction_ = kDirectionClientToServer;
  std::uint8_t in_direction_ = kDirectionServerToClient;
  bool adopt_peer_nonce_ = true;
  bool allow_legacy_repeat_ = true;
};

// The authenticated body for an already encoded envelope (m + 62 bytes, one
// exact allocation). Takes the next sequence number. Refuses, before taking a
// number, an envelope whose body would pass the reader's limit.
Expected<Bytes, std::string> encode_authenticated_frame(std::span<const std::uint8_t> envelope_bytes,
                                                        const FrameAuth& auth);

// One received frame body, bare or authenticated; auth is null on a link
// without authentication. Errors are the link's reason texts; an envelope
// that does not decode gives the decoder's description.
Expected<WireEnvelope, std::string> decode_frame(std::span<const std::uint8_t> body, const FrameAuth* auth);

// decode_frame in two steps, so that the costly one can run on another
// thread, ahead of the frames before it: check_frame_signature reads only the
// body and the key (a signed frame's form, version, direction and tag; a
// frame without the signed form passes), and decode_frame_after with
// `signature_checked` then takes the steps that follow the frames in order
// (nonce, sequence number, the envelope) without computing the tag again.
// Together they give exactly decode_frame's result.
Expected<void, std::string> check_frame_signature(std::span<const std::uint8_t> body, const FrameAuth* auth);
Expected<WireEnvelope, std::string> decode_frame_after(std::span<const std::uint8_t> body, const FrameAuth* auth,
                                                       bool signature_checked);

// The body to write for an envelope, in one exact allocation: authenticated
// once the peer has authenticated (and auth is given), bare otherwise. A body
// over 67,108,864 bytes is refused with "frame body too large: {} bytes (max
// 67108864)" rather than framed with a length the reader refuses or that wraps.
Expected<Bytes, std::string> encode_frame_body(const WireEnvelope& envelope, const FrameAuth* auth);

// The reader's check of a length prefix: "Gecersiz frame boyutu: {} bytes (max {})".
Expected<std::uint32_t, std::string> check_frame_length(std::span<const std::uint8_t, 4> prefix);

// The 4-byte big-endian length prefix of a body.
std::array<std::uint8_t, 4> frame_length_prefix(std::uint32_t body_size);

}  // namespace quorvanta::types::network
