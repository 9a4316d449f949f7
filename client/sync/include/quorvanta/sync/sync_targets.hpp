// Keeping sync releases of one target apart: a process-wide set of claimed
// targets (one release works on a target at a time) and a process-wide record
// of the newest release announced per target (an older release never
// overwrites a newer one). Both are keyed by the target's lock key.
//
//   const auto key = normalize_sync_target_lock_key(target);
//   if (!mark_latest_sync_release(key, id)) return "syncReleaseSuperseded";
//   auto claim = co_await acquire_client_sync_target_guard(key);   // waits
//   if (!is_latest_sync_release(key, id)) return "syncReleaseSuperseded";
#pragma once

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "quorvanta/base/expected.hpp"

namespace quorvanta::sync {

inline constexpr std::size_t kMaxRecordedSyncTargets = 1'024;
inline constexpr auto kSyncClaimRetry = std::chrono::milliseconds(250);
inline constexpr auto kSyncClaimLimit = std::chrono::seconds(900);

// The path a release works on: the canonical path, or the canonical parent
// plus the last component when the target does not exist yet, else the path
// as given.
std::filesystem::path resolve_sync_target(const std::filesystem::path& target);

// The canonical path (or the canonical parent plus the last component when
// the target does not exist yet, else the path as given), as text with
// backslashes turned into slashes.
std::string normalize_sync_target_lock_key(const std::filesystem::path& target);

// Owns one claimed key until it ends.
class ClientSyncTargetGuard {
 public:
  // "syncTargetBusy" while another guard holds the key.
  static Expected<ClientSyncTargetGuard, std::string> try_acquire(const std::string& key);
  ~ClientSyncTargetGuard();
  ClientSyncTargetGuard(ClientSyncTargetGuard&& other) noexcept : key_(std::move(other.key_)) { other.key_.reset(); }
  ClientSyncTargetGuard& operator=(ClientSyncTargetGuard&&) = delete;
  ClientSyncTargetGuard(const ClientSyncTargetGuard&) = delete;

 private:
  explicit ClientSyncTargetGuard(std::string key) : key_(std::move(key)) {}
  std::optional<std::string> key_;
};

// Claims the key, trying again every `retry` while it is busy;
// "syncTargetBusyTimeout" once `limit` has passed.
asio::awaitable<Expected<ClientSyncTargetGuard, std::string>> acquire_client_sync_target_guard(
    std::string key, std::chrono::steady_clock::duration retry = kSyncClaimRetry,
    std::chrono::steady_clock::duration limit = kSyncClaimLimit);

// "sync-{n}-..." gives n (a leading "+" allowed, 64 bits); none otherwise.
std::optional<std::uint64_t> parse_sync_release_sequence(std::string_view release_id);

// True when `candidate` is newer than `recorded`: by sequence, then bytes.
bool sync_release_is_newer(std::string_view candidate, std::string_view recorded);

// Records the release as the target's newest unless a newer one is recorded
// (false: superseded). Beyond 1,024 keys one other key is forgotten.
bool mark_latest_sync_release(const std::string& key, const std::string& release_id);

// True while `release_id` is the newest recorded for the key.
bool is_latest_sync_release(const std::string& key, const std::string& release_id);

}  // namespace quorvanta::sync
