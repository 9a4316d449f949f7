// Sync releases: the cafe server publishes files or whole folders as
// numbered releases. A release fetches its manifest, builds the new content
// in a staging copy beside the target (reusing local files whose size and
// digest match, fetching the others in chunks, 4 requests in flight),
// verifies every file, swaps the copy in place of the target with a rollback
// on failure, and reports the outcome to the server. A manifest of kind
// "self_update" stages a new version of the client beside its executable
// instead, writes the marker for the updater and ends the client once it is
// idle.
//
//   SyncLink link{exchange, /*authenticated=*/true};
//   co_await run_sync_release_and_report(link, "sync-7-a", options);
//
// Every request is one exchange on the main server link (`SyncExchange`,
// which fails with "syncEnvelopeBuildFailed:{}", "syncSendFailed:{}" or
// "syncResponseDecodeFailed:{}"). File work runs on the blocking pool.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "quorvanta/base/expected.hpp"
#include "quorvanta/sync/sync_files.hpp"
#include "quorvanta/types/client_server/command.hpp"
#include "quorvanta/types/client_server/response.hpp"
#include "quorvanta/types/client_server/sync_update.hpp"

namespace quorvanta::sync {

using types::client_server::SyncCounts;

inline constexpr std::size_t kSyncChunksInFlight = 4;
inline constexpr const char* kSyncTarget = "quorvanta_client::models::client::sync";
inline constexpr std::string_view kSelfUpdateStagingName = ".vq-update-staging";
inline constexpr std::string_view kSelfUpdateMarkerName = ".vq-update-pending.json";

// One request and its decoded response on the server link.
using SyncExchange = std::function<asio::awaitable<Expected<types::client_server::ServerResponse, std::string>>(
    types::client_server::Command)>;

struct SyncLink {
  SyncExchange exchange;
  // The link's frames carry an authentication tag. Without it no
  // self-update is staged ("selfUpdateLinkUnauthenticated").
  bool authenticated = false;
};

struct SyncRunOptions {
  asio::any_io_executor blocking_executor;
  SyncTargetPolicy policy = default_sync_target_policy();
  // The client's installation folder; empty: the running program's folder.
  std::filesystem::path install_dir;
  // The running client's program; empty: this process's executable.
  std::filesystem::path program;
  // True while no customer session runs; the self-update exit waits for it.
  std::function<asio::awaitable<bool>()> client_idle;
  // The updater, checked before a staged self-update is reported; empty:
  // "quorvanta-updater" in the installation folder.
  std::filesystem::path updater;
  // Starts the updater that installs a staged self-update once this process
  // has ended (given the install folder); unset: none is started. The
  // process ends only when it succeeds.
  std::function<Expected<void, std::string>(const std::filesystem::path& install_dir)> start_updater;
  // Ends the process (default: exit status 0 at once).
  std::function<void()> exit_process;
  std::chrono::milliseconds exit_delay{500};
  std::chrono::milliseconds idle_recheck{5'000};
  std::chrono::steady_clock::duration claim_retry = std::chrono::milliseconds(250);
  std::chrono::steady_clock::duration claim_limit = std::chrono::seconds(900);
  std::chrono::milliseconds fs_retry_pause = kSyncFsRetryPause;
  // Milliseconds since the Unix epoch, for the staging names.
  std::function<std::uint64_t()> now_ms;
};

// Fetches one file in chunks into `staging` (created, parents too): up to 4
// requests in flight, answers written in offset order. Returns the bytes
// written (== size). "syncStageParentCreateFailed:{}", "syncStageCreateFailed:{}",
// "syncStageWriteFailed:{}", "syncChunkDecodeFailed:{}", "syncChunkPathMismatch",
// "syncChunkOffsetMismatch", "syncChunkEmpty", "syncFileSizeMismatch",
// "syncChunkPipelineEmpty", "syncChunkTaskJoinFailed:{}", or the server's refusal.
asio::awaitable<Expected<std::uint64_t, std::string>> download_sync_file(
    SyncExchange exchange, asio::any_io_executor blocking_executor, std::string release_id, std::string relative_path,
    std::filesystem::path staging, std::uint64_t size, std::uint32_t chunk_size);

// Runs one release to its end: the counters, or the reason it failed.
asio::awaitable<Expected<SyncCounts, std::string>> run_client_sync_release(SyncLink link, std::string release_id,
                                                                           SyncRunOptions options);

// The release, then its report (Command 48; the answer is not examined).
asio::awaitable<void> run_sync_release_and_report(SyncLink link, std::string release_id, SyncRunOptions options);

}  // namespace quorvanta::sync
