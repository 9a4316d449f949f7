#include "quorvanta/engine/offer_check.hpp"

#include <stdexcept>
#include <string_view>

namespace quorvanta::engine {
namespace {

std::string_view as_text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

void push_be(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

}  // namespace

types::crypto::Sha256Digest hmac_sig(std::span<const std::uint8_t> key, std::span<const std::uint8_t> message) {
  auto tag = types::crypto::hmac_sha256(key, message);
  if (!tag) throw std::runtime_error("hmac_sig: " + tag.error());
  return *tag;
}

// The record library holds the one implementation of the check (signed
// bytes, expiry, length and constant-time comparison); these overloads give
// it the engine's byte-oriented inputs.
bool verify_rm_offer(std::span<const std::uint8_t> key, std::span<const std::uint8_t> mac,
                     const types::client_server::RemoteManagementOffer& offer, std::uint64_t now_unix) {
  return types::client_server::verify_rm_offer(as_text(key), as_text(mac), offer, now_unix);
}

bool verify_rm_offer(std::span<const std::uint8_t> key, std::span<const std::uint8_t> mac,
                     const types::client_server::RemoteManagementOffer& offer) {
  return types::client_server::verify_rm_offer(as_text(key), as_text(mac), offer);
}

std::vector<std::uint8_t> rm_handshake_request(std::span<const std::uint8_t> key, std::span<const std::uint8_t> mac,
                                               std::uint64_t session_id, const std::array<std::uint8_t, 16>& nonce,
                                               const std::array<std::uint8_t, 16>& client_nonce) {
  std::vector<std::uint8_t> signed_bytes;
  push_be(signed_bytes, session_id, 8);
  signed_bytes.insert(signed_bytes.end(), nonce.begin(), nonce.end());
  signed_bytes.insert(signed_bytes.end(), client_nonce.begin(), client_nonce.end());
  signed_bytes.insert(signed_bytes.end(), mac.begin(), mac.end());
  const auto sig = hmac_sig(key, signed_bytes);
  std::vector<std::uint8_t> out;
  out.reserve(4 + 58);
  push_be(out, 8 + 16 + 2 + sig.size(), 4);
  push_be(out, session_id, 8);
  out.insert(out.end(), client_nonce.begin(), client_nonce.end());
  push_be(out, sig.size(), 2);
  out.insert(out.end(), sig.begin(), sig.end());
  return out;
}

}  // namespace quorvanta::engine
