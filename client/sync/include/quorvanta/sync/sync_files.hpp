// File work shared by sync releases and self-updates: safe relative paths,
// streamed SHA-256, renames and removals that retry, the staging guard, and
// the count of files a release drops from a folder. All of it blocks the
// calling thread (the retries sleep): run it on the blocking pool.
//
// Every failure is the reason text the sync report carries, e.g.
// "syncRelativePathInvalid", "syncFileOpenFailed:{system text}".
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "quorvanta/base/expected.hpp"

namespace quorvanta::sync {

namespace fs = std::filesystem;

inline constexpr int kSyncFsAttempts = 8;
inline constexpr auto kSyncFsRetryPause = std::chrono::milliseconds(120);
inline constexpr std::size_t kSyncHashBlock = 65'536;

// Trimmed, split at slashes (repeated and trailing ones ignored, "." dropped);
// empty, absolute, ".." anywhere or nothing left: "syncRelativePathInvalid".
// A NUL byte is refused too. Backslashes are ordinary characters.
Expected<std::string, std::string> sanitize_sync_relative_path(std::string_view path);

// The SHA-256 of a file's content, 64 lower-case hex digits, read in blocks:
// "syncFileOpenFailed:{}" or "syncFileReadFailed:{}".
Expected<std::string, std::string> checksum_file_sha256(const fs::path& path);

// rename(2), tried 8 times with 120 ms between tries; then "{label}:{error}".
Expected<void, std::string> rename_with_retry(const fs::path& from, const fs::path& to, std::string_view label,
                                              std::chrono::milliseconds pause = kSyncFsRetryPause);

// Removes a folder with its content, or a file or link itself (never a
// link's target); nothing there, or a dangling link, succeeds untouched.
// "syncPathMetadataFailed:{}", "syncDirRemoveFailed:{}", "syncFileRemoveFailed:{}".
Expected<void, std::string> remove_path_if_exists(const fs::path& path,
                                                  std::chrono::milliseconds pause = kSyncFsRetryPause);

// Removes its path when it ends still armed; the result is ignored.
class SyncStagePathGuard {
 public:
  explicit SyncStagePathGuard(fs::path path) : path_(std::move(path)) {}
  ~SyncStagePathGuard();
  SyncStagePathGuard(const SyncStagePathGuard&) = delete;
  SyncStagePathGuard& operator=(const SyncStagePathGuard&) = delete;
  void disarm() { armed_ = false; }

 private:
  fs::path path_;
  bool armed_ = true;
};

// Moves the staging copy into the target's place: a leftover backup is
// removed, the target (when `back_up`) renamed to `backup`, the stage renamed
// to the target ("syncTargetSwapFailed:{}"); when that fails the backup is
// renamed back ("syncRollbackRestoreFailed:{}" after a ";" if that fails too)
// and the stage removed. On success the backup is removed.
Expected<void, std::string> swap_sync_stage(const fs::path& stage, const fs::path& target, const fs::path& backup,
                                            bool back_up, std::chrono::milliseconds pause = kSyncFsRetryPause);

// How many regular files under `target` (links neither followed nor
// counted) are not in `expected` (relative paths with slashes). A missing
// target or a file counts 0. "syncTargetCanonicalizeFailed:{}",
// "syncTargetReadDirFailed:{}", "syncTargetMetadataFailed:{}".
Expected<std::uint32_t, std::string> count_extra_files(const fs::path& target, const std::set<std::string>& expected);

// A path as text, bytes that are not UTF-8 replaced with U+FFFD.
std::string path_text(const fs::path& path);

// True when `inner` is `outer` or lies under it, compared component by component.
bool path_is_within(const fs::path& inner, const fs::path& outer);

// Where sync releases may write. A target must lie strictly under one of
// `allowed_roots` and never at or under a refused folder: "/", the system
// folders, the client's own folders (`own_folders`), nor be the home folder
// itself. The check runs on the target's lock key (links resolved).
struct SyncTargetPolicy {
  std::vector<fs::path> allowed_roots;
  std::vector<fs::path> own_folders;
  fs::path home;
};

// The roots from the setting QUORVANTA_SYNC_ROOTS (absolute folders separated
// by ":"), else the home folder's content, /opt, /srv, /mnt and /media.
SyncTargetPolicy default_sync_target_policy();

// "syncTargetNotAllowed" when `target_key` (a canonical absolute path) is
// outside the policy.
Expected<void, std::string> check_sync_target_allowed(const fs::path& target_key, const SyncTargetPolicy& policy);

// A release id reduced to A-Z, a-z, 0-9, ".", "_" and "-" for use in a file name.
std::string safe_release_token(std::string_view release_id);

}  // namespace quorvanta::sync
