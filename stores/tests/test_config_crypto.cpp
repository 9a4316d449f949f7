/*
 * Tests the config encryption: a pinned default key derived from the labels, the sealed container
 * checked against a fixed AES-256-GCM answer, round trips, refusal of damaged input, and the
 * legacy key bound to host, user, platform and folder. Environment variables come from env_of maps
 * and never from the process environment, so results do not depend on the machine running the
 * tests. KeyIsASetting changes the process-wide labels that encrypt and key_labels() read, then
 * restores the defaults.
 */
#include "quorvanta/stores/config_crypto.hpp"

#include <gtest/gtest.h>

#include <map>

namespace quorvanta::stores::config_crypto {
namespace {

// Writes two lowercase hex digits per byte, high nibble first, so 0xAB gives "ab"; iterating as
// unsigned char keeps bytes above 0x7F from going negative before the shift.
std::string hex(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

EnvLookup env_of(std::map<std::string, std::string> vars) {
  // The map is moved into the closure, which owns it from then on; a name missing from the map
  // gives nullopt, while a name mapped to an empty string gives that empty string.
  return [vars = std::move(vars)](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

// The default key material: files written so far open only with exactly this.
TEST(ConfigCrypto, DefaultKeyIsPinned) {
  const auto labels = default_key_labels();
  EXPECT_EQ(labels.config_label.size(), 26U);
  EXPECT_EQ(labels.shared_key_label.size(), 37U);
  const auto key = current_key(labels);
  ASSERT_TRUE(key);
  EXPECT_EQ(hex(std::string_view(reinterpret_cast<const char*>(key->data()), key->size())),
            "ccf428c1b2b5a93d5a38d56bb26c49b751ce4a1e3aeb597fde83be86a83eb6e3");
}

// AES-256-GCM known answer (all-zero key, nonce and 16-byte text), so the
// container is standard GCM that any implementation opens.
TEST(ConfigCrypto, ContainerLayoutKnownAnswer) {
  const Key key{};
  const Nonce nonce{};
  auto sealed = encrypt_with(key, nonce, std::string(16, '\0'));
  ASSERT_TRUE(sealed);
  EXPECT_EQ(hex(*sealed),
            "56514331"                          // "VQC1"
            "000000000000000000000000"          // nonce
            "cea7403d4d606b6e074ec5d3baf39d18"  // ciphertext
            "d0d1c8a799996bf0265b98b5d48ab919");  // tag
  // Offset 16 skips the 4 magic bytes and the 12-byte nonce, leaving the ciphertext and tag.
  auto plain = try_decrypt(key, nonce, std::string_view(*sealed).substr(16));
  ASSERT_TRUE(plain);
  EXPECT_EQ(*plain, std::string(16, '\0'));
}

TEST(ConfigCrypto, RoundTripWithFreshNonces) {
  const std::string text = "{\n  \"server_host\": \"h\"\n}";
  auto a = encrypt(text);
  auto b = encrypt(text);
  ASSERT_TRUE(a && b);
  // The text is wrapped in 4 magic + 12 nonce + 16 tag = 32 bytes, and each call draws its own
  // nonce.
  EXPECT_EQ(a->size(), 32 + text.size());
  EXPECT_EQ(a->substr(0, 4), "VQC1");
  EXPECT_NE(*a, *b);
  for (const auto* sealed : {&*a, &*b}) {
    auto opened = decrypt(*sealed, "/any", env_of({}), key_labels());
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(opened->plain, text);
    EXPECT_FALSE(opened->legacy);
  }
}

TEST(ConfigCrypto, RefusesDamage) {
  auto sealed = encrypt("{}");
  ASSERT_TRUE(sealed);
  // 31 bytes is one short of the 32-byte minimum container.
  EXPECT_EQ(decrypt(sealed->substr(0, 31), "/f").error(), "data too short");
  std::string bad_magic = *sealed;
  bad_magic[3] = '2';
  EXPECT_EQ(decrypt(bad_magic, "/f").error(), "invalid magic header");
  // Flipping the low bit of any byte from the nonce onward breaks authentication, so damage to the
  // nonce, ciphertext or tag all gives the same error.
  for (std::size_t i = 4; i < sealed->size(); ++i) {
    std::string damaged = *sealed;
    damaged[i] = static_cast<char>(damaged[i] ^ 0x01);
    auto opened = decrypt(damaged, "/f");
    ASSERT_FALSE(opened) << i;
    EXPECT_EQ(opened.error(), "decrypt_failed") << i;
  }
}

TEST(ConfigCrypto, LegacyMachineKey) {
  const auto env = env_of({{"HOSTNAME", "seat-07"}, {"USER", "cafe"}});
  EXPECT_EQ(legacy_machine_text("/home/cafe/.config/Quorvanta", env), "seat-07|cafe|linux|/home/cafe/.config/Quorvanta");
  const auto key = legacy_key(key_labels(), "/home/cafe/.config/Quorvanta", env);
  ASSERT_TRUE(key);
  auto sealed = encrypt_with(*key, Nonce{1, 2, 3}, "legacy text");
  ASSERT_TRUE(sealed);

  auto opened = decrypt(*sealed, "/home/cafe/.config/Quorvanta", env, key_labels());
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->plain, "legacy text");
  // The current key cannot open this container, so decrypt used the legacy key built from the
  // folder and env, and flags that.
  EXPECT_TRUE(opened->legacy);
  // Another host name, user or folder: no longer opens.
  EXPECT_FALSE(decrypt(*sealed, "/home/cafe/.config/Quorvanta", env_of({{"HOSTNAME", "seat-08"}, {"USER", "cafe"}}),
                       key_labels()));
  EXPECT_FALSE(decrypt(*sealed, "/elsewhere/Quorvanta", env, key_labels()));
}

TEST(ConfigCrypto, MachineTextSources) {
  struct Case {
    std::map<std::string, std::string> vars;
    const char* text;
  };
  const Case cases[] = {
      {{}, "unknown-host|unknown-user|linux|/f"},
      {{{"COMPUTERNAME", "A"}, {"HOSTNAME", "B"}, {"USERNAME", "C"}, {"USER", "D"}}, "A|C|linux|/f"},
      {{{"HOSTNAME", "B"}, {"USER", "D"}}, "B|D|linux|/f"},
      {{{"COMPUTERNAME", ""}, {"HOSTNAME", "B"}}, "|unknown-user|linux|/f"},           // empty is used
      {{{"COMPUTERNAME", "bad\xFF"}, {"HOSTNAME", "B"}}, "B|unknown-user|linux|/f"},   // not UTF-8: unset
  };
  // COMPUTERNAME wins over HOSTNAME and USERNAME over USER; an empty value is kept, a non-UTF-8
  // value counts as unset so the next name is tried, and otherwise the placeholders fill in.
  for (const auto& c : cases) EXPECT_EQ(legacy_machine_text("/f", env_of(c.vars)), c.text);
  EXPECT_EQ(std::string("unknown-host").size(), 12U);
  EXPECT_EQ(std::string("unknown-user").size(), 12U);
}

// The key is a setting: another value writes files the default cannot open,
// and the default opens what it wrote.
TEST(ConfigCrypto, KeyIsASetting) {
  const auto defaults = default_key_labels();
  auto under_default = encrypt("{}");
  ASSERT_TRUE(under_default);
  set_key_labels(KeyLabels{defaults.config_label, "another-shared-key-label-of-the-cafe!"});
  auto under_other = encrypt("{}");
  ASSERT_TRUE(under_other);
  EXPECT_FALSE(decrypt(*under_default, "/f", env_of({}), key_labels()));
  EXPECT_TRUE(decrypt(*under_other, "/f", env_of({}), key_labels()));
  // Later encrypt calls in this process read the same setting, so the defaults must go back.
  set_key_labels(defaults);
  EXPECT_TRUE(decrypt(*under_default, "/f", env_of({}), key_labels()));
  EXPECT_FALSE(decrypt(*under_other, "/f", env_of({}), key_labels()));
}

}  // namespace
}  // namespace quorvanta::stores::config_crypto
