/*
 * Keeps two process-wide registries for sync targets, each behind its own mutex: the set of keys
 * claimed by live ClientSyncTargetGuard objects, so that only one sync works on a target at a
 * time, and a bounded map from each key to the newest release id seen for it. Keys come from
 * normalize_sync_target_lock_key. Release ids of the form "sync-<number>..." are ranked by their
 * number.
 */
#include "quorvanta/sync/sync_targets.hpp"

#include <algorithm>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <map>
#include <mutex>
#include <set>

#include "quorvanta/sync/sync_files.hpp"

namespace quorvanta::sync {

namespace {

struct ClaimedTargets {
  std::mutex mutex;
  std::set<std::string> keys;
};

struct LatestReleases {
  std::mutex mutex;
  std::map<std::string, std::string> by_key;
};

// Function-local statics are created on first use with thread-safe initialisation, so every caller
// shares one registry.
ClaimedTargets& claimed_targets() {
  static ClaimedTargets claimed;
  return claimed;
}

LatestReleases& latest_releases() {
  static LatestReleases latest;
  return latest;
}

}  // namespace

// canonical needs an existing target. Otherwise the parent is canonicalised and the filename
// appended, so a file not yet created is keyed by its real folder. A trailing ".." or a trailing
// separator keeps the raw path.
std::filesystem::path resolve_sync_target(const std::filesystem::path& target) {
  std::error_code error;
  std::filesystem::path key = std::filesystem::canonical(target, error);
  if (error) {
    key = target;
    if (target.has_parent_path() && target.filename() != ".." && target.has_filename()) {
      const auto parent = std::filesystem::canonical(target.parent_path(), error);
      if (!error) key = parent / target.filename();
    }
  }
  return key;
}

std::string normalize_sync_target_lock_key(const std::filesystem::path& target) {
  const std::filesystem::path key = resolve_sync_target(target);
  std::string text = path_text(key);
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

Expected<ClientSyncTargetGuard, std::string> ClientSyncTargetGuard::try_acquire(const std::string& key) {
  auto& claimed = claimed_targets();
  const std::lock_guard lock(claimed.mutex);
  // insert reports false for a key already present, so a second claim fails until the first guard
  // is destroyed.
  if (!claimed.keys.insert(key).second) return unexpected(std::string("syncTargetBusy"));
  return ClientSyncTargetGuard(key);
}

ClientSyncTargetGuard::~ClientSyncTargetGuard() {
  if (!key_) return;
  auto& claimed = claimed_targets();
  const std::lock_guard lock(claimed.mutex);
  claimed.keys.erase(*key_);
}

asio::awaitable<Expected<ClientSyncTargetGuard, std::string>> acquire_client_sync_target_guard(
    std::string key, std::chrono::steady_clock::duration retry, std::chrono::steady_clock::duration limit) {
  const auto start = std::chrono::steady_clock::now();
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    auto claim = ClientSyncTargetGuard::try_acquire(key);
    // Only a busy target is retried. The limit is checked after each failed try, so a zero limit
    // still makes one attempt.
    if (claim || claim.error() != "syncTargetBusy") co_return claim;
    if (std::chrono::steady_clock::now() - start >= limit) {
      co_return unexpected(std::string("syncTargetBusyTimeout"));
    }
    timer.expires_after(retry);
    co_await timer.async_wait(asio::use_awaitable);
  }
}

// "sync-42-ab" gives 42 and "sync-+7" gives 7, while "sync-", "sync-4x" and "build-3" give
// nothing.
std::optional<std::uint64_t> parse_sync_release_sequence(std::string_view release_id) {
  const std::size_t first = release_id.find('-');
  if (first == std::string_view::npos || release_id.substr(0, first) != "sync") return std::nullopt;
  std::string_view number = release_id.substr(first + 1);
  number = number.substr(0, number.find('-'));
  if (!number.empty() && number.front() == '+') number.remove_prefix(1);
  if (number.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : number) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // value*10+digit fits only while value <= (UINT64_MAX-digit)/10, so a number that would
    // overflow yields nothing.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// Numbers decide when both ids parse and differ, so "sync-10" beats "sync-9" even though it sorts
// lower as text. A numbered id beats an unnumbered one, and otherwise string order decides.
bool sync_release_is_newer(std::string_view candidate, std::string_view recorded) {
  const auto mine = parse_sync_release_sequence(candidate);
  const auto theirs = parse_sync_release_sequence(recorded);
  if (mine && theirs && *mine != *theirs) return *mine > *theirs;
  if (mine.has_value() != theirs.has_value()) return mine.has_value();
  return candidate > recorded;
}

bool mark_latest_sync_release(const std::string& key, const std::string& release_id) {
  auto& latest = latest_releases();
  const std::lock_guard lock(latest.mutex);
  auto found = latest.by_key.find(key);
  if (found == latest.by_key.end()) {
    // At capacity the key that sorts lowest is dropped, not the one recorded earliest.
    if (latest.by_key.size() >= kMaxRecordedSyncTargets) latest.by_key.erase(latest.by_key.begin());
    latest.by_key.emplace(key, release_id);
    return true;
  }
  if (found->second == release_id) return true;
  if (!sync_release_is_newer(release_id, found->second)) return false;
  found->second = release_id;
  return true;
}

bool is_latest_sync_release(const std::string& key, const std::string& release_id) {
  auto& latest = latest_releases();
  const std::lock_guard lock(latest.mutex);
  const auto found = latest.by_key.find(key);
  return found != latest.by_key.end() && found->second == release_id;
}

}  // namespace quorvanta::sync
