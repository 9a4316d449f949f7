// The records that open and feed a remote session: the server's offer of a
// remote-management session (checked before anything uses it), an encoded
// video frame, and a shell request with its output.
//
// RemoteShellRequest is only carried here: nothing in this library runs it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "quorvanta/types/record.hpp"
#include "quorvanta/types/remote_management/remote_control.hpp"

namespace quorvanta::types::client_server {

struct RemoteManagementOffer {
  std::uint16_t stream_tcp_port = 0;  // server port of the session handshake
  std::uint16_t stream_udp_port = 0;  // server port of the screen stream
  std::uint64_t session_id = 0;
  std::uint64_t expires_at = 0;  // last valid second, Unix time
  std::array<std::uint8_t, 16> nonce{};
  Bytes sig;                                     // HMAC-SHA256 over the signed bytes; 32 bytes when valid
  remote_management::RemoteStreamPreset preset;  // not covered by the signature

  QV_RECORD(RemoteManagementOffer, stream_tcp_port, stream_udp_port, session_id, expires_at, nonce, sig, preset)
};

struct H264FrameData {
  std::uint32_t seq = 0;
  bool is_keyframe = false;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  std::uint64_t timestamp_ms = 0;
  Bytes data;

  QV_RECORD(H264FrameData, seq, is_keyframe, width, height, timestamp_ms, data)
};

struct RemoteShellRequest {
  std::string command;
  std::uint32_t timeout_secs = 0;

  QV_RECORD(RemoteShellRequest, command, timeout_secs)
};

struct ShellOutputData {
  // The C library claims the names stdout and stderr as macros; the fields
  // keep those names on the wire and in logs.
  std::string stdout_text;
  std::string stderr_text;
  std::int32_t exit_code = 0;
  bool truncated = false;

  static constexpr std::string_view type_name = "ShellOutputData";
  static constexpr auto fields() {
    return std::make_tuple(
        field("stdout", &ShellOutputData::stdout_text), field("stderr", &ShellOutputData::stderr_text),
        field("exit_code", &ShellOutputData::exit_code), field("truncated", &ShellOutputData::truncated));
  }
  friend bool operator==(const ShellOutputData&, const ShellOutputData&) = default;
};

// The bytes the offer's signature covers: both ports, the session id and the
// expiry big-endian, the nonce, then the MAC address text with no length.
Bytes offer_signed_bytes(const RemoteManagementOffer& offer, std::string_view mac_address);

// Whether an offer may be used: it has not expired at `now_unix` (an offer
// expiring in the current second is still valid) and `sig` is exactly the
// 32-byte tag keyed with the protocol password's bytes over the signed bytes.
// The tag (crypto::hmac_sha256) is compared in constant time.
bool verify_rm_offer(std::string_view protocol_password, std::string_view mac_address,
                     const RemoteManagementOffer& offer, std::uint64_t now_unix);

// The same, at the system clock's current second.
bool verify_rm_offer(std::string_view protocol_password, std::string_view mac_address,
                     const RemoteManagementOffer& offer);

}  // namespace quorvanta::types::client_server
