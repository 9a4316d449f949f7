/*
 * Encrypts the configuration text with AES-256-GCM through OpenSSL and opens containers laid out
 * as kMagic, the nonce, then cipher text followed by the tag. Keys are SHA-256 digests of labels:
 * the current key digests the two configured labels, the legacy key digests the first label with
 * host, user, platform and folder text, so a legacy container opens only for the same machine
 * text. decrypt tries the current key first and flags legacy when only the second works. The
 * labels sit in one process-wide slot behind a mutex, and key bytes are wiped with OPENSSL_cleanse
 * after each use.
 */
#include "quorvanta/stores/config_crypto.hpp"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <climits>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>

#include "quorvanta/logging/mask.hpp"

namespace quorvanta::stores::config_crypto {
namespace {

struct CipherCtxDeleter {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxDeleter>;

// Takes the oldest queued error and then clears the whole queue, so a later call does not report a
// stale error.
std::string openssl_error() {
  const unsigned long code = ERR_get_error();
  if (code == 0) return "unknown error";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  ERR_clear_error();
  return text;
}

std::mutex g_labels_mutex;
// Filled from default_key_labels on first use; key_labels and set_key_labels hold g_labels_mutex
// around it, and key_labels hands out a copy.
KeyLabels& labels_slot() {
  static KeyLabels labels = default_key_labels();
  return labels;
}

struct MdCtxDeleter {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// SHA-256 of a followed by b; none when the digest fails (no memory).
std::optional<Key> sha256_of(std::string_view a, std::string_view b) {
  Key key{};
  std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> ctx(EVP_MD_CTX_new());
  unsigned int size = 0;
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1 ||
      EVP_DigestUpdate(ctx.get(), a.data(), a.size()) != 1 || EVP_DigestUpdate(ctx.get(), b.data(), b.size()) != 1 ||
      EVP_DigestFinal_ex(ctx.get(), key.data(), &size) != 1 || size != key.size()) {
    return std::nullopt;
  }
  return key;
}

// The first variable that is set and valid UTF-8 wins; with COMPUTERNAME unset and HOSTNAME
// holding invalid bytes, the placeholder is used.
std::string env_text(const EnvLookup& env, const char* first, const char* second, const char* placeholder) {
  for (const char* name : {first, second}) {
    if (auto value = env(name); value && logging::is_valid_utf8(*value)) return *value;
  }
  return placeholder;
}

bool fits_int(std::size_t n) { return n <= static_cast<std::size_t>(INT_MAX); }

const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

}  // namespace

KeyLabels default_key_labels() {
  return KeyLabels{"quorvanta-client-config-v1", "quorvanta-shared-configuration-key-v1"};
}

KeyLabels key_labels() {
  std::lock_guard lock(g_labels_mutex);
  return labels_slot();
}

void set_key_labels(KeyLabels labels) {
  std::lock_guard lock(g_labels_mutex);
  labels_slot() = std::move(labels);
}

// With HOSTNAME=pc1, USER=u1 and folder /cfg this gives "pc1|u1|linux|/cfg"; any change of host,
// user or folder changes the legacy key.
std::string legacy_machine_text(const std::filesystem::path& folder, const EnvLookup& env) {
  return env_text(env, "COMPUTERNAME", "HOSTNAME", "unknown-host") + "|" +
         env_text(env, "USERNAME", "USER", "unknown-user") + "|linux|" + folder.string();
}

std::optional<Key> current_key(const KeyLabels& labels) {
  return sha256_of(labels.config_label, labels.shared_key_label);
}

std::optional<Key> legacy_key(const KeyLabels& labels, const std::filesystem::path& folder, const EnvLookup& env) {
  return sha256_of(labels.config_label, legacy_machine_text(folder, env));
}

// OpenSSL takes int lengths, hence fits_int. GCM keeps the cipher text as long as the plain text,
// so the buffer is sized magic, nonce, text, then tag, and the tag is written straight after the
// cipher text; no additional authenticated data is used.
Expected<std::string, std::string> encrypt_with(const Key& key, const Nonce& nonce, std::string_view plain) {
  if (!fits_int(plain.size())) return unexpected("encrypt: input too large");
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize), nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce.data()) != 1) {
    return unexpected("cipher_init: " + openssl_error());
  }
  std::string out;
  out.reserve(kMinContainerSize + plain.size());
  out.append(kMagic);
  out.append(reinterpret_cast<const char*>(nonce.data()), nonce.size());
  const std::size_t body = out.size();
  out.resize(body + plain.size() + kTagSize);
  auto* cipher = reinterpret_cast<unsigned char*>(out.data() + body);
  int written = 0;
  int final_written = 0;
  if (EVP_EncryptUpdate(ctx.get(), cipher, &written, bytes(plain), static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), cipher + written, &final_written) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize), cipher + plain.size()) != 1) {
    return unexpected("encrypt: " + openssl_error());
  }
  return out;
}

