/*
 * File-system helpers of the release runner: path text and containment, sanitising of manifest
 * paths, file digests, renames and removals retried kSyncFsAttempts times with a pause, the
 * stage-and-backup swap with its rollback, the count of unlisted files under a target, and the
 * policy for which targets may be written. swap_sync_stage is built from rename_with_retry and
 * remove_path_if_exists. count_extra_files and check_sync_target_allowed both rely on
 * path_is_within, which compares whole path components rather than text.
 */
#include "quorvanta/sync/sync_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "quorvanta/base/utf8.hpp"
#include "quorvanta/types/crypto/hash.hpp"
#include "text_helpers.hpp"

namespace quorvanta::sync {

// Bytes that are not valid UTF-8 are repaired one at a time, so any path yields text; the release
// runner's is_valid_utf8 compares this with the original to detect such bytes.
std::string path_text(const fs::path& path) {
  return base::lossy_utf8(path.native(), base::Utf8Repair::each_byte);
}

// A component-wise prefix test that is also true for equal paths. Outer "/opt" against inner
// "/optx/a" compares "/" with "/", then "opt" with "optx", and returns false.
bool path_is_within(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    // "/opt/" iterates as "/", "opt", "", so the final empty element is skipped.
    if (o->empty() && std::next(o) == outer.end()) break;  // a trailing slash
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

// Parts are split on '/' only. Empty and "." parts are dropped, and any ".." refuses the whole
// path: "./a//b/" gives "a/b", while "." alone leaves nothing and is refused.
Expected<std::string, std::string> sanitize_sync_relative_path(std::string_view path) {
  const std::string invalid = "syncRelativePathInvalid";
  path = trim(path);
  if (path.empty() || path.front() == '/' || path.find('\0') != std::string_view::npos) return unexpected(invalid);
  std::string out;
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") return unexpected(invalid);
    if (!out.empty()) out += '/';
    out.append(part);
  }
  if (out.empty()) return unexpected(invalid);
  return out;
}

// Reads in kSyncHashBlock-sized blocks and retries reads interrupted by EINTR.
Expected<std::string, std::string> checksum_file_sha256(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return unexpected("syncFileOpenFailed:" + errno_text(errno));
  types::crypto::Sha256 hash;
  std::vector<std::uint8_t> block(kSyncHashBlock);
  for (;;) {
    const ssize_t got = ::read(fd, block.data(), block.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      // errno is saved before close, which could overwrite it.
      const int error = errno;
      ::close(fd);
      return unexpected("syncFileReadFailed:" + errno_text(error));
    }
    if (got == 0) break;
    hash.update(std::span<const std::uint8_t>(block.data(), static_cast<std::size_t>(got)));
  }
  ::close(fd);
  const auto digest = hash.finish();
  return types::crypto::to_hex(digest);
}

// There is no sleep after the last attempt, and only the last attempt's errno is reported, after
// `label`.
Expected<void, std::string> rename_with_retry(const fs::path& from, const fs::path& to, std::string_view label,
                                              std::chrono::milliseconds pause) {
  int error = 0;
  for (int attempt = 1; attempt <= kSyncFsAttempts; ++attempt) {
    if (::rename(from.c_str(), to.c_str()) == 0) return {};
    error = errno;
    if (attempt < kSyncFsAttempts) std::this_thread::sleep_for(pause);
  }
  return unexpected(std::string(label) + ":" + errno_text(error));
}

// stat, which follows links, decides whether there is anything to remove; lstat decides whether
// the path itself is a folder, so a link to a folder is removed as a link.
Expected<void, std::string> remove_path_if_exists(const fs::path& path, std::chrono::milliseconds pause) {
  struct stat followed {};
  if (::stat(path.c_str(), &followed) != 0) return {};
  struct stat own {};
  if (::lstat(path.c_str(), &own) != 0) return unexpected("syncPathMetadataFailed:" + errno_text(errno));
  const bool folder = S_ISDIR(own.st_mode);
  std::error_code error;
  for (int attempt = 1; attempt <= kSyncFsAttempts; ++attempt) {
    error.clear();
    // remove_all never follows a link inside the folder; remove takes a
    // link itself.
    if (folder) {
      fs::remove_all(path, error);
    } else {
      fs::remove(path, error);
    }
    if (!error) return {};
    if (attempt < kSyncFsAttempts) std::this_thread::sleep_for(pause);
  }
  struct stat gone {};
  // If every attempt failed but the path has disappeared anyway, the removal still counts as done.
  if (::lstat(path.c_str(), &gone) != 0 && errno == ENOENT) return {};
  return unexpected((folder ? "syncDirRemoveFailed:" : "syncFileRemoveFailed:") + error.message());
}

// Order: clear an old backup, move the target aside, move the stage in. If the last step fails,
// the backup is put back and the stage dropped, with both reasons joined by ";". After a
// successful swap, a failure to remove the backup is ignored.
Expected<void, std::string> swap_sync_stage(const fs::path& stage, const fs::path& target, const fs::path& backup,
                                            bool back_up, std::chrono::milliseconds pause) {
  if (auto cleared = remove_path_if_exists(backup, pause); !cleared) return cleared;
  if (back_up) {
    if (auto saved = rename_with_retry(target, backup, "syncBackupRenameFailed", pause); !saved) return saved;
  }
  auto swapped = rename_with_retry(stage, target, "syncTargetSwapFailed", pause);
  if (!swapped) {
    std::string reason = swapped.error();
    if (back_up) {
      auto restored = rename_with_retry(backup, target, "syncRollbackRestoreFailed", pause);
      if (!restored) reason += ";" + restored.error();
    }
    (void)remove_path_if_exists(stage, pause);
    return unexpected(std::move(reason));
  }
  (void)remove_path_if_exists(backup, pause);
  return {};
}

SyncStagePathGuard::~SyncStagePathGuard() {
  if (armed_) (void)remove_path_if_exists(path_);
}

// A target that is not a folder has no extras. The walk is depth-first through an explicit stack,
// and anything that is not a plain file or folder, links included, is skipped by its own status.
Expected<std::uint32_t, std::string> count_extra_files(const fs::path& target, const std::set<std::string>& expected) {
  std::error_code error;
  if (!fs::is_directory(target, error)) return std::uint32_t{0};
  const fs::path root = fs::canonical(target, error);
  if (error) return unexpected("syncTargetCanonicalizeFailed:" + error.message());
  std::uint32_t count = 0;
  std::vector<fs::path> stack{target};
  while (!stack.empty()) {
    const fs::path folder = std::move(stack.back());
    stack.pop_back();
    fs::directory_iterator it(folder, error);
    if (error) return unexpected("syncTargetReadDirFailed:" + error.message());
    for (; it != fs::directory_iterator(); it.increment(error)) {
      if (error) return unexpected("syncTargetReadDirFailed:" + error.message());
      const fs::file_status status = it->symlink_status(error);
      if (error) return unexpected("syncTargetMetadataFailed:" + error.message());
      if (!fs::is_directory(status) && !fs::is_regular_file(status)) continue;
      const fs::path real = fs::canonical(it->path(), error);
      if (error) return unexpected("syncTargetCanonicalizeFailed:" + error.message());
      // Entries whose resolved path leaves the canonical root are neither counted nor descended
      // into.
      if (!path_is_within(real, root)) continue;
      if (fs::is_directory(status)) {
        stack.push_back(it->path());
        continue;
      }
      if (real == root) continue;
      // Compared with slashes only, as the listed paths are.
      std::string relative = path_text(real.lexically_relative(root));
      std::replace(relative.begin(), relative.end(), '\\', '/');
      // The count stops at UINT32_MAX instead of wrapping.
      if (!expected.contains(relative) && count < UINT32_MAX) ++count;
    }
    // A failed increment ends the loop with `error` set, so the check inside the loop never sees
    // it.
    if (error) return unexpected("syncTargetReadDirFailed:" + error.message());
  }
  return count;
}

// HOME, when absolute, is recorded as the home folder and as the first allowed root.
SyncTargetPolicy default_sync_target_policy() {
  SyncTargetPolicy policy;
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') {
    policy.home = fs::path(home).lexically_normal();
    policy.allowed_roots.push_back(policy.home);
  }
  // The cafe's own choice replaces the defaults: absolute folders separated by ":".
  if (const char* roots = std::getenv("QUORVANTA_SYNC_ROOTS"); roots != nullptr && roots[0] != '\0') {
    // HOME stays in `policy.home` even though the list of roots is replaced.
    policy.allowed_roots.clear();
    std::string_view rest(roots);
    while (!rest.empty()) {
      const std::string_view root = rest.substr(0, rest.find(':'));
      // Once no ':' remains, `root` spans all of `rest` and the scan ends. "/data::rel:/games"
      // yields "/data" and "/games".
      rest = root.size() < rest.size() ? rest.substr(root.size() + 1) : std::string_view{};
      if (!root.empty() && root.front() == '/') policy.allowed_roots.emplace_back(std::string(root));
    }
    return policy;
  }
  for (const char* root : {"/opt", "/srv", "/mnt", "/media"}) policy.allowed_roots.emplace_back(root);
  return policy;
}

