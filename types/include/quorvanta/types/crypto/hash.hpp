// SHA-256 and HMAC-SHA256 over OpenSSL 3, and constant-time comparison.
//
// Both hashes are incremental: a frame's tag is fed its header and its
// envelope in place, without first copying them into one buffer.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include <openssl/types.h>

#include "quorvanta/base/expected.hpp"

namespace quorvanta::types::crypto {

inline constexpr std::size_t kSha256Size = 32;
using Sha256Digest = std::array<std::uint8_t, kSha256Size>;

namespace detail {
struct MdCtxDeleter {
  void operator()(EVP_MD_CTX* ctx) const noexcept;
};
struct MacCtxDeleter {
  void operator()(EVP_MAC_CTX* ctx) const noexcept;
};
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, MdCtxDeleter>;
using MacCtxPtr = std::unique_ptr<EVP_MAC_CTX, MacCtxDeleter>;

inline std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}
}  // namespace detail

class Sha256 {
 public:
  Sha256();
  Sha256& update(std::span<const std::uint8_t> data);
  Sha256& update(std::string_view text) { return update(detail::as_bytes(text)); }
  // The digest of everything fed so far; the object is spent afterwards.
  Sha256Digest finish();

 private:
  detail::MdCtxPtr ctx_;
};

Sha256Digest sha256(std::span<const std::uint8_t> data);
inline Sha256Digest sha256(std::string_view text) { return sha256(detail::as_bytes(text)); }

// Lower-case hexadecimal form of any bytes (digests travel this way).
std::string to_hex(std::span<const std::uint8_t> bytes);

// An HMAC-SHA256 computation. A keyed instance can be cloned, so a key that
// signs many messages is processed once.
class HmacSha256 {
 public:
  // Fails only when OpenSSL refuses the key (it accepts any length).
  static Expected<HmacSha256, std::string> make(std::span<const std::uint8_t> key);

  // A fresh computation under the same key. Reads this instance only, so
  // several threads may clone one shared keyed instance.
  Expected<HmacSha256, std::string> clone() const;

  HmacSha256& update(std::span<const std::uint8_t> data);
  // The tag of everything fed so far; the object is spent afterwards.
  Sha256Digest finish();

 private:
  explicit HmacSha256(detail::MacCtxPtr ctx) : ctx_(std::move(ctx)) {}
  detail::MacCtxPtr ctx_;
};

Expected<Sha256Digest, std::string> hmac_sha256(std::span<const std::uint8_t> key,
                                                std::span<const std::uint8_t> data);

// Equal sizes and equal bytes, in time that depends on the size only.
bool constant_time_equal(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

}  // namespace quorvanta::types::crypto
