// The offline administrator store: one administrator credential kept on the
// computer so staff can unlock it while the cafe server is unreachable.
//
// Only Argon2id hashes of the user name and the password are stored, in two
// identical files ("local_admin.primary.json", "local_admin.backup.json"),
// each carrying an HMAC-SHA256 integrity tag over its payload. Reading heals
// the store: whenever one file is valid, both are rewritten from it.
//
// Every function that touches the files takes one process-wide lock, so two
// writers (a command and the heartbeat answer, or a load that heals) never
// interleave their writes through the shared ".tmp" names.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "quorvanta/stores/paths.hpp"
#include "quorvanta/base/expected.hpp"
#include "quorvanta/types/record.hpp"

namespace quorvanta::stores::local_admin {

inline constexpr const char* kFolderName = "auth";
inline constexpr const char* kPrimaryFileName = "local_admin.primary.json";
inline constexpr const char* kBackupFileName = "local_admin.backup.json";
inline constexpr const char* kTemporarySuffix = ".tmp";
// A record is a few hundred bytes; anything much larger is not one.
inline constexpr std::size_t kMaxFileSize = 64 * 1024;

// Reason texts.
inline constexpr const char* kStorageCorrupt = "localAdminStorageCorrupt";
inline constexpr const char* kUserOrPwdEmpty = "userOrPwdEmpty";
inline constexpr const char* kInvalidFileName = "invalidFileName";

// Argon2id parameters of every hash this store makes.
inline constexpr std::uint32_t kArgonMemoryKiB = 19456;
inline constexpr std::uint32_t kArgonIterations = 2;
inline constexpr std::uint32_t kArgonParallelism = 1;
inline constexpr std::size_t kArgonHashLength = 32;
inline constexpr std::size_t kArgonSaltLength = 16;

struct LocalAdminPayload {
  std::uint8_t version = 1;
  std::string username_hash;  // PHC string of the trimmed, lower-cased name
  std::string password_hash;  // PHC string of the password as entered
  std::uint64_t updated_at = 0;

  QV_RECORD(LocalAdminPayload, version, username_hash, password_hash, updated_at)
};

struct LocalAdminStored {
  LocalAdminPayload payload;
  std::string integrity_tag;  // 64 lower-case hexadecimal digits

  QV_RECORD(LocalAdminStored, payload, integrity_tag)
};

// The verdict on one file.
struct Missing {
  friend bool operator==(Missing, Missing) = default;
};
struct Corrupt {
  friend bool operator==(Corrupt, Corrupt) = default;
};
using StoredFileState = std::variant<Missing, LocalAdminStored, Corrupt>;

// The material of the two signing keys. The tag only detects damage and
// foreign edits made without the program's key; the key is a setting so an
// installation can carry its own, and its default opens every file written so
// far by this program.
//   current key       = store_label + separator + second_label
//   machine-bound key = store_label + separator + host + separator + user +
//                       separator + platform_word + separator + folder
struct SigningLabels {
  std::string store_label;       // 24 ASCII bytes by default
  std::string separator;         // one character
  std::string second_label;      // 13 ASCII bytes by default
  std::string platform_word;     // "linux"
  std::string host_placeholder;  // used when no host-name variable is set
  std::string user_placeholder;  // used when no user-name variable is set
};
SigningLabels default_signing_labels();
SigningLabels signing_labels();
void set_signing_labels(SigningLabels labels);

// The machine text: host ("COMPUTERNAME", else "HOSTNAME", else the
// placeholder), user ("USERNAME", else "USER", else the placeholder), the
// platform word and the folder path, joined by the separator. A variable that
// is not valid UTF-8 counts as unset.
std::string machine_text(const std::filesystem::path& folder, const EnvLookup& env, const SigningLabels& labels);
std::string current_key(const SigningLabels& labels);
std::string machine_bound_key(const std::filesystem::path& folder, const EnvLookup& env, const SigningLabels& labels);

// Trimmed of white space at both ends and lower-cased.
std::string prepare_user_name(std::string_view name);

// Argon2id PHC string of the secret with a fresh 16-byte salt.
Expected<std::string, std::string> hash_secret(std::string_view secret);
// True when the text has the PHC form: $id[$v=N][$params]$salt$hash with
// unpadded base64 salt and hash.
bool is_phc_string(std::string_view text);
// Checks a secret against a PHC string with the parameters written in it.
bool verify_secret(std::string_view phc, std::string_view secret);

// The compact JSON text that is signed.
std::string payload_json(const LocalAdminPayload& payload);
Expected<std::string, std::string> sign_with(std::span<const std::uint8_t> key, const LocalAdminPayload& payload);
Expected<std::string, std::string> sign_payload(const LocalAdminPayload& payload);

// The pretty file text (two spaces per level, no final newline).
std::string file_text(const LocalAdminStored& record);

// The store over one folder. `env` supplies the host and user names of the
// machine-bound key.
struct Options {
  EnvLookup env = process_env;
};

// Missing, Valid or Corrupt; an I/O error (or text that is not UTF-8) is an
// error text. A valid record comes back with the current key's tag.
Expected<StoredFileState, std::string> read_stored_file(const std::filesystem::path& folder,
                                                        const std::filesystem::path& file, const Options& options = {});

// The valid record (both files rewritten from it), none when no credential
// exists, or an error text ("localAdminStorageCorrupt" among them).
Expected<std::optional<LocalAdminStored>, std::string> load_with_auto_heal(const std::filesystem::path& folder,
                                                                           const Options& options = {});

// Writes the record to both files (primary first).
Expected<void, std::string> write_stored_redundant(const std::filesystem::path& folder, const LocalAdminStored& record);

// Writes through "<name>.tmp": flushed, renamed over the target, set to 0600,
// and with `sync_folder` the folder flushed too.
Expected<void, std::string> write_atomic_json(const std::filesystem::path& path, std::string_view bytes,
                                              bool sync_folder = true);
void sync_parent(const std::filesystem::path& path);

Expected<void, std::string> set_local_admin_credentials(const std::filesystem::path& folder, std::string_view user_name,
                                                        std::string_view password);
// Which parts of a login matched the stored credential (all false when none is stored).
struct CredentialCheck {
  bool stored = false;
  bool name_matches = false;
  bool password_matches = false;
  bool ok() const { return name_matches && password_matches; }
};
// Both hashes are always checked, so the time does not tell which part was wrong.
Expected<CredentialCheck, std::string> check_local_admin_credentials(const std::filesystem::path& folder,
                                                                     std::string_view user_name,
                                                                     std::string_view password,
                                                                     const Options& options = {});
// Both hashes are always checked; true only when both match.
Expected<bool, std::string> verify_local_admin_credentials(const std::filesystem::path& folder,
                                                           std::string_view user_name, std::string_view password,
                                                           const Options& options = {});
Expected<void, std::string> clear_local_admin_credentials(const std::filesystem::path& folder);

}  // namespace quorvanta::stores::local_admin

namespace quorvanta::stores::local_admin_writer {

// The writer the heartbeat answer calls with the administrator the cafe
// server pushed: signs with the machine-bound key for the folder and does not
// flush the folder. Logs nothing; the caller does.
Expected<void, std::string> write_local_admin(const std::filesystem::path& folder, std::string_view user_name,
                                              std::string_view password, const local_admin::Options& options = {});

}  // namespace quorvanta::stores::local_admin_writer
