/*
 * Fills byte buffers from OpenSSL's secure random generator and builds random version-4 UUIDs from
 * those bytes. random_bytes reports a generator failure as an error value, while Uuid::v4 throws
 * it as std::runtime_error.
 */
#include "quorvanta/types/crypto/random.hpp"

#include <openssl/rand.h>

#include <algorithm>
#include <climits>
#include <stdexcept>

#include "openssl_util.hpp"

namespace quorvanta::types::crypto {

Expected<void, std::string> random_bytes(std::span<std::uint8_t> out) {
  while (!out.empty()) {
    // RAND_bytes takes an int length, so a span longer than INT_MAX is filled in several chunks,
    // each moving the span past the bytes already written.
    const std::size_t n = std::min<std::size_t>(out.size(), INT_MAX);
    if (RAND_bytes(out.data(), static_cast<int>(n)) != 1) {
      return unexpected(detail::openssl_failure("secure random source failed"));
    }
    out = out.subspan(n);
  }
  return {};
}

Uuid Uuid::v4() {
  Uuid id;
  if (auto ok = random_bytes(id.bytes); !ok) throw std::runtime_error(ok.error());
  id.bytes[6] = static_cast<std::uint8_t>((id.bytes[6] & 0x0F) | 0x40);  // version 4
  id.bytes[8] = static_cast<std::uint8_t>((id.bytes[8] & 0x3F) | 0x80);  // variant 10xx
  return id;
}

std::string Uuid::to_string() const {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Dashes go before bytes 4, 6, 8 and 10, which gives 8-4-4-4-12 groups of lowercase hex.
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
    text.push_back(digits[bytes[i] >> 4]);
    text.push_back(digits[bytes[i] & 0x0F]);
  }
  return text;
}

}  // namespace quorvanta::types::crypto
