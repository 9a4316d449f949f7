// The files of the offline administrator store: reading with healing, the
// redundant crash-safe writes, and the credential operations.
#include "quorvanta/stores/local_admin.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>

#include "quorvanta/base/unique_fd.hpp"
#include "quorvanta/stores/atomic_file.hpp"
#include "quorvanta/types/codec.hpp"
#include "quorvanta/types/crypto/hash.hpp"
#include "quorvanta/types/json/read.hpp"
#include "quorvanta/types/text.hpp"

namespace quorvanta::stores::local_admin {
namespace {

// One lock for every reader and writer of the store in this process: loads
// heal (and so write), and all writers share the same ".tmp" names.
std::mutex g_store_mutex;

// Turns an errno value into the C library's message text, which the functions below return as
// their error string.
std::string errno_text(int error) {
  return std::strerror(error);
}

// Whole seconds since the Unix epoch from the system clock. A clock set before the epoch gives 0,
// so a negative count is never cast into a huge unsigned value.
std::uint64_t unix_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
}

// True for empty text and for text that trim_white_space reduces to nothing.
bool is_blank(std::string_view text) {
  return types::trim_white_space(text).empty();
}

// Compares two tag texts as raw bytes through constant_time_equal rather than with ==.
bool tags_equal(std::string_view a, std::string_view b) {
  return types::crypto::constant_time_equal(types::crypto::detail::as_bytes(a), types::crypto::detail::as_bytes(b));
}

// Makes sure the folder and its parents exist before narrowing the mode. A creation error is
// returned as is and stops before the mode change.
Expected<void, std::string> prepare_folder(const std::filesystem::path& folder) {
  if (auto made = create_folders(folder, 0777); !made) return made;
  ::chmod(folder.c_str(), 0700);  // owner only; a failure leaves the folder as it was
  return {};
}

// Serializes the record once and writes the same text to the primary file, then to the backup. A
// failure on the primary returns before the backup is touched, so the backup keeps its earlier
// content for the next load to heal from.
Expected<void, std::string> write_both(const std::filesystem::path& folder, const LocalAdminStored& record,
                                       bool sync_folder) {
  const std::string text = file_text(record);
  if (auto primary = write_atomic_json(folder / kPrimaryFileName, text, sync_folder); !primary) return primary;
  return write_atomic_json(folder / kBackupFileName, text, sync_folder);
}

// The caller must hold g_store_mutex. Prepares the folder and writes both copies, syncing the
// folder after each rename so that the new names survive a crash.
Expected<void, std::string> write_stored_redundant_locked(const std::filesystem::path& folder,
                                                          const LocalAdminStored& record) {
  if (auto ready = prepare_folder(folder); !ready) return ready;
  return write_both(folder, record, true);
}

// The caller must hold g_store_mutex. A read error on either copy aborts the load; a missing or
// corrupt copy does not. The first valid copy, primary before backup, is rewritten to both files,
// so a broken twin is restored on every successful load. Both copies missing means no credentials,
// given as an empty optional. Any other mix, such as one missing and one corrupt, is
// kStorageCorrupt.
Expected<std::optional<LocalAdminStored>, std::string> load_locked(const std::filesystem::path& folder,
                                                                   const Options& options) {
  if (auto made = create_folders(folder, 0777); !made) return unexpected(std::move(made).error());
  auto primary = read_stored_file(folder, folder / kPrimaryFileName, options);
  if (!primary) return unexpected(std::move(primary).error());
  auto backup = read_stored_file(folder, folder / kBackupFileName, options);
  if (!backup) return unexpected(std::move(backup).error());

  // Example: with the primary Corrupt and the backup valid, good points at the backup, and both
  // files are then rewritten from it.
  const LocalAdminStored* good = std::get_if<LocalAdminStored>(&*primary);
  if (good == nullptr) good = std::get_if<LocalAdminStored>(&*backup);
  if (good != nullptr) {
    if (auto healed = write_stored_redundant_locked(folder, *good); !healed)
      return unexpected(std::move(healed).error());
    return std::optional<LocalAdminStored>(*good);
  }
  if (std::holds_alternative<Missing>(*primary) && std::holds_alternative<Missing>(*backup)) {
    return std::optional<LocalAdminStored>();
  }
  return unexpected(std::string(kStorageCorrupt));
}

// The name is trimmed and lower-cased by prepare_user_name before hashing, so spacing and case
// differences in the name give matching hashes. The password is only checked for blankness and is
// hashed exactly as given. Each hash_secret call draws its own salt. The payload gets version
// field 1 and the current time.
Expected<LocalAdminPayload, std::string> hashed_payload(std::string_view user_name, std::string_view password) {
  const std::string name = prepare_user_name(user_name);
  if (name.empty() || is_blank(password)) return unexpected(std::string(kUserOrPwdEmpty));
  auto name_hash = hash_secret(name);
  if (!name_hash) return unexpected(std::move(name_hash).error());
  auto password_hash = hash_secret(password);
  if (!password_hash) return unexpected(std::move(password_hash).error());
  return LocalAdminPayload{1, std::move(*name_hash), std::move(*password_hash), unix_now()};
}

}  // namespace

