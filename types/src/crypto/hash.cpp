/*
 * Wraps OpenSSL SHA-256 and HMAC-SHA-256 in small streaming classes, alongside hex output and
 * constant-time comparison. Sha256 and HmacSha256 each own an EVP context: construct one, or call
 * make, then call update any number of times, then call finish. The algorithm objects are fetched
 * once and shared. Input-dependent setup problems, such as the HMAC key, come back as errors,
 * while failures in SHA-256 setup or in update and finish throw std::runtime_error.
 * openssl_failure turns the oldest queued OpenSSL error into text and clears the queue.
 */
#include "quorvanta/types/crypto/hash.hpp"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <stdexcept>

#include "openssl_util.hpp"

namespace quorvanta::types::crypto {

namespace detail {

void MdCtxDeleter::operator()(EVP_MD_CTX* ctx) const noexcept { EVP_MD_CTX_free(ctx); }
void MacCtxDeleter::operator()(EVP_MAC_CTX* ctx) const noexcept { EVP_MAC_CTX_free(ctx); }

// ERR_get_error takes the oldest queued error, and ERR_clear_error drops the rest so they do not
// attach to a later failure.
std::string openssl_failure(std::string_view what) {
  std::string text(what);
  const unsigned long code = ERR_get_error();
  if (code != 0) {
    char reason[256];
    ERR_error_string_n(code, reason, sizeof reason);
    text += ": ";
    text += reason;
  } else {
    text += ": unknown OpenSSL failure";
  }
  ERR_clear_error();
  return text;
}

}  // namespace detail

namespace {

struct MdDeleter {
  void operator()(EVP_MD* md) const noexcept { EVP_MD_free(md); }
};
struct MacDeleter {
  void operator()(EVP_MAC* mac) const noexcept { EVP_MAC_free(mac); }
};

// Fetched once: an implicit fetch by name on every call costs more than
// hashing a small frame.
const EVP_MD* sha256_method() {
  // A failed fetch stays null for the life of the process, and every Sha256 constructor then
  // throws.
  static const std::unique_ptr<EVP_MD, MdDeleter> md(EVP_MD_fetch(nullptr, "SHA256", nullptr));
  return md.get();
}

EVP_MAC* hmac_method() {
  static const std::unique_ptr<EVP_MAC, MacDeleter> mac(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
  return mac.get();
}

// SHA-256 is part of every OpenSSL build; failing here means a broken
// installation, not bad input.
[[noreturn]] void broken(std::string_view what) { throw std::runtime_error(detail::openssl_failure(what)); }

}  // namespace

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  const EVP_MD* md = sha256_method();
  // Any of the three failures throws, so a constructed Sha256 is always ready for update.
  if (!ctx_ || md == nullptr || EVP_DigestInit_ex2(ctx_.get(), md, nullptr) != 1) broken("sha256 init");
}

Sha256& Sha256::update(std::span<const std::uint8_t> data) {
  // An empty span skips the call and leaves the state as it was.
  if (!data.empty() && EVP_DigestUpdate(ctx_.get(), data.data(), data.size()) != 1) broken("sha256 update");
  return *this;
}

Sha256Digest Sha256::finish() {
  Sha256Digest digest{};
  unsigned int size = 0;
  // The size check ensures every byte of the digest was filled.
  if (EVP_DigestFinal_ex(ctx_.get(), digest.data(), &size) != 1 || size != digest.size()) broken("sha256 final");
  return digest;
}

Sha256Digest sha256(std::span<const std::uint8_t> data) { return Sha256().update(data).finish(); }

std::string to_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const std::uint8_t b : bytes) {
    // High nibble first: the byte 0xA5 becomes "a5".
    text.push_back(digits[b >> 4]);
    text.push_back(digits[b & 0x0F]);
  }
  return text;
}

Expected<HmacSha256, std::string> HmacSha256::make(std::span<const std::uint8_t> key) {
  EVP_MAC* mac = hmac_method();
  if (mac == nullptr) return unexpected(detail::openssl_failure("hmac unavailable"));
  detail::MacCtxPtr ctx(EVP_MAC_CTX_new(mac));
  if (!ctx) return unexpected(detail::openssl_failure("hmac context"));
  // A writable array because OSSL_PARAM_construct_utf8_string takes a non-const pointer; the size
  // 0 lets OpenSSL measure the string itself.
  char digest_name[] = "SHA256";
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest_name, 0),
      OSSL_PARAM_construct_end(),
  };
  // OpenSSL refuses a null key pointer even for an empty key.
  static const std::uint8_t empty_key = 0;
  const std::uint8_t* key_data = key.empty() ? &empty_key : key.data();
  if (EVP_MAC_init(ctx.get(), key_data, key.size(), params) != 1) {
    return unexpected(detail::openssl_failure("hmac key"));
  }
  return HmacSha256(std::move(ctx));
}

Expected<HmacSha256, std::string> HmacSha256::clone() const {
  // Copies the keyed state together with any data already fed, so a shared prefix can be hashed
  // once and then finished in several copies.
  detail::MacCtxPtr copy(EVP_MAC_CTX_dup(ctx_.get()));
  if (!copy) return unexpected(detail::openssl_failure("hmac copy"));
  return HmacSha256(std::move(copy));
}

HmacSha256& HmacSha256::update(std::span<const std::uint8_t> data) {
  if (!data.empty() && EVP_MAC_update(ctx_.get(), data.data(), data.size()) != 1) broken("hmac update");
  return *this;
}

Sha256Digest HmacSha256::finish() {
  Sha256Digest tag{};
  std::size_t size = 0;
  // The last argument is the buffer's capacity; size reports how much was written, and it must
  // fill the whole tag.
  if (EVP_MAC_final(ctx_.get(), tag.data(), &size, tag.size()) != 1 || size != tag.size()) broken("hmac final");
  return tag;
}

Expected<Sha256Digest, std::string> hmac_sha256(std::span<const std::uint8_t> key,
                                                std::span<const std::uint8_t> data) {
  auto hmac = HmacSha256::make(key);
  if (!hmac) return unexpected(std::move(hmac).error());
  return hmac->update(data).finish();
}

bool constant_time_equal(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  if (a.size() != b.size()) return false;
  // Two empty spans are equal without calling CRYPTO_memcmp; only the contents are compared in
  // constant time, not the lengths.
  if (a.empty()) return true;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace quorvanta::types::crypto