Expected<std::string, std::string> encrypt(std::string_view plain, const KeyLabels& labels) {
  Nonce nonce{};
  // A fresh random nonce on each call means two saves of identical text give different containers.
  if (RAND_bytes(nonce.data(), static_cast<int>(nonce.size())) != 1) {
    return unexpected("encrypt: no random nonce: " + openssl_error());
  }
  auto key = current_key(labels);
  if (!key) return unexpected("cipher_init: no key digest: " + openssl_error());
  auto out = encrypt_with(*key, nonce, plain);
  OPENSSL_cleanse(key->data(), key->size());
  return out;
}

Expected<std::string, std::string> try_decrypt(const Key& key, const Nonce& nonce, std::string_view data) {
  // The last kTagSize bytes are split off as the tag; anything shorter fails with the same text as
  // a wrong key.
  if (data.size() < kTagSize || !fits_int(data.size())) return unexpected("decrypt_failed");
  const std::string_view cipher = data.substr(0, data.size() - kTagSize);
  std::string tag(data.substr(cipher.size()));
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize), nullptr) != 1 ||
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce.data()) != 1) {
    return unexpected("cipher_init: " + openssl_error());
  }
  std::string plain(cipher.size(), '\0');
  int written = 0;
  int final_written = 0;
  auto* out = reinterpret_cast<unsigned char*>(plain.data());
  // OpenSSL compares the tag in constant time in the final step; the plain
  // text leaves this function only when that check passed.
  const bool ok =
      EVP_DecryptUpdate(ctx.get(), out, &written, bytes(cipher), static_cast<int>(cipher.size())) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), tag.data()) == 1 &&
      EVP_DecryptFinal_ex(ctx.get(), out + written, &final_written) == 1;
  // Cleared on every path because a wrong key is an expected outcome while decrypt tries its keys,
  // and leftover errors would otherwise show up in a later openssl_error.
  ERR_clear_error();
  if (!ok) {
    OPENSSL_cleanse(plain.data(), plain.size());
    return unexpected("decrypt_failed");
  }
  return plain;
}

Expected<Decrypted, std::string> decrypt(std::string_view data, const std::filesystem::path& folder,
                                         const EnvLookup& env, const KeyLabels& labels) {
  // Size and magic are checked before the nonce is copied from its fixed offset behind kMagic.
  if (data.size() < kMinContainerSize) return unexpected("data too short");
  if (data.substr(0, kMagic.size()) != kMagic) return unexpected("invalid magic header");
  Nonce nonce{};
  std::memcpy(nonce.data(), data.data() + kMagic.size(), kNonceSize);
  const std::string_view sealed = data.substr(kMagic.size() + kNonceSize);

  // A key whose digest failed counts as not opening the data, and the key bytes are wiped whether
  // decryption worked or not.
  const auto attempt = [&](std::optional<Key> key) -> std::optional<std::string> {
    if (!key) return std::nullopt;
    auto plain = try_decrypt(*key, nonce, sealed);
    OPENSSL_cleanse(key->data(), key->size());
    if (!plain) return std::nullopt;
    return std::move(*plain);
  };
  if (auto plain = attempt(current_key(labels))) return Decrypted{std::move(*plain), false};
  if (auto plain = attempt(legacy_key(labels, folder, env))) return Decrypted{std::move(*plain), true};
  // Damage and a wrong key give the same text, so callers cannot tell them apart.
  return unexpected("decrypt_failed");
}

}  // namespace quorvanta::stores::config_crypto
