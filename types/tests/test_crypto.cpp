/*
 * Checks the crypto helpers against fixed expected outputs and against their own contracts. It
 * covers SHA-256 and HMAC-SHA-256 digests, a byte comparison that also checks length, AES-256-GCM
 * sealing and opening, random fill, version-4 UUIDs, and Base64. Base64 decoding takes only the 64
 * alphabet characters, while encoding pads with '='. Every fallible call here returns an
 * expected-style value, which each test checks before dereferencing it or reading its error.
 */
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "quorvanta/types/crypto/aes_gcm.hpp"
#include "quorvanta/types/crypto/base64.hpp"
#include "quorvanta/types/crypto/hash.hpp"
#include "quorvanta/types/crypto/random.hpp"
#include "test_hex.hpp"

namespace quorvanta::types::crypto {
namespace {

using test::bytes_of;
using test::from_hex;

// The chained call shows that update can be chained, that an empty update adds nothing, and that
// the split input must match the one-shot digest.
TEST(Sha256, KnownDigests) {
  EXPECT_EQ(to_hex(sha256(std::string_view{})), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(to_hex(sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Fed in pieces, the same digest as in one piece.
  EXPECT_EQ(Sha256().update("a").update("").update("bc").finish(), sha256("abc"));
}

TEST(HmacSha256, KnownTags) {
  struct Case {
    Bytes key;
    Bytes data;
    std::string tag;
  };
  // The cases cover a 20-byte key, a short text key, and a 131-byte key longer than SHA-256's
  // 64-byte block. The last case has an empty key with empty data, which must still yield a tag
  // rather than an error.
  const Case cases[] = {
      {Bytes(20, 0x0b), bytes_of("Hi There"), "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {bytes_of("Jefe"), bytes_of("what do ya want for nothing?"),
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      // A key longer than the block is hashed first.
      {Bytes(131, 0xaa), bytes_of("Test Using Larger Than Block-Size Key - Hash Key First"),
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {Bytes{}, Bytes{}, "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"},
  };
  for (const auto& c : cases) {
    auto tag = hmac_sha256(c.key, c.data);
    // A failed result ends the whole test here, before the dereference on the next line.
    ASSERT_TRUE(tag);
    EXPECT_EQ(to_hex(*tag), c.tag);
  }
}

// The keyed object acts as a template: each clone must start from the keyed state, not from data
// fed to an earlier clone, so both rounds give the same tag.
TEST(HmacSha256, ClonesStartFreshUnderTheSameKey) {
  auto keyed = HmacSha256::make(bytes_of("Jefe"));
  ASSERT_TRUE(keyed);
  for (int i = 0; i < 2; ++i) {
    auto mac = keyed->clone();
    ASSERT_TRUE(mac);
    // The message split across two updates must give the tag the one-piece message gets in
    // KnownTags.
    mac->update(bytes_of("what do ya ")).update(bytes_of("want for nothing?"));
    EXPECT_EQ(to_hex(mac->finish()), "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  }
}

// A prefix of the other input still compares unequal, and two empty inputs compare equal.
TEST(ConstantTimeEqual, ComparesSizeAndBytes) {
  EXPECT_TRUE(constant_time_equal(Bytes{}, Bytes{}));
  EXPECT_TRUE(constant_time_equal(Bytes{1, 2}, Bytes{1, 2}));
  EXPECT_FALSE(constant_time_equal(Bytes{1, 2}, Bytes{1, 3}));
  EXPECT_FALSE(constant_time_equal(Bytes{1, 2}, Bytes{1, 2, 3}));
  EXPECT_FALSE(constant_time_equal(Bytes{}, Bytes{0}));
}

// The published AES-256-GCM vectors with an all-zero key and nonce.
TEST(AesGcm, KnownVectors) {
  const AesKey key{};
  const GcmNonce nonce{};
  struct Case {
    Bytes plain;
    Bytes sealed;
  };
  // Each sealed value is ciphertext followed by a 16-byte tag: empty plaintext seals to the tag
  // alone, and 16 plaintext bytes seal to 32 bytes.
  const Case cases[] = {
      {Bytes{}, from_hex("530f8afbc74536b9a963b4f1c4cb738b")},
      {Bytes(16, 0), from_hex("cea7403d4d606b6e074ec5d3baf39d18 d0d1c8a799996bf0265b98b5d48ab919")},
  };
  for (const auto& c : cases) {
    auto sealed = aes256_gcm_encrypt(key, nonce, c.plain);
    ASSERT_TRUE(sealed);
    EXPECT_EQ(*sealed, c.sealed);
    // Opening the expected bytes, rather than the fresh output, shows that decrypt reads the same
    // ciphertext-then-tag layout.
    auto opened = aes256_gcm_decrypt(key, nonce, c.sealed);
    ASSERT_TRUE(opened);
    EXPECT_EQ(*opened, c.plain);
  }
}

TEST(AesGcm, AnyChangeFailsAuthentication) {
  AesKey key{};
  key[0] = 7;
  const GcmNonce nonce{1, 2, 3};
  auto sealed = aes256_gcm_encrypt(key, nonce, bytes_of("secret text"));
  ASSERT_TRUE(sealed);
  // Flipping the low bit at every position, ciphertext and tag alike, must be refused as
  // Authentication, not as some other failure kind.
  for (std::size_t i = 0; i < sealed->size(); ++i) {
    Bytes altered = *sealed;
    altered[i] ^= 0x01;
    auto opened = aes256_gcm_decrypt(key, nonce, altered);
    ASSERT_FALSE(opened) << "byte " << i;
    EXPECT_EQ(opened.error().kind, CipherFailure::Kind::Authentication);
  }
  // A key that differs only in its last byte, and a different nonce, both fail to open a frame
  // sealed under the original pair.
  AesKey other = key;
  other[31] = 1;
  EXPECT_FALSE(aes256_gcm_decrypt(other, nonce, *sealed));
  EXPECT_FALSE(aes256_gcm_decrypt(key, GcmNonce{}, *sealed));
  // Fifteen bytes is shorter than one tag, so it cannot be opened; only failure is checked here,
  // not its kind.
  EXPECT_FALSE(aes256_gcm_decrypt(key, nonce, Bytes(15, 0)));
}

// Two 64-byte fills matching by chance is negligible, so equality would mean the buffer was not
// filled. An empty span must still succeed.
TEST(Random, FillsAndDiffers) {
  Bytes a(64), b(64);
  ASSERT_TRUE(random_bytes(a));
  ASSERT_TRUE(random_bytes(b));
  EXPECT_NE(a, b);
  EXPECT_TRUE(random_bytes(std::span<std::uint8_t>{}));
}

TEST(Uuid, VersionFourInCanonicalText) {
  // The text must be lowercase hex split 8-4-4-4-12, with version digit 4 and a variant digit from
  // 8 to b.
  const std::regex canonical("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    const Uuid id = Uuid::v4();
    // The high nibble of byte 6 is the version and the top two bits of byte 8 are the variant; the
    // regex checks the same bits in the text.
    EXPECT_EQ(id.bytes[6] >> 4, 4);
    EXPECT_EQ(id.bytes[8] & 0xC0, 0x80);
    const std::string text = id.to_string();
    EXPECT_TRUE(std::regex_match(text, canonical)) << text;
    seen.insert(text);
  }
  // One hundred distinct strings show that each v4 call draws new bytes.
  EXPECT_EQ(seen.size(), 100U);
  Uuid fixed;
  // Fixed bytes pin the grouping: 12345678, 9abc, 4def, 8001, 0203040506ff.
  fixed.bytes = {0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0x4d, 0xef, 0x80, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0xff};
  EXPECT_EQ(fixed.to_string(), "12345678-9abc-4def-8001-0203040506ff");
}

TEST(Base64, DecodesStandardAlphabetDroppingLeftoverBits) {
  struct Case {
    std::string_view text;
    Bytes bytes;
  };
  // Leftover characters decide the tail. One character is 6 bits and yields no byte; two yield one
  // byte with 4 bits dropped. So "QR" (Q=16, R=17) gives 010000 010001, whose first 8 bits are
  // 0x41, as with "QQ".
  const Case cases[] = {
      {"", {}},
      {"Q", {}},          // six bits make no byte
      {"QQ", {0x41}},
      {"QR", {0x41}},     // leftover bits are dropped unchecked
      {"QUI", {0x41, 0x42}},
      {"QUJD", {0x41, 0x42, 0x43}},
      {"+/+/", {0xFB, 0xFF, 0xBF}},
      {"AAECAwQFBgcICQ", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
  };
  for (const auto& c : cases) {
    auto decoded = decode_base64(c.text);
    ASSERT_TRUE(decoded) << c.text;
    EXPECT_EQ(*decoded, c.bytes) << c.text;
  }
}

// Padding, whitespace, the URL-safe '-' and '_', and non-ASCII bytes all fail with one error
// string, so callers must strip '=' before decoding.
TEST(Base64, RefusesEverythingOutsideTheAlphabet) {
  for (const std::string_view text : {"QUJD=", "QU=JD", "QUJD\n", " QUJD", "QU JD", "QUJ-", "QUJ_", "QUJ\xC3\xA9"}) {
    auto decoded = decode_base64(text);
    ASSERT_FALSE(decoded) << text;
    EXPECT_EQ(decoded.error(), "invalid base64 char");
  }
}

// Each started 3-byte group gives four characters: one byte gives two characters plus "==", two
// bytes give three plus "=".
TEST(Base64, EncodesWithPadding) {
  EXPECT_EQ(encode_base64(Bytes{}), "");
  EXPECT_EQ(encode_base64(Bytes{0x41}), "QQ==");
  EXPECT_EQ(encode_base64(Bytes{0x41, 0x42}), "QUI=");
  EXPECT_EQ(encode_base64(Bytes{0x41, 0x42, 0x43}), "QUJD");
  EXPECT_EQ(encode_base64(Bytes{0xFB, 0xFF, 0xBF}), "+/+/");
}

}  // namespace
}  // namespace quorvanta::types::crypto
