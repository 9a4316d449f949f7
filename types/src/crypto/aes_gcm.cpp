/*
 * Seals and opens data with AES-256-GCM through OpenSSL's EVP interface. Encryption returns the
 * ciphertext followed by the tag, kGcmTagSize bytes long; decryption expects that same layout,
 * splits off the trailing tag, and returns the plaintext only if the tag matches. The caller
 * supplies the nonce, and it is not stored in the output. The cipher is fetched once and shared.
 * Each call makes its own context, which CipherCtxPtr frees on every return path. Failures are
 * classed as Init for setup and size limits, or Authentication for short input and a bad tag.
 */
#include "quorvanta/types/crypto/aes_gcm.hpp"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <climits>
#include <memory>

#include "openssl_util.hpp"

namespace quorvanta::types::crypto {
namespace {

struct CipherCtxDeleter {
  void operator()(EVP_CIPHER_CTX* ctx) const noexcept { EVP_CIPHER_CTX_free(ctx); }
};
struct CipherDeleter {
  void operator()(EVP_CIPHER* cipher) const noexcept { EVP_CIPHER_free(cipher); }
};
using CipherCtxPtr = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxDeleter>;

const EVP_CIPHER* gcm_method() {
  // Fetched on first use and kept until exit; a failed fetch stays null, and both calls then
  // report the cipher as unavailable.
  static const std::unique_ptr<EVP_CIPHER, CipherDeleter> cipher(EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr));
  return cipher.get();
}

CipherFailure init_failure(std::string_view what) {
  // Appends the reason of the oldest queued OpenSSL error to the detail text.
  return CipherFailure{CipherFailure::Kind::Init, detail::openssl_failure(what)};
}

// EVP lengths are ints; secrets from the server are far smaller, but a
// larger input must fail rather than be cut short.
bool fits_int(std::size_t n) { return n <= static_cast<std::size_t>(INT_MAX); }

// Plaintext is secret: wiped before its memory goes back.
void wipe(Bytes& bytes) {
  if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
}

}  // namespace

Expected<Bytes, CipherFailure> aes256_gcm_encrypt(const AesKey& key, const GcmNonce& nonce,
                                                  std::span<const std::uint8_t> plaintext) {
  const EVP_CIPHER* cipher = gcm_method();
  CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
  if (cipher == nullptr || !ctx) return unexpected(init_failure("aes-256-gcm unavailable"));
  // Checked before the cast to int in EVP_EncryptUpdate below.
  if (!fits_int(plaintext.size())) return unexpected(CipherFailure{CipherFailure::Kind::Init, "input too large"});
  if (EVP_EncryptInit_ex2(ctx.get(), cipher, key.data(), nonce.data(), nullptr) != 1) {
    return unexpected(init_failure("aes-256-gcm init"));
  }
  // GCM output is as long as its input, so this is room for the ciphertext plus the tag at the
  // end.
  Bytes out(plaintext.size() + kGcmTagSize);
  int written = 0;
  // An empty plaintext skips the update, but the tag is still produced and authenticates the empty
  // message.
  if (!plaintext.empty() &&
      EVP_EncryptUpdate(ctx.get(), out.data(), &written, plaintext.data(), static_cast<int>(plaintext.size())) != 1) {
    return unexpected(init_failure("aes-256-gcm encrypt"));
  }
  int tail = 0;
  // Final must run before the tag can be read, and the tag is written straight after the
  // ciphertext bytes.
  if (EVP_EncryptFinal_ex(ctx.get(), out.data() + written, &tail) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kGcmTagSize),
                          out.data() + plaintext.size()) != 1) {
    return unexpected(init_failure("aes-256-gcm tag"));
  }
  return out;
}

Expected<Bytes, CipherFailure> aes256_gcm_decrypt(const AesKey& key, const GcmNonce& nonce,
                                                  std::span<const std::uint8_t> ciphertext_and_tag) {
  // Input too short to hold a tag counts as an authentication failure, not a setup error.
  if (ciphertext_and_tag.size() < kGcmTagSize) {
    return unexpected(CipherFailure{CipherFailure::Kind::Authentication, "input shorter than the tag"});
  }
  const auto ciphertext = ciphertext_and_tag.first(ciphertext_and_tag.size() - kGcmTagSize);
  const auto tag = ciphertext_and_tag.last(kGcmTagSize);
  // Only the ciphertext part is passed to EVP as an int, so only its length is checked.
  if (!fits_int(ciphertext.size())) return unexpected(CipherFailure{CipherFailure::Kind::Init, "input too large"});

  const EVP_CIPHER* cipher = gcm_method();
  CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
  if (cipher == nullptr || !ctx) return unexpected(init_failure("aes-256-gcm unavailable"));
  if (EVP_DecryptInit_ex2(ctx.get(), cipher, key.data(), nonce.data(), nullptr) != 1) {
    return unexpected(init_failure("aes-256-gcm init"));
  }
  // Plaintext is written before the tag is verified, so every failure path below wipes it.
  Bytes plain(ciphertext.size());
  int written = 0;
  if (!ciphertext.empty() && EVP_DecryptUpdate(ctx.get(), plain.data(), &written, ciphertext.data(),
                                               static_cast<int>(ciphertext.size())) != 1) {
    wipe(plain);
    return unexpected(CipherFailure{CipherFailure::Kind::Authentication, detail::openssl_failure("decrypt")});
  }
  // The control call takes a non-const pointer but only reads the tag.
  std::array<std::uint8_t, kGcmTagSize> expected_tag{};
  std::copy(tag.begin(), tag.end(), expected_tag.begin());
  int tail = 0;
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kGcmTagSize), expected_tag.data()) != 1) {
    wipe(plain);
    return unexpected(init_failure("aes-256-gcm tag"));
  }
  // The tag is verified only here; on a mismatch the already written plaintext is wiped and never
  // returned.
  if (EVP_DecryptFinal_ex(ctx.get(), plain.data() + written, &tail) != 1) {
    wipe(plain);
    detail::openssl_failure("tag");  // empties the error queue
    return unexpected(CipherFailure{CipherFailure::Kind::Authentication, "tag mismatch"});
  }
  return plain;
}

}  // namespace quorvanta::types::crypto
