#include "quorvanta/engine/offer_check.hpp"

#include <stdexcept>
#include <string_view>

namespace quorvanta::engine {
namespace {

std::string_view as_text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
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

}  // namespace quorvanta::engine
