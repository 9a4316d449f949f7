/*
 * Encrypts and decrypts text under a key derived from a key text, exchanging messages as base64.
 * The key is the SHA-256 of a process-wide domain label followed by the key text. The label starts
 * as kDefaultDomainLabel and can be replaced with set_domain_label; one mutex guards it, and a
 * change applies to every derivation made after it. A message is the base64 of a random nonce
 * followed by the AES-256-GCM ciphertext and tag. Derived keys, and decrypted bytes on the paths
 * shown, are wiped once they are no longer needed.
 */
#include "quorvanta/types/crypto/credentials.hpp"

#include <openssl/crypto.h>

#include <algorithm>
#include <array>
#include <mutex>

#include "quorvanta/base/utf8.hpp"
#include "quorvanta/types/codec.hpp"
#include "quorvanta/types/crypto/base64.hpp"
#include "quorvanta/types/crypto/hash.hpp"
#include "quorvanta/types/crypto/random.hpp"

namespace quorvanta::types::crypto {
namespace {

// The one place the label lives.
struct LabelSetting {
  std::mutex mutex;
  // Fixed size with no terminator; its length is always kDomainLabelSize.
  std::array<char, kDomainLabelSize> label{};

  LabelSetting() { std::copy(kDefaultDomainLabel.begin(), kDefaultDomainLabel.end(), label.begin()); }
};

LabelSetting& label_setting() {
  // Built on first use, so the default label is in place before any read or change.
  static LabelSetting setting;
  return setting;
}

// White space as Unicode defines it (U+0009-000D, U+0020, U+0085, U+00A0,
// U+1680, U+2000-200A, U+2028, U+2029, U+202F, U+205F, U+3000).
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Whether the text is empty once white space is trimmed from both ends, that
// is, whether it holds nothing but white space.
bool is_blank(std::string_view text) {
  while (!text.empty()) {
    const base::Utf8Sequence read = base::read_utf8(text);
    // Invalid UTF-8 counts as content, so such text is never blank.
    if (!read.valid || !is_white_space(read.code)) return false;
    text.remove_prefix(read.length);
  }
  return true;
}

// A derived key is as secret as the password it came from.
struct KeyWipe {
  AesKey& key;
  // Runs on every return path after the key is derived, on success or failure.
  ~KeyWipe() { OPENSSL_cleanse(key.data(), key.size()); }
};

}  // namespace

Expected<void, std::string> set_domain_label(std::string_view label) {
  // The label must be exactly kDomainLabelSize bytes; shorter ones are not padded.
  if (label.size() != kDomainLabelSize) {
    return unexpected("domain label must be " + std::to_string(kDomainLabelSize) + " bytes, got " +
                      std::to_string(label.size()));
  }
  // Only bytes 0x20 through 0x7E are allowed, so no control characters or non-ASCII bytes get in.
  if (!std::all_of(label.begin(), label.end(), [](char c) { return c >= 0x20 && c <= 0x7E; })) {
    return unexpected(std::string("domain label must be printable ASCII"));
  }
  auto& setting = label_setting();
  std::lock_guard lock(setting.mutex);
  std::copy(label.begin(), label.end(), setting.label.begin());
  return {};
}

std::string domain_label() {
  auto& setting = label_setting();
  std::lock_guard lock(setting.mutex);
  return std::string(setting.label.data(), setting.label.size());
}

AesKey derive_key(std::string_view key_text) {
  std::array<char, kDomainLabelSize> label{};
  {
    auto& setting = label_setting();
    std::lock_guard lock(setting.mutex);
    // Copied under the lock and hashed outside it, so a concurrent set_domain_label can never give
    // a half-written label.
    label = setting.label;
  }
  // The SHA-256 digest is used directly as the AES key.
  return Sha256().update(std::string_view(label.data(), label.size())).update(key_text).finish();
}

Expected<std::string, std::string> decrypt_with_key(std::string_view encrypted, std::string_view key_text) {
  // Key texts that are empty or made only of Unicode white space are refused before any decoding.
  if (is_blank(key_text)) return unexpected(std::string("connection_key_required"));

  // All trailing '=' are stripped because decode_base64 accepts no padding; text made only of '='
  // becomes empty.
  const std::size_t end = encrypted.find_last_not_of('=');
  encrypted = encrypted.substr(0, end == std::string_view::npos ? 0 : end + 1);

  auto data = decode_base64(encrypted);
  if (!data) return unexpected(std::move(data).error());
  // Both the nonce and the tag must fit; an empty ciphertext is still allowed.
  if (data->size() < kGcmNonceSize + kGcmTagSize) return unexpected(std::string("data too short"));

  AesKey key = derive_key(key_text);
  const KeyWipe wipe{key};
  GcmNonce nonce{};
  std::copy_n(data->begin(), kGcmNonceSize, nonce.begin());
  auto plain = aes256_gcm_decrypt(key, nonce, std::span<const std::uint8_t>(*data).subspan(kGcmNonceSize));
  if (!plain) {
    // Setup failures keep OpenSSL's detail, while any authentication failure, a wrong key
    // included, gives the same short code.
    if (plain.error().kind == CipherFailure::Kind::Init) return unexpected("cipher_init: " + plain.error().detail);
    return unexpected(std::string("decrypt_failed"));
  }
  // Decrypted bytes must be valid UTF-8 before they become a string; the byte offset of the first
  // bad sequence is reported.
  if (auto bad = find_invalid_utf8(plain->data(), plain->size())) {
    OPENSSL_cleanse(plain->data(), plain->size());
    return unexpected("utf8: invalid utf-8 sequence at byte " + std::to_string(*bad));
  }
  std::string text(plain->begin(), plain->end());
  OPENSSL_cleanse(plain->data(), plain->size());
  return text;
}

Expected<std::string, std::string> encrypt_with_key(std::string_view plaintext, std::string_view key_text) {
  GcmNonce nonce{};
  // Each message gets a fresh random nonce; a failure to get one is passed on unchanged.
  if (auto ok = random_bytes(nonce); !ok) return unexpected(std::move(ok).error());
  AesKey key = derive_key(key_text);
  const KeyWipe wipe{key};
  const auto* p = reinterpret_cast<const std::uint8_t*>(plaintext.data());
  auto sealed = aes256_gcm_encrypt(key, nonce, {p, plaintext.size()});
  if (!sealed) return unexpected("cipher_init: " + sealed.error().detail);
  Bytes message(nonce.begin(), nonce.end());
  message.insert(message.end(), sealed->begin(), sealed->end());
  // The nonce goes in front, so decrypt_with_key reads it from the first kGcmNonceSize bytes.
  return encode_base64(message);
}

}  // namespace quorvanta::types::crypto
