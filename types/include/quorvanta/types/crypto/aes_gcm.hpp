// AES-256-GCM with a 12-byte nonce, a 16-byte tag after the ciphertext and no
// associated data: the form in which the cafe server sends secrets.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "quorvanta/base/expected.hpp"
#include "quorvanta/types/record.hpp"

namespace quorvanta::types::crypto {

inline constexpr std::size_t kAesKeySize = 32;
inline constexpr std::size_t kGcmNonceSize = 12;
inline constexpr std::size_t kGcmTagSize = 16;
using AesKey = std::array<std::uint8_t, kAesKeySize>;
using GcmNonce = std::array<std::uint8_t, kGcmNonceSize>;

struct CipherFailure {
  enum class Kind : std::uint8_t {
    Init,            // the cipher could not be set up (detail says why)
    Authentication,  // wrong key, altered ciphertext or tag
  };
  Kind kind = Kind::Init;
  std::string detail;
};

// ciphertext || tag.
Expected<Bytes, CipherFailure> aes256_gcm_encrypt(const AesKey& key, const GcmNonce& nonce,
                                                  std::span<const std::uint8_t> plaintext);

// Input is ciphertext || tag (at least 16 bytes). No plaintext is returned
// unless the tag is right.
Expected<Bytes, CipherFailure> aes256_gcm_decrypt(const AesKey& key, const GcmNonce& nonce,
                                                  std::span<const std::uint8_t> ciphertext_and_tag);

}  // namespace quorvanta::types::crypto
