/*
 * Builds the byte string a remote-management offer is signed over and checks the offer's
 * HMAC-SHA256 signature and expiry. The signed bytes are the two stream ports, session id and
 * expiry, all big-endian, followed by the nonce and the MAC address text. The two-argument
 * verify_rm_offer reads the system clock and forwards to the four-argument form.
 */
#include "quorvanta/types/client_server/remote_session.hpp"

#include <chrono>
#include <span>

#include "quorvanta/types/crypto/hash.hpp"

namespace quorvanta::types::client_server {
namespace {

// Writes the most significant byte first; a uint16 of 0x1F90 becomes 0x1F 0x90.
template <class U>
void append_big_endian(Bytes& out, U value) {
  for (int shift = static_cast<int>(sizeof(U) * 8) - 8; shift >= 0; shift -= 8) {
    out.push_back(static_cast<std::uint8_t>(value >> shift));
  }
}

}  // namespace

Bytes offer_signed_bytes(const RemoteManagementOffer& offer, std::string_view mac_address) {
  Bytes out;
  out.reserve(36 + mac_address.size());
  append_big_endian(out, offer.stream_tcp_port);
  append_big_endian(out, offer.stream_udp_port);
  append_big_endian(out, offer.session_id);
  append_big_endian(out, offer.expires_at);
  out.insert(out.end(), offer.nonce.begin(), offer.nonce.end());
  out.insert(out.end(), mac_address.begin(), mac_address.end());
  return out;
}

bool verify_rm_offer(std::string_view protocol_password, std::string_view mac_address,
                     const RemoteManagementOffer& offer, std::uint64_t now_unix) {
  // An offer whose expiry equals now still passes, because only a strictly earlier expiry is
  // refused.
  if (offer.expires_at < now_unix) return false;
  // 32 bytes is the HMAC-SHA256 tag size, so a signature of any other length is refused before any
  // hashing.
  if (offer.sig.size() != 32) return false;
  const Bytes message = offer_signed_bytes(offer, mac_address);
  // The password's bytes are used directly as the HMAC key.
  const std::span<const std::uint8_t> key{reinterpret_cast<const std::uint8_t*>(protocol_password.data()),
                                          protocol_password.size()};
  const auto tag = crypto::hmac_sha256(key, message);
  // A key OpenSSL refuses signs nothing, so nothing verifies under it.
  return tag.has_value() && crypto::constant_time_equal(*tag, offer.sig);
}

bool verify_rm_offer(std::string_view protocol_password, std::string_view mac_address,
                     const RemoteManagementOffer& offer) {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now).count();
  // A clock reading before the epoch is clamped to 0 rather than converted to a huge unsigned
  // value.
  return verify_rm_offer(protocol_password, mac_address, offer, static_cast<std::uint64_t>(seconds < 0 ? 0 : seconds));
}

}  // namespace quorvanta::types::client_server
