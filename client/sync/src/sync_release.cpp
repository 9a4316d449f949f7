// The release runner: manifest, target checks, claim and ordering, staging
// of each file (local copy when unchanged, chunked download otherwise),
// verification, the swap with its rollback, and the report.
//
// A staged file makes two trips to the blocking pool when all of it comes in
// one chunk: one to examine the installed copy and create the staging file
// (or copy the unchanged one and take its digest), one to write the chunk
// and finish the digest of the bytes written. In a folder release the first trip
// of the next file rides along with the second, so that a release of many
// small files makes about one trip per file (not when both stage the same
// path: the next one's first step would truncate a file still being written).
#include "quorvanta/sync/sync_release.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <set>
#include <utility>

#include "quorvanta/async/runtime.hpp"
#include "quorvanta/logging/log.hpp"
#include "quorvanta/sync/self_update.hpp"
#include "quorvanta/sync/sync_targets.hpp"
#include "staged_download.hpp"
#include "text_helpers.hpp"

namespace quorvanta::sync {

namespace {

namespace cs = types::client_server;
using Failure = Expected<void, std::string>;

template <class T>
asio::awaitable<T> on_pool(const SyncRunOptions& options, std::function<T()> job) {
  co_return co_await async::run_blocking_on(options.blocking_executor, std::move(job));
}

std::uint32_t add_one(std::uint32_t n) {
  return n == UINT32_MAX ? n : n + 1;
}
std::uint64_t add_bytes(std::uint64_t a, std::uint64_t b) {
  return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

std::uint64_t unix_ms_now() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
}

bool is_valid_utf8(const std::string& text) {
  return path_text(fs::path(text)) == text;
}

// The release's file work for one entry, against its installed copy.
struct LocalCopy {
  bool present = false;
  bool unchanged = false;
  std::string digest;
};

// Present: a regular file, links followed. When `root` is given, one that
// resolves outside it is never read: present, but fetched anew rather than
// copied from behind the link.
LocalCopy examine_installed(const fs::path& installed, const cs::ClientSyncEntry& entry, const fs::path* root) {
  LocalCopy local;
  struct stat info {};
  if (::stat(installed.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return local;
  local.present = true;
  if (root != nullptr) {
    std::error_code error;
    const fs::path real = fs::canonical(installed, error);
    if (error || !path_is_within(real, *root)) return local;
  }
  if (static_cast<std::uint64_t>(info.st_size) != entry.size) return local;
  auto digest = checksum_file_sha256(installed);
  if (!digest) return local;
  local.unchanged = !cs::file_digest_refusal(entry, *digest, false);
  local.digest = std::move(*digest);
  return local;
}

struct Release {
  SyncLink link;
  std::string release_id;
  const SyncRunOptions& options;
  std::uint32_t chunk_size = cs::kMinSyncChunkSize;
  SyncCounts counts;
};

// The first job of a staged file: the installed copy examined, then either
// copied to the staging path (unchanged) or the staging file created for the
// download, and for a copy its digest taken, all in one trip to the pool.
struct FirstStep {
  LocalCopy local;
  Failure copied;
  Expected<base::UniqueFd, std::string> created = base::UniqueFd();
  Expected<std::string, std::string> copy_digest = std::string();
};

FirstStep examine_and_prepare(const fs::path& installed, const fs::path& staged, const cs::ClientSyncEntry& entry,
                              const fs::path* root) {
  FirstStep step;
  step.local = examine_installed(installed, entry, root);
  if (!step.local.unchanged) {
    step.created = create_staging_file(staged);
    return step;
  }
  std::error_code error;
  fs::create_directories(staged.parent_path(), error);
  if (error) {
    step.copied = unexpected("syncStageDirCreateFailed:" + error.message());
    return step;
  }
  fs::copy_file(installed, staged, fs::copy_options::overwrite_existing, error);
  if (error) {
    step.copied = unexpected("syncStageCopyFailed:" + error.message());
    return step;
  }
  step.copy_digest = checksum_file_sha256(staged);
  return step;
}

// A file of a folder release whose first step may be taken ahead, in the
// job that finishes the file before it.
struct StagedFile {
  const cs::ClientSyncEntry* entry = nullptr;
  fs::path installed;
  fs::path staged;
  const fs::path* root = nullptr;
  std::optional<FirstStep> first;  // taken ahead

  void take_first_step() { first = examine_and_prepare(installed, staged, *entry, root); }
};

// Stages one file and verifies it; `root` is the canonical target folder
// (folder releases) that installed files must stay inside. `next`, when
// given, is the file staged after this one: its first step rides along with
// this file's last job when there is one. Its result is dropped if this file
// fails (a staging file it created goes with the staging copy).
asio::awaitable<Failure> stage_file(Release& release, StagedFile& file, StagedFile* next) {
  const cs::ClientSyncEntry& entry = *file.entry;
  const fs::path staged = file.staged;
  if (!file.first) {
    std::function<FirstStep()> first = [&file] {
      return examine_and_prepare(file.installed, file.staged, *file.entry, file.root);
    };
    file.first = co_await on_pool(release.options, first);
  }
  FirstStep step = std::move(*file.first);
  file.first.reset();
  const LocalCopy& local = step.local;
  Expected<std::string, std::string> staged_digest = std::string();
  if (local.unchanged) {
    if (!step.copied) co_return step.copied;
    staged_digest = std::move(step.copy_digest);
  } else {
    if (local.present) {
      release.counts.updated_files = add_one(release.counts.updated_files);
    } else {
      release.counts.added_files = add_one(release.counts.added_files);
    }
    if (!step.created) co_return unexpected(std::move(step.created.error()));
    std::function<void()> then;
    if (next != nullptr) then = [next] { next->take_first_step(); };
    auto fetched = co_await download_into_staging_file(
        release.link.exchange, release.options.blocking_executor, release.release_id, entry.relative_path,
        std::move(*step.created), entry.size, release.chunk_size, true, std::move(then));
    if (!fetched) co_return unexpected(fetched.error());
    release.counts.bytes_downloaded = add_bytes(release.counts.bytes_downloaded, fetched->written);
    if (fetched->digest) {
      staged_digest = std::move(*fetched->digest);
    } else {
      // Nothing was written (an empty file): read it on its own.
      std::function<Expected<std::string, std::string>()> hash = [staged] { return checksum_file_sha256(staged); };
      staged_digest = co_await on_pool(release.options, hash);
    }
  }
  if (!staged_digest) co_return unexpected(staged_digest.error());
  const std::string& digest = local.unchanged ? local.digest : *staged_digest;
  if (auto refusal = cs::file_digest_refusal(entry, digest, false)) co_return unexpected(std::move(*refusal));
  co_return Failure{};
}

struct StagePaths {
  fs::path stage;
  fs::path backup;
};

StagePaths stage_paths(const fs::path& target, bool folder, const std::string& token) {
  std::string short_name = target.filename().native();
  if (short_name.empty() || !is_valid_utf8(short_name)) short_name = folder ? "target" : "file";
  const std::string suffix = folder ? "" : ".tmp";
  return {target.parent_path() / (".vq-sync-stage-" + short_name + "-" + token + suffix),
          target.parent_path() / (".vq-sync-backup-" + short_name + suffix)};
}

// Prepares the staging path: parents created, a leftover removed, the
// folder created for a folder release.
Failure prepare_stage(const fs::path& target, const fs::path& stage, bool folder, std::chrono::milliseconds pause) {
  std::error_code error;
  fs::create_directories(target.parent_path(), error);
  if (error) return unexpected("syncTargetParentCreateFailed:" + error.message());
  if (auto cleared = remove_path_if_exists(stage, pause); !cleared) return cleared;
  if (folder) {
    fs::create_directories(stage, error);
    if (error) return unexpected("syncStageDirCreateFailed:" + error.message());
  }
  return {};
}

bool exists_following_links(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

bool is_regular_following_links(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The one entry of kind "file" a single-file release must hold.
Expected<const cs::ClientSyncEntry*, std::string> single_file_entry(const cs::ClientSyncManifestData& manifest) {
  const cs::ClientSyncEntry* entry = nullptr;
  std::size_t file_entries = 0;
  for (const auto& candidate : manifest.files) {
    if (!cs::is_file_entry(candidate)) continue;
    if (entry == nullptr) entry = &candidate;
    ++file_entries;
  }
  if (entry == nullptr) return unexpected(std::string("syncManifestFileEntryMissing"));
  if (file_entries != 1) return unexpected(std::string("syncManifestFileModeInvalid"));
  return entry;
}

asio::awaitable<Failure> sync_single_file(Release& release, const cs::ClientSyncEntry& entry, const fs::path& target,
                                          const StagePaths& paths) {
  const bool existed = is_regular_following_links(target);
  StagedFile file{&entry, target, paths.stage, nullptr, std::nullopt};
  auto staged = co_await stage_file(release, file, nullptr);
  if (!staged) co_return staged;
  const auto pause = release.options.fs_retry_pause;
  std::function<Failure()> swap = [paths, target, existed, pause] {
    return swap_sync_stage(paths.stage, target, paths.backup, existed, pause);
  };
  co_return co_await on_pool(release.options, swap);
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

asio::awaitable<Failure> sync_folder(Release& release, const cs::ClientSyncManifestData& manifest,
                                     const fs::path& target, const StagePaths& paths) {
  std::error_code error;
  const fs::path root = fs::canonical(target, error);
  // A target that does not exist yet has no installed files to reuse.
  const fs::path* inside = error ? nullptr : &root;
  // The file being staged and the one after it, when the entry after it is a
  // file with a valid path.
  std::optional<StagedFile> current;
  std::optional<StagedFile> after;
  const auto& entries = manifest.files;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& entry = entries[i];
    const auto relative = sanitize_sync_relative_path(entry.relative_path);
    if (!relative) co_return unexpected(relative.error());
    const fs::path staged = paths.stage / *relative;
    if (cs::is_file_entry(entry)) {
      if (after) {
        current = std::move(after);
      } else {
        current = StagedFile{&entry, target / *relative, staged, inside, std::nullopt};
      }
      after.reset();
      if (i + 1 < entries.size() && cs::is_file_entry(entries[i + 1])) {
        const auto next_relative = sanitize_sync_relative_path(entries[i + 1].relative_path);
        // A manifest may name one path twice ("a" twice, or "a" and "./a"):
        // the later entry replaces this one's staged file, so it starts only
        // once every write of this file has landed, never beside them.
        if (next_relative && *next_relative != *relative) {
          after = StagedFile{&entries[i + 1], target / *next_relative, paths.stage / *next_relative, inside,
                             std::nullopt};
        }
      }
      StagedFile* next = after ? &*after : nullptr;
      auto staged_file = co_await stage_file(release, *current, next);
      if (!staged_file) co_return staged_file;
    } else if (equals_ignoring_ascii_case(entry.kind, "directory")) {
      std::function<Failure()> make = [staged]() -> Failure {
        std::error_code made;
        fs::create_directories(staged, made);
        if (made) return unexpected("syncStageDirCreateFailed:" + made.message());
        return {};
      };
      const Failure created = co_await on_pool(release.options, make);
      if (!created) co_return created;
    }
  }
  if (manifest.delete_extra) {
    std::set<std::string> expected;
    for (const auto& entry : manifest.files) {
      if (!cs::is_file_entry(entry)) continue;
      std::string path = entry.relative_path;
      std::replace(path.begin(), path.end(), '\\', '/');
      expected.insert(std::move(path));
    }
    std::function<Expected<std::uint32_t, std::string>()> count = [target, expected] {
      return count_extra_files(target, expected);
    };
    const auto extra = co_await on_pool(release.options, count);
    if (!extra) co_return unexpected(extra.error());
    release.counts.deleted_files = *extra;
  }
  const bool existed = exists_following_links(target);
  const auto pause = release.options.fs_retry_pause;
  std::function<Failure()> swap = [paths, target, existed, pause] {
    return swap_sync_stage(paths.stage, target, paths.backup, existed, pause);
  };
  co_return co_await on_pool(release.options, swap);
}

asio::awaitable<Expected<cs::ClientSyncManifestData, std::string>> fetch_manifest(const SyncLink& link,
                                                                                  std::string release_id) {
  cs::Command command = cs::commands::GetClientSyncManifest{cs::ClientSyncManifestRequest{std::move(release_id)}};
  auto response = co_await link.exchange(std::move(command));
  if (!response) co_return unexpected(std::move(response.error()));
  if (!response->status.ok()) co_return unexpected(response->status.error().message);
  const types::Bytes none;
  const types::Bytes& payload = response->payload ? *response->payload : none;
  co_return cs::decode_sync_manifest(payload);
}

// Target checks, ordering and claim, then the mode's own steps; the staging
// copy is removed on every failure after it was prepared.
asio::awaitable<Failure> sync_target(Release& release, const cs::ClientSyncManifestData& manifest) {
  std::string text(trim(manifest.target_path));
  if (text.empty() || text.front() != '/') co_return unexpected(std::string("syncTargetMustBeAbsolutePath"));
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  const fs::path given(text);
  for (const auto& part : given) {
    if (part == "..") co_return unexpected(std::string("syncTargetNotAllowed"));
  }
  const fs::path target = resolve_sync_target(given);
  const std::string key = normalize_sync_target_lock_key(given);
  if (auto allowed = check_sync_target_allowed(target, release.options.policy); !allowed) {
    QV_LOG_WARN(kSyncTarget, "sync target refused: {} ({})", path_text(given), release.release_id);
    co_return allowed;
  }
  if (!mark_latest_sync_release(key, release.release_id)) co_return unexpected(std::string("syncReleaseSuperseded"));
  auto claim = co_await acquire_client_sync_target_guard(key, release.options.claim_retry, release.options.claim_limit);
  if (!claim) co_return unexpected(std::move(claim.error()));
  if (!is_latest_sync_release(key, release.release_id)) co_return unexpected(std::string("syncReleaseSuperseded"));
  release.chunk_size = cs::effective_chunk_size(manifest);

  const auto now = release.options.now_ms ? release.options.now_ms() : unix_ms_now();
  const std::string token = safe_release_token(release.release_id) + "-" + std::to_string(now);
  const bool folder = manifest.target_is_dir;
  // A single-file manifest is checked before anything is created.
  const cs::ClientSyncEntry* single_entry = nullptr;
  if (!folder) {
    auto found = single_file_entry(manifest);
    if (!found) co_return unexpected(std::move(found.error()));
    single_entry = *found;
  }
  const StagePaths paths = stage_paths(target, folder, token);
  const auto pause = release.options.fs_retry_pause;
  std::function<Failure()> prepare = [target, paths, folder, pause] {
    return prepare_stage(target, paths.stage, folder, pause);
  };
  const Failure prepared = co_await on_pool(release.options, prepare);
  if (!prepared) co_return prepared;

  Failure done;
  if (folder) {
    done = co_await sync_folder(release, manifest, target, paths);
  } else {
    done = co_await sync_single_file(release, *single_entry, target, paths);
  }
  if (!done) {
    const fs::path stage = paths.stage;
    std::function<Failure()> cleanup = [stage, pause] { return remove_path_if_exists(stage, pause); };
    (void)co_await on_pool(release.options, cleanup);
  }
  co_return done;
}

}  // namespace

asio::awaitable<Expected<SyncCounts, std::string>> run_client_sync_release(SyncLink link, std::string release_id,
                                                                           SyncRunOptions options) {
  auto manifest = co_await fetch_manifest(link, release_id);
  if (!manifest) co_return unexpected(std::move(manifest.error()));
  if (manifest->release_id != release_id) co_return unexpected(std::string("syncManifestReleaseMismatch"));
  if (cs::is_self_update(*manifest)) {
    co_return co_await run_client_self_update(link, release_id, *manifest, options);
  }
  Release release{link, release_id, options, cs::kMinSyncChunkSize, {}};
  const Failure done = co_await sync_target(release, *manifest);
  if (!done) co_return unexpected(done.error());
  co_return release.counts;
}

asio::awaitable<void> run_sync_release_and_report(SyncLink link, std::string release_id, SyncRunOptions options) {
  auto outcome = co_await run_client_sync_release(link, release_id, options);
  cs::ClientSyncReportData report;
  if (outcome) {
    report = cs::sync_success_report(release_id, *outcome);
  } else {
    QV_LOG_ERROR(kSyncTarget, "Client sync failed: {}", outcome.error());
    report = cs::sync_failure_report(release_id, outcome.error());
  }
  cs::Command command = cs::commands::ClientSyncReport{std::move(report)};
  (void)co_await link.exchange(std::move(command));
}

}  // namespace quorvanta::sync
