// The check command processing runs on a remote-management offer before it
// opens the session handshake: not expired, and signed with the protocol
// password for this very machine's MAC address.
#pragma once

#include <cstdint>
#include <array>
#include <span>
#include <vector>

#include "quorvanta/types/client_server/remote_session.hpp"
#include "quorvanta/types/crypto/hash.hpp"

namespace quorvanta::engine {

// HMAC-SHA256 of message keyed with key (any length; a key over 64 bytes is
// hashed first). Only a broken OpenSSL installation can make it fail, and
// that is thrown as a broken invariant, like every other SHA-256 use.
types::crypto::Sha256Digest hmac_sig(std::span<const std::uint8_t> key, std::span<const std::uint8_t> message);

// True when the offer may be used at now_unix: expires_at not before now, and
// sig exactly the 32-byte tag of the signed bytes (both ports, session id and
// expiry big-endian, the nonce, the MAC text), compared in constant time.
// key is the protocol password's bytes, mac the MAC text as the engine holds it.
bool verify_rm_offer(std::span<const std::uint8_t> key, std::span<const std::uint8_t> mac,
                     const types::client_server::RemoteManagementOffer& offer, std::uint64_t now_unix);
// The same at the system clock's current second.
bool verify_rm_offer(std::span<const std::uint8_t> key, std::span<const std::uint8_t> mac,
                     const types::client_server::RemoteManagementOffer& offer);

// The handshake request that proves this machine to the remote-management
// service, length prefix included (62 bytes): the u32 length 58, session_id
// (u64), the client nonce (16 bytes), the u16 signature length 32 and the
// signature, all big-endian. The signature is hmac_sig keyed with the
// protocol password over session_id, the offer's nonce, the client nonce and
// the MAC text.
std::vector<std::uint8_t> rm_handshake_request(std::span<const std::uint8_t> key, std::span<const std::uint8_t> mac,
                                               std::uint64_t session_id, const std::array<std::uint8_t, 16>& nonce,
                                               const std::array<std::uint8_t, 16>& client_nonce);

}  // namespace quorvanta::engine
