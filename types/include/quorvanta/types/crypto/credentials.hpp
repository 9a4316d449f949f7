// Secrets the cafe server sends encrypted under a key derived from the
// protocol password (offline administrator, game-account credentials).
#pragma once

#include <string>
#include <string_view>

#include "quorvanta/types/crypto/aes_gcm.hpp"
#include "quorvanta/base/expected.hpp"

namespace quorvanta::types::crypto {

// The domain label hashed in front of the password. It must match the cafe
// server's, so it is a setting: whoever holds the configuration may replace
// it at run time. Exactly this many ASCII bytes.
inline constexpr std::size_t kDomainLabelSize = 23;
inline constexpr std::string_view kDefaultDomainLabel = "quorvanta-credential-v1";
static_assert(kDefaultDomainLabel.size() == kDomainLabelSize);

// Replaces the label for every later derive_key. Refuses anything but 23
// printable ASCII bytes.
Expected<void, std::string> set_domain_label(std::string_view label);
std::string domain_label();

// SHA-256 of the label followed by the key text's bytes.
AesKey derive_key(std::string_view key_text);

// The server's base64 text (12-byte nonce, ciphertext, 16-byte tag) to its
// UTF-8 plaintext. Errors: "connection_key_required", "invalid base64 char",
// "data too short", "cipher_init: {}", "decrypt_failed", "utf8: {}".
Expected<std::string, std::string> decrypt_with_key(std::string_view encrypted, std::string_view key_text);

// The server's side of the same exchange, for the test cafe server: a fresh
// random nonce, padded base64. Fails only when the cipher or the random
// source does.
Expected<std::string, std::string> encrypt_with_key(std::string_view plaintext, std::string_view key_text);

}  // namespace quorvanta::types::crypto
