// Hashes, keys and tags of the offline administrator store.
#include <argon2.h>

#include <array>
#include <mutex>

#include "quorvanta/stores/local_admin.hpp"
#include "quorvanta/types/codec.hpp"
#include "quorvanta/types/crypto/hash.hpp"
#include "quorvanta/types/crypto/random.hpp"
#include "quorvanta/types/json/write.hpp"
#include "quorvanta/types/text.hpp"
#include "quorvanta/types/unicode_case.hpp"

namespace quorvanta::stores::local_admin {
namespace {

// labels_slot holds the process-wide labels in a function-local static, filled from
// default_signing_labels on first use. Every read and write of it goes through g_labels_mutex.
std::mutex g_labels_mutex;
SigningLabels& labels_slot() {
  static SigningLabels labels = default_signing_labels();
  return labels;
}

bool is_valid_utf8(std::string_view text) {
  return !types::find_invalid_utf8(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// The first of the variables that is set and valid UTF-8.
std::string first_set(const EnvLookup& env, const char* first, const char* second, const std::string& fallback) {
  // Example: COMPUTERNAME unset and HOSTNAME "box" gives "box". A value that is set but not valid
  // UTF-8 is passed over like an unset one. A value that is set but empty is returned as it is.
  for (const char* name : {first, second}) {
    auto value = env(name);
    if (value && is_valid_utf8(*value)) return *value;
  }
  return fallback;
}

// Standard alphabet only, so '-', '_' and '=' are rejected.
bool is_b64_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// Unpadded standard base64 of at least 4 characters whose length leaves no
// single dangling character.
bool is_b64_field(std::string_view text) {
  // A length of 4n+1 cannot come from base64, since one character carries only 6 bits. So 5
  // characters are refused, while 6 (4 bytes) and 7 (5 bytes) pass.
  if (text.size() < 4 || text.size() % 4 == 1) return false;
  for (char c : text) {
    if (!is_b64_char(c)) return false;
  }
  return true;
}

// Accepts 1 to 32 characters of lower-case ASCII letters, digits and '-'.
bool is_identifier(std::string_view text) {
  if (text.empty() || text.size() > 32) return false;
  for (char c : text) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

// Accepts 1 to 10 ASCII digits, leading zeros included. The value is never converted to a number.
bool is_decimal(std::string_view text) {
  if (text.empty() || text.size() > 10) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// "k=v,k=v": lower-case names, values of base64 characters, "-" and ".".
bool is_param_list(std::string_view text) {
  // Each comma-separated pair needs a valid name and a non-empty value. Example: "m=65536,t=3,p=4"
  // passes. A trailing comma, as in "m=1,", leaves an empty pair with no '=' and fails.
  while (true) {
    const auto comma = text.find(',');
    const std::string_view pair = text.substr(0, comma);
    const auto equals = pair.find('=');
    if (equals == std::string_view::npos || !is_identifier(pair.substr(0, equals))) return false;
    const std::string_view value = pair.substr(equals + 1);
    if (value.empty()) return false;
    for (char c : value) {
      if (!(is_b64_char(c) || c == '-' || c == '.')) return false;
    }
    if (comma == std::string_view::npos) return true;
    text.remove_prefix(comma + 1);
  }
}

}  // namespace

// These labels apply until set_signing_labels replaces them. store_label and second_label form the
// current key, and the placeholders stand in for unset host and user variables.
SigningLabels default_signing_labels() {
  return SigningLabels{"quorvanta-local-admin-v1", "|", "offline-admin", "linux", "unknown-host", "unknown-user"};
}

SigningLabels signing_labels() {
  std::lock_guard lock(g_labels_mutex);
  return labels_slot();
}

// Labels that change a key make tags written under the old labels fail to match, so such copies
// then read as Corrupt.
void set_signing_labels(SigningLabels labels) {
  std::lock_guard lock(g_labels_mutex);
  labels_slot() = std::move(labels);
}

// Example: host "box", user "u1", separator "|", platform word "linux" and folder "/d" give
// "box|u1|linux|/d".
std::string machine_text(const std::filesystem::path& folder, const EnvLookup& env, const SigningLabels& labels) {
  const std::string host = first_set(env, "COMPUTERNAME", "HOSTNAME", labels.host_placeholder);
  const std::string user = first_set(env, "USERNAME", "USER", labels.user_placeholder);
  const std::string& sep = labels.separator;
  return host + sep + user + sep + labels.platform_word + sep + folder.string();
}

std::string current_key(const SigningLabels& labels) {
  return labels.store_label + labels.separator + labels.second_label;
}

// Because machine_text is part of the key, it changes with the host, the user or the folder path.
// A file moved elsewhere then only verifies if it carries a current-key tag.
std::string machine_bound_key(const std::filesystem::path& folder, const EnvLookup& env, const SigningLabels& labels) {
  return labels.store_label + labels.separator + machine_text(folder, env, labels);
}

std::string prepare_user_name(std::string_view name) {
  return types::unicode_lowercase(types::trim_white_space(name));
}

// Each call draws a fresh random salt, so hashing the same secret twice gives different strings.
// The buffer is sized with argon2_encodedlen and then cut at the first NUL the library writes.
Expected<std::string, std::string> hash_secret(std::string_view secret) {
  std::array<std::uint8_t, kArgonSaltLength> salt{};
  if (auto drawn = types::crypto::random_bytes(salt); !drawn) return unexpected(std::move(drawn).error());
  std::string encoded(argon2_encodedlen(kArgonIterations, kArgonMemoryKiB, kArgonParallelism, kArgonSaltLength,
                                        kArgonHashLength, Argon2_id),
                      '\0');
  const int rc =
      argon2id_hash_encoded(kArgonIterations, kArgonMemoryKiB, kArgonParallelism, secret.data(), secret.size(),
                            salt.data(), salt.size(), kArgonHashLength, encoded.data(), encoded.size());
  if (rc != ARGON2_OK) return unexpected(std::string(argon2_error_message(rc)));
  encoded.resize(encoded.find('\0'));
  return encoded;
}

// Checks only the shape, not whether the algorithm is known. The text is '$' followed by at most 6
// parts separated by '$': an identifier, an optional "v=" with a decimal, an optional parameter
// list, then salt and hash in base64. Example: "$argon2id$v=19$m=65536,t=3,p=4$S$H" has 5 parts.
// After the version, at=2 and count-at=3, so the parameter list is taken and two parts remain.
bool is_phc_string(std::string_view text) {
  if (text.empty() || text.front() != '$') return false;
  text.remove_prefix(1);
  std::array<std::string_view, 6> parts{};
  std::size_t count = 0;
  while (true) {
    if (count == parts.size()) return false;
    const auto dollar = text.find('$');
    parts[count++] = text.substr(0, dollar);
    if (dollar == std::string_view::npos) break;
    text.remove_prefix(dollar + 1);
  }
  // id, [v=N], [params], salt, hash
  if (count < 3 || !is_identifier(parts[0])) return false;
  std::size_t at = 1;
  if (parts[at].starts_with("v=")) {
    if (!is_decimal(parts[at].substr(2))) return false;
    ++at;
  }
  if (count - at == 3) {
    if (!is_param_list(parts[at])) return false;
    ++at;
  }
  return count - at == 2 && is_b64_field(parts[at]) && is_b64_field(parts[at + 1]);
}

// Picks the Argon2 variant from the prefix. Any other prefix returns false without calling the
// library. argon2_verify reads the salt and parameters from phc itself.
bool verify_secret(std::string_view phc, std::string_view secret) {
  argon2_type type{};
  if (phc.starts_with("$argon2id$")) {
    type = Argon2_id;
  } else if (phc.starts_with("$argon2i$")) {
    type = Argon2_i;
  } else if (phc.starts_with("$argon2d$")) {
    type = Argon2_d;
  } else {
    return false;
  }
  const std::string encoded(phc);  // the library wants a terminated string
  return argon2_verify(encoded.c_str(), secret.data(), secret.size(), type) == ARGON2_OK;
}

std::string payload_json(const LocalAdminPayload& payload) {
  return types::to_json_text(payload);
}

// The tag is HMAC-SHA256 over the compact JSON of the payload, written as hex. A change to any
// payload field, or to how it serializes, changes the tag.
Expected<std::string, std::string> sign_with(std::span<const std::uint8_t> key, const LocalAdminPayload& payload) {
  const std::string json = payload_json(payload);
  auto tag = types::crypto::hmac_sha256(key, types::crypto::detail::as_bytes(json));
  if (!tag) return unexpected(std::move(tag).error());
  return types::crypto::to_hex(*tag);
}

Expected<std::string, std::string> sign_payload(const LocalAdminPayload& payload) {
  const std::string key = current_key(signing_labels());
  return sign_with(types::crypto::detail::as_bytes(key), payload);
}

std::string file_text(const LocalAdminStored& record) {
  return types::to_json_text(record, types::JsonStyle::Pretty);
}

}  // namespace quorvanta::stores::local_admin
