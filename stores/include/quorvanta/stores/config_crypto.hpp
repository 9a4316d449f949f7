// The cipher container of "client_config.dat":
//
//   "VQC1" | 12-byte nonce | AES-256-GCM ciphertext | 16-byte tag
//
// Written under the current key only; read under the current key, then under
// the legacy machine-bound key of earlier versions. Both keys are computed when
// needed and never stored. The key material is a setting (KeyLabels) whose
// default opens every file written so far.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "quorvanta/stores/paths.hpp"
#include "quorvanta/base/expected.hpp"

namespace quorvanta::stores::config_crypto {

inline constexpr std::string_view kMagic = "VQC1";  // 0x31435156 little-endian
inline constexpr std::size_t kNonceSize = 12;
inline constexpr std::size_t kTagSize = 16;
inline constexpr std::size_t kMinContainerSize = 4 + kNonceSize + kTagSize;  // 32

using Key = std::array<std::uint8_t, 32>;
using Nonce = std::array<std::uint8_t, kNonceSize>;

// current key = SHA-256(config_label + shared_key_label)
// legacy key  = SHA-256(config_label + host|user|linux|folder)
struct KeyLabels {
  std::string config_label;      // 26 bytes by default
  std::string shared_key_label;  // 37 bytes by default
};
KeyLabels default_key_labels();
// The process-wide setting, read at every encryption and decryption.
KeyLabels key_labels();
void set_key_labels(KeyLabels labels);

// The machine text of the legacy key: host name ("COMPUTERNAME", else
// "HOSTNAME", else "unknown-host"), user name ("USERNAME", else "USER", else
// "unknown-user"), "linux" and the folder path, joined by "|". A variable that
// is not valid UTF-8 counts as unset; an empty one is used as it is.
std::string legacy_machine_text(const std::filesystem::path& folder, const EnvLookup& env);

// None only when the digest itself fails (no memory).
std::optional<Key> current_key(const KeyLabels& labels);
std::optional<Key> legacy_key(const KeyLabels& labels, const std::filesystem::path& folder, const EnvLookup& env);

// The container of `plain` under the current key with a fresh nonce.
Expected<std::string, std::string> encrypt(std::string_view plain, const KeyLabels& labels);
inline Expected<std::string, std::string> encrypt(std::string_view plain) { return encrypt(plain, key_labels()); }
// Encryption under a given key and nonce (tests build legacy files with it).
Expected<std::string, std::string> encrypt_with(const Key& key, const Nonce& nonce, std::string_view plain);

struct Decrypted {
  std::string plain;
  bool legacy = false;  // the legacy machine-bound key opened it
};
// Errors: "data too short", "invalid magic header", "decrypt_failed".
Expected<Decrypted, std::string> decrypt(std::string_view data, const std::filesystem::path& folder,
                                         const EnvLookup& env, const KeyLabels& labels);
inline Expected<Decrypted, std::string> decrypt(std::string_view data, const std::filesystem::path& folder) {
  return decrypt(data, folder, process_env, key_labels());
}

// `data` is the ciphertext followed by its tag. The tag is verified before any
// plain text is handed out; every failure is "decrypt_failed".
Expected<std::string, std::string> try_decrypt(const Key& key, const Nonce& nonce, std::string_view data);

}  // namespace quorvanta::stores::config_crypto
