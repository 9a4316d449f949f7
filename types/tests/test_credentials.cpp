/*
 * Checks credential decryption against an independent OpenSSL sealer. The key is SHA-256 of the
 * domain label followed by the key text. A server message is base64 of a 12-byte nonce, the
 * AES-256-GCM ciphertext and a 16-byte tag. The tests cover the accepted base64 forms, the exact
 * error text of each failure, the UTF-8 check on the plaintext and encrypt_with_key as the
 * inverse. They also cover the domain label, which is shared state that each DomainLabel test
 * restores.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <memory>

#include "quorvanta/types/crypto/credentials.hpp"
#include "test_hex.hpp"

namespace quorvanta::types::crypto {
namespace {

using test::bytes_of;

// The key as the server derives it, computed with OpenSSL directly.
AesKey openssl_key(std::string_view label, std::string_view password) {
  // The label comes first with no separator before the key text, so changing the label changes the
  // key for the same password.
  const Bytes input = bytes_of(std::string(label) + std::string(password));
  AesKey key{};
  SHA256(input.data(), input.size(), key.data());
  return key;
}

// What the server sends: base64(nonce || AES-256-GCM(plain) || tag), sealed
// with OpenSSL directly so the reader is checked against an independent writer.
std::string server_text(const Bytes& plain, std::string_view password, bool padded = true) {
  const AesKey key = openssl_key(kDefaultDomainLabel, password);
  const Bytes nonce{0xa0, 0xa1, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xab};
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  Bytes message = nonce;
  message.resize(nonce.size() + plain.size() + 16);
  int n = 0;
  EXPECT_EQ(EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()), 1);
  // GCM output is as long as its input, so with an empty plaintext nothing goes through Update. n
  // stays 0, and Final writes no bytes.
  if (!plain.empty()) {
    EXPECT_EQ(EVP_EncryptUpdate(ctx.get(), message.data() + 12, &n, plain.data(), static_cast<int>(plain.size())), 1);
  }
  EXPECT_EQ(EVP_EncryptFinal_ex(ctx.get(), message.data() + 12 + n, &n), 1);
  // The tag is written right after the ciphertext, at offset 12 + plain size.
  EXPECT_EQ(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, 16, message.data() + 12 + plain.size()), 1);
  // EVP_EncodeBlock writes four characters for every three input bytes, padding the last group,
  // and then a terminating NUL. That is why the buffer has one extra byte and is then resized to
  // the count written.
  std::string text(4 * ((message.size() + 2) / 3) + 1, '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), message.data(),
                                      static_cast<int>(message.size()));
  text.resize(static_cast<std::size_t>(written));
  if (!padded) text.erase(text.find_last_not_of('=') + 1);
  return text;
}

constexpr std::string_view kPassword = "cafe-secret";
const std::string kPlain = R"({"username":"admin","password":"p@ss1"})";

TEST(DeriveKey, HashesTheLabelThenTheKeyText) {
  EXPECT_EQ(kDefaultDomainLabel.size(), 23U);
  EXPECT_EQ(domain_label(), kDefaultDomainLabel);
  EXPECT_EQ(derive_key("pw"), openssl_key(kDefaultDomainLabel, "pw"));
  EXPECT_EQ(derive_key(""), openssl_key(kDefaultDomainLabel, ""));
  // The key text is hashed as given, so a trailing space yields a different key.
  EXPECT_NE(derive_key("pw "), derive_key("pw"));
}

TEST(DecryptWithKey, ReadsTheServersText) {
  struct Case {
    const char* name;
    std::string text;
  };
  const std::string padded = server_text(bytes_of(kPlain), kPassword);
  // The 39-byte plaintext plus 28 bytes of nonce and tag makes 67 bytes. That leaves one byte in
  // the last group of three, which base64 pads with two '='.
  ASSERT_EQ(padded.substr(padded.size() - 2), "==");  // the fixture must carry padding
  const Case cases[] = {
      {"padded", padded},
      {"unpadded", server_text(bytes_of(kPlain), kPassword, false)},
      {"extra padding", padded + "====="},
  };
  for (const auto& c : cases) {
    auto plain = decrypt_with_key(c.text, kPassword);
    ASSERT_TRUE(plain) << c.name << ": " << plain.error();
    EXPECT_EQ(*plain, kPlain) << c.name;
  }
}

TEST(DecryptWithKey, NonceAndTagAloneGiveEmptyText) {
  const std::string text = server_text(Bytes{}, kPassword);
  auto plain = decrypt_with_key(text, kPassword);
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_EQ(*plain, "");
}

TEST(DecryptWithKey, Failures) {
  const std::string good = server_text(bytes_of(kPlain), kPassword);
  std::string altered = good;
  // Changing one base64 character changes a byte of the sealed message, so the GCM tag no longer
  // checks.
  altered[20] = altered[20] == 'A' ? 'B' : 'A';
  // An empty plaintext seals to 28 bytes, which is 40 base64 characters. The first 36 characters
  // decode to 27 bytes, one short of a nonce plus a tag.
  const std::string short_text = server_text(Bytes{}, kPassword).substr(0, 36);  // 27 bytes
  struct Case {
    const char* name;
    std::string text;
    std::string key;
    std::string error;
  };
  const Case cases[] = {
      {"empty key", good, "", "connection_key_required"},
      {"blank key, text not looked at", "!!!", "   ", "connection_key_required"},
      {"tabs and line breaks", good, "\t\r\n ", "connection_key_required"},
      {"ideographic space", good, "\xE3\x80\x80", "connection_key_required"},
      {"trailing line break", good + "\n", std::string(kPassword), "invalid base64 char"},
      {"inner space", good.substr(0, 10) + " " + good.substr(10), std::string(kPassword), "invalid base64 char"},
      {"padding inside", "QQ==" + good, std::string(kPassword), "invalid base64 char"},
      {"url-safe alphabet", good.substr(0, 8) + "-_" + good.substr(10), std::string(kPassword),
       "invalid base64 char"},
      {"empty text", "", std::string(kPassword), "data too short"},
      {"only padding", "====", std::string(kPassword), "data too short"},
      {"27 bytes", short_text, std::string(kPassword), "data too short"},
      {"trailing space in key", good, std::string(kPassword) + " ", "decrypt_failed"},
      {"other password", server_text(bytes_of(kPlain), "another"), std::string(kPassword), "decrypt_failed"},
      {"altered data", altered, std::string(kPassword), "decrypt_failed"},
  };
  for (const auto& c : cases) {
    auto plain = decrypt_with_key(c.text, c.key);
    ASSERT_FALSE(plain) << c.name;
    EXPECT_EQ(plain.error(), c.error) << c.name;
  }
}

TEST(DecryptWithKey, PlaintextMustBeUtf8) {
  auto plain = decrypt_with_key(server_text(Bytes{'o', 'k', 0xFF}, kPassword), kPassword);
  ASSERT_FALSE(plain);
  // Only the error's prefix is checked; the rest describes the UTF-8 fault.
  EXPECT_EQ(plain.error().rfind("utf8: ", 0), 0U) << plain.error();
}

TEST(DecryptWithKey, EncryptWithKeyIsTheOtherSide) {
  auto text = encrypt_with_key(kPlain, kPassword);
  ASSERT_TRUE(text);
  auto plain = decrypt_with_key(*text, kPassword);
  ASSERT_TRUE(plain);
  EXPECT_EQ(*plain, kPlain);
  EXPECT_NE(*encrypt_with_key(kPlain, kPassword), *text);  // a fresh nonce each time
}

class DomainLabel : public ::testing::Test {
 protected:
  // The label is kept across tests, so each test here resets it to the default when it ends.
  void TearDown() override { ASSERT_TRUE(set_domain_label(kDefaultDomainLabel)); }
};

TEST_F(DomainLabel, IsASettingOfExactly23PrintableBytes) {
  const std::string text = server_text(bytes_of(kPlain), kPassword);
  const std::string other = "another-label-of-23-byt";
  ASSERT_EQ(other.size(), 23U);
  ASSERT_TRUE(set_domain_label(other));
  EXPECT_EQ(domain_label(), other);
  EXPECT_EQ(derive_key(kPassword), openssl_key(other, kPassword));
  // Text sealed under the default label no longer decrypts once the label has changed.
  auto plain = decrypt_with_key(text, kPassword);
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error(), "decrypt_failed");

  // The rejected labels are one too short, one of 24 bytes, and one of 23 bytes that ends in a
  // line break. After each refusal, the previous label stays in place.
  for (const std::string_view bad : {std::string_view("short"), std::string_view("quorvanta-credential-v12"),
                                     std::string_view("quorvanta-credential-v\n")}) {
    EXPECT_FALSE(set_domain_label(bad)) << bad;
  }
  EXPECT_EQ(domain_label(), other);
}

}  // namespace
}  // namespace quorvanta::types::crypto