// Sorts one copy into Missing, Corrupt or a valid record. Any stat failure counts as Missing. A
// regular file over kMaxFileSize is Corrupt before any read. The read is capped as well, and its
// "file too large" error also maps to Corrupt. Invalid UTF-8 is an error rather than Corrupt, so
// the load fails instead of healing over it.
Expected<StoredFileState, std::string> read_stored_file(const std::filesystem::path& folder,
                                                        const std::filesystem::path& file, const Options& options) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return StoredFileState(Missing{});
  if (S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) > kMaxFileSize) return StoredFileState(Corrupt{});

  auto content = read_whole_file(file, kMaxFileSize);
  if (!content) {
    if (content.error().message == "file too large") return StoredFileState(Corrupt{});
    return unexpected(std::move(content).error().message);
  }
  const std::string& text = *content;
  if (types::find_invalid_utf8(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())) {
    return unexpected(std::string("stream did not contain valid UTF-8"));
  }

  // A parse failure, a blank hash or a hash that is not a PHC string each make this copy Corrupt,
  // which lets its twin overwrite it.
  auto parsed = types::from_json_text<LocalAdminStored>(text);
  if (!parsed) return StoredFileState(Corrupt{});
  LocalAdminStored record = std::move(*parsed);
  const LocalAdminPayload& payload = record.payload;
  if (is_blank(payload.username_hash) || is_blank(payload.password_hash)) return StoredFileState(Corrupt{});
  if (!is_phc_string(payload.username_hash) || !is_phc_string(payload.password_hash)) {
    return StoredFileState(Corrupt{});
  }

  // The tag is accepted if it matches the current fixed key. Failing that, it is checked against
  // the key bound to this folder, host and user, which is the key write_local_admin uses. The
  // machine-bound key is only computed when the first check fails.
  const SigningLabels labels = signing_labels();
  const auto current = sign_payload(payload);
  bool valid = current && tags_equal(*current, record.integrity_tag);
  if (!valid) {
    const std::string key = machine_bound_key(folder, options.env, labels);
    const auto bound = sign_with(types::crypto::detail::as_bytes(key), payload);
    valid = bound && tags_equal(*bound, record.integrity_tag);
  }
  if (!valid) return StoredFileState(Corrupt{});
  // Once a copy is accepted, its tag is replaced by the current-key tag whenever that could be
  // computed. The healing write in load_locked therefore stores both copies under the current key.
  if (current) record.integrity_tag = *current;
  return StoredFileState(std::move(record));
}

// Returns an empty optional when neither copy exists. It can rewrite both files as a side effect.
Expected<std::optional<LocalAdminStored>, std::string> load_with_auto_heal(const std::filesystem::path& folder,
                                                                           const Options& options) {
  std::lock_guard lock(g_store_mutex);
  return load_locked(folder, options);
}

Expected<void, std::string> write_stored_redundant(const std::filesystem::path& folder,
                                                   const LocalAdminStored& record) {
  std::lock_guard lock(g_store_mutex);
  return write_stored_redundant_locked(folder, record);
}

// Writes to the file name plus kTemporarySuffix beside the target, then syncs, closes and renames
// over the target, so a reader sees the old text or the new text, never a partial one. The file
// name must be non-empty and valid UTF-8. For example, a path ending in '/' has an empty filename
// and gets kInvalidFileName.
Expected<void, std::string> write_atomic_json(const std::filesystem::path& path, std::string_view bytes,
                                              bool sync_folder) {
  const std::string name = path.filename().string();
  if (name.empty() || types::find_invalid_utf8(reinterpret_cast<const std::uint8_t*>(name.data()), name.size())) {
    return unexpected(std::string(kInvalidFileName));
  }
  const std::filesystem::path temporary = path.parent_path() / (name + kTemporarySuffix);
  // Created private from the start (never readable by others, even briefly);
  // a symbolic link planted at the temporary name is not followed.
  base::UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (fd.get() < 0) return unexpected(errno_text(errno));
  ::fchmod(fd.get(), 0600);  // a leftover temporary keeps its old mode otherwise
  // A write call may store fewer bytes than asked. The loop moves past what was written and
  // retries on EINTR. A zero return is treated as a failure so that the loop cannot spin forever.
  std::string_view rest = bytes;
  while (!rest.empty()) {
    const ssize_t n = ::write(fd.get(), rest.data(), rest.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return unexpected(errno_text(errno));
    }
    if (n == 0) return unexpected(std::string("failed to write whole buffer"));
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  // The data is synced before the rename so that the renamed file holds it on disk. The result of
  // close is checked too.
  if (::fsync(fd.get()) != 0) return unexpected(errno_text(errno));
  if (fd.close() != 0) return unexpected(errno_text(errno));
  // If the rename fails, the temporary file is left in place. The next write truncates it through
  // O_TRUNC.
  if (::rename(temporary.c_str(), path.c_str()) != 0) return unexpected(errno_text(errno));
  ::chmod(path.c_str(), 0600);
  if (sync_folder) sync_parent(path);
  return {};
}

// Syncs the folder that holds path so that the rename itself is recorded on disk. A bare file name
// uses ".". Failures to open or to sync are ignored.
void sync_parent(const std::filesystem::path& path) {
  const auto dir = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  base::UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() >= 0) ::fsync(fd.get());
}

