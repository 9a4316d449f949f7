#include "quorvanta/types/client_server/remote_session.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <chrono>

namespace quorvanta::types::client_server {
namespace {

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

std::array<std::uint8_t, 32> hmac_sig(std::span<const std::uint8_t> key, std::span<const std::uint8_t> message) {
  std::array<std::uint8_t, 32> tag{};
  unsigned int length = 0;
  // An empty key is a valid HMAC key; OpenSSL wants a non-null pointer for it.
  static constexpr std::uint8_t no_key = 0;
  HMAC(EVP_sha256(), key.empty() ? &no_key : key.data(), static_cast<int>(key.size()), message.data(),
       message.size(), tag.data(), &length);
  return tag;
}

bool verify_rm_offer(std::string_view protocol_password, std::string_view mac_address,
                     const RemoteManagementOffer& offer, std::uint64_t now_unix) {
  if (offer.expires_at < now_unix) return false;
  if (offer.sig.size() != 32) return false;
  const Bytes message = offer_signed_bytes(offer, mac_address);
  const auto* key = reinterpret_cast<const std::uint8_t*>(protocol_password.data());
  const auto tag = hmac_sig({key, protocol_password.size()}, message);
  return CRYPTO_memcmp(tag.data(), offer.sig.data(), tag.size()) == 0;
}

bool verify_rm_offer(std::string_view protocol_password, std::string_view mac_address,
                     const RemoteManagementOffer& offer) {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now).count();
  return verify_rm_offer(protocol_password, mac_address, offer, static_cast<std::uint64_t>(seconds < 0 ? 0 : seconds));
}

}  // namespace quorvanta::types::client_server