// The target must lie strictly inside an allowed root, so "/opt" itself is refused while
// "/opt/game" passes. System folders, the home folder itself, and anything inside or around the
// program's own folders are refused first.
Expected<void, std::string> check_sync_target_allowed(const fs::path& target_key, const SyncTargetPolicy& policy) {
  const std::string refused = "syncTargetNotAllowed";
  const fs::path target = target_key.lexically_normal();
  if (!target.is_absolute() || target == target.root_path()) return unexpected(refused);
  static const std::array<const char*, 14> kSystemFolders{"/etc",   "/usr",   "/bin",    "/sbin", "/lib",
                                                          "/lib32", "/lib64", "/libx32", "/boot", "/proc",
                                                          "/sys",   "/dev",   "/var",    "/run"};
  for (const char* system : kSystemFolders) {
    if (path_is_within(target, system)) return unexpected(refused);
  }
  if (!policy.home.empty() && target == policy.home.lexically_normal()) return unexpected(refused);
  for (const auto& own : policy.own_folders) {
    if (!own.empty() &&
        (path_is_within(target, own.lexically_normal()) || path_is_within(own.lexically_normal(), target))) {
      return unexpected(refused);
    }
  }
  for (const auto& root : policy.allowed_roots) {
    const fs::path normal = root.lexically_normal();
    if (normal != target && path_is_within(target, normal)) return {};
  }
  return unexpected(refused);
}

// Characters outside ASCII letters, digits, '.', '_' and '-' are dropped, not replaced, so "r/1 2"
// becomes "r12" and the result may be empty.
std::string safe_release_token(std::string_view release_id) {
  std::string out;
  for (const char c : release_id) {
    const bool keep =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
    if (keep) out += c;
  }
  return out;
}

}  // namespace quorvanta::sync