// Signs with the current fixed key. This differs from write_local_admin, which uses the
// machine-bound key.
Expected<void, std::string> set_local_admin_credentials(const std::filesystem::path& folder, std::string_view user_name,
                                                        std::string_view password) {
  auto payload = hashed_payload(user_name, password);  // the slow part, outside the lock
  if (!payload) return unexpected(std::move(payload).error());
  auto tag = sign_payload(*payload);
  if (!tag) return unexpected(std::move(tag).error());
  const LocalAdminStored record{std::move(*payload), std::move(*tag)};
  std::lock_guard lock(g_store_mutex);
  return write_stored_redundant_locked(folder, record);
}

// The name is normalized the same way as when it was hashed, so a match ignores surrounding white
// space and case. When no copy is stored, the result is a default-constructed CredentialCheck and
// neither verify_secret call runs.
Expected<CredentialCheck, std::string> check_local_admin_credentials(const std::filesystem::path& folder,
                                                                     std::string_view user_name,
                                                                     std::string_view password,
                                                                     const Options& options) {
  const std::string name = prepare_user_name(user_name);
  auto loaded = load_with_auto_heal(folder, options);
  if (!loaded) return unexpected(std::move(loaded).error());
  if (!*loaded) return CredentialCheck{};
  const LocalAdminPayload& payload = (*loaded)->payload;
  // Both checks always run, so the time does not tell which part was wrong.
  CredentialCheck check;
  check.stored = true;
  check.name_matches = verify_secret(payload.username_hash, name);
  check.password_matches = verify_secret(payload.password_hash, password);
  return check;
}

// Collapses the check to one bool through CredentialCheck::ok. Store read errors stay errors
// rather than becoming false.
Expected<bool, std::string> verify_local_admin_credentials(const std::filesystem::path& folder,
                                                           std::string_view user_name, std::string_view password,
                                                           const Options& options) {
  auto check = check_local_admin_credentials(folder, user_name, password, options);
  if (!check) return unexpected(std::move(check).error());
  return check->ok();
}

// Removes the primary and then the backup. A name that lstat cannot see is skipped, so clearing an
// empty store succeeds. lstat is used rather than stat, so a symbolic link whose target is gone is
// still unlinked. The first unlink error returns at once, leaving any remaining file in place.
Expected<void, std::string> clear_local_admin_credentials(const std::filesystem::path& folder) {
  std::lock_guard lock(g_store_mutex);
  for (const char* name : {kPrimaryFileName, kBackupFileName}) {
    const auto file = folder / name;
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0) continue;
    if (::unlink(file.c_str()) != 0) return unexpected(errno_text(errno));
  }
  return {};
}

}  // namespace quorvanta::stores::local_admin

namespace quorvanta::stores::local_admin_writer {

// Checks the input before creating the folder, so bad input leaves no folder behind. The tag uses
// the key bound to this folder, host and user. read_stored_file accepts either key, and the first
// load rewrites the tag under the current key. The folder is not synced after the renames.
Expected<void, std::string> write_local_admin(const std::filesystem::path& folder, std::string_view user_name,
                                              std::string_view password, const local_admin::Options& options) {
  using namespace local_admin;
  const std::string name = prepare_user_name(user_name);
  if (name.empty() || is_blank(password)) return unexpected(std::string(kUserOrPwdEmpty));
  if (auto ready = prepare_folder(folder); !ready) return ready;
  auto payload = hashed_payload(name, password);
  if (!payload) return unexpected(std::move(payload).error());
  const std::string key = machine_bound_key(folder, options.env, signing_labels());
  auto tag = sign_with(types::crypto::detail::as_bytes(key), *payload);
  if (!tag) return unexpected(std::move(tag).error());
  const LocalAdminStored record{std::move(*payload), std::move(*tag)};
  std::lock_guard lock(g_store_mutex);
  return write_both(folder, record, false);
}

}  // namespace quorvanta::stores::local_admin_writer
