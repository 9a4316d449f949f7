// Staging the client's own update, and installing it after the client ended.
#include "quorvanta/sync/self_update.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <iterator>
#include <system_error>

#include "quorvanta/async/runtime.hpp"
#include "quorvanta/async/task.hpp"
#include "quorvanta/logging/log.hpp"
#include "quorvanta/stores/atomic_file.hpp"
#include "quorvanta/types/json/read.hpp"
#include "quorvanta/types/json/write.hpp"
#include "text_helpers.hpp"

namespace quorvanta::sync {

namespace {

namespace cs = types::client_server;
using Failure = Expected<void, std::string>;

std::atomic<bool> g_self_update_running{false};

struct RunningFlag {
  ~RunningFlag() { g_self_update_running.store(false, std::memory_order_release); }
};

bool current_file(const fs::path& installed, const cs::ClientSyncEntry& entry) {
  struct stat info {};
  if (::stat(installed.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  if (static_cast<std::uint64_t>(info.st_size) != entry.size) return false;
  const auto digest = checksum_file_sha256(installed);
  return digest && !cs::file_digest_refusal(entry, *digest, true);
}

bool metadata_readable(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

// Waits for the first moment without a customer session, then ends the process.
asio::awaitable<void> exit_when_idle(SyncRunOptions options, fs::path install_dir) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  timer.expires_after(options.exit_delay);
  co_await timer.async_wait(asio::use_awaitable);
  while (options.client_idle) {
    const bool idle = co_await options.client_idle();
    if (idle) break;
    timer.expires_after(options.idle_recheck);
    co_await timer.async_wait(asio::use_awaitable);
  }
  if (options.start_updater) options.start_updater(install_dir);
  if (options.exit_process) {
    options.exit_process();
  } else {
    std::_Exit(0);
  }
}

int exchange_paths(const fs::path& a, const fs::path& b) {
  return static_cast<int>(::syscall(SYS_renameat2, AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE));
}

}  // namespace

std::string self_update_marker_text(const SelfUpdateMarker& marker) {
  return types::to_json_text(marker, types::JsonStyle::Pretty);
}

Expected<fs::path, std::string> current_install_dir() {
  std::error_code error;
  const fs::path exe = fs::read_symlink("/proc/self/exe", error);
  if (error) return unexpected("selfUpdateCurrentExeFailed:" + error.message());
  if (!exe.has_parent_path()) return unexpected(std::string("selfUpdateInstallDirMissing"));
  return exe.parent_path();
}

asio::awaitable<Expected<SyncCounts, std::string>> run_client_self_update(SyncLink link, std::string release_id,
                                                                          cs::ClientSyncManifestData manifest,
                                                                          const SyncRunOptions& options) {
  if (!link.authenticated) {
    QV_LOG_WARN(kSyncTarget, "[self_update] refused release {}: the link's frames are not authenticated", release_id);
    co_return unexpected(std::string("selfUpdateLinkUnauthenticated"));
  }
  bool expected_idle = false;
  if (!g_self_update_running.compare_exchange_strong(expected_idle, true, std::memory_order_acq_rel)) {
    co_return unexpected(std::string("selfUpdateBusy"));
  }
  const RunningFlag running;

  fs::path install_dir = options.install_dir;
  if (install_dir.empty()) {
    auto found = current_install_dir();
    if (!found) co_return unexpected(std::move(found.error()));
    install_dir = std::move(*found);
  }
  const fs::path staging = install_dir / kSelfUpdateStagingName;
  const auto pause = options.fs_retry_pause;
  std::function<Failure()> fresh_stage = [staging, pause]() -> Failure {
    if (auto cleared = remove_path_if_exists(staging, pause); !cleared) return cleared;
    std::error_code error;
    fs::create_directories(staging, error);
    if (error) return unexpected("selfUpdateStageDirCreateFailed:" + error.message());
    ::chmod(staging.c_str(), 0700);
    return {};
  };
  const Failure staged_folder = co_await async::run_blocking_on(options.blocking_executor, fresh_stage);
  if (!staged_folder) co_return unexpected(staged_folder.error());
  std::function<Failure()> drop_stage = [staging, pause] { return remove_path_if_exists(staging, pause); };

  const std::uint32_t chunk_size = cs::effective_chunk_size(manifest);
  SyncCounts counts;
  SelfUpdateMarker marker;
  for (const auto& entry : manifest.files) {
    if (!cs::is_file_entry(entry)) continue;
    const auto relative = sanitize_sync_relative_path(entry.relative_path);
    if (!relative) co_return unexpected(relative.error());
    const fs::path installed = install_dir / *relative;
    const fs::path staged = staging / *relative;
    std::function<bool()> is_current = [installed, entry] { return current_file(installed, entry); };
    const bool up_to_date = co_await async::run_blocking_on(options.blocking_executor, is_current);
    if (up_to_date) continue;
    std::function<Failure()> make_parent = [staged]() -> Failure {
      std::error_code error;
      fs::create_directories(staged.parent_path(), error);
      if (error) return unexpected("selfUpdateStageDirCreateFailed:" + error.message());
      return {};
    };
    const Failure parent = co_await async::run_blocking_on(options.blocking_executor, make_parent);
    if (!parent) co_return unexpected(parent.error());
    const auto fetched = co_await download_sync_file(link.exchange, options.blocking_executor, release_id,
                                                     entry.relative_path, staged, entry.size, chunk_size);
    if (!fetched) {
      (void)co_await async::run_blocking_on(options.blocking_executor, drop_stage);
      co_return unexpected(fetched.error());
    }
    std::function<Expected<std::string, std::string>()> hash = [staged] { return checksum_file_sha256(staged); };
    const auto digest = co_await async::run_blocking_on(options.blocking_executor, hash);
    std::optional<std::string> refusal;
    if (!digest) {
      refusal = digest.error();
    } else {
      refusal = cs::file_digest_refusal(entry, *digest, true);
    }
    if (refusal) {
      (void)co_await async::run_blocking_on(options.blocking_executor, drop_stage);
      co_return unexpected(std::move(*refusal));
    }
    std::function<bool()> was_there = [installed] { return metadata_readable(installed); };
    const bool existed = co_await async::run_blocking_on(options.blocking_executor, was_there);
    if (existed) {
      counts.updated_files = counts.updated_files == UINT32_MAX ? UINT32_MAX : counts.updated_files + 1;
    } else {
      counts.added_files = counts.added_files == UINT32_MAX ? UINT32_MAX : counts.added_files + 1;
    }
    counts.bytes_downloaded =
        counts.bytes_downloaded > UINT64_MAX - *fetched ? UINT64_MAX : counts.bytes_downloaded + *fetched;
    marker.files.push_back(SelfUpdateFile{*relative, entry.sha256});
  }

  if (marker.files.empty()) {
    (void)co_await async::run_blocking_on(options.blocking_executor, drop_stage);
    QV_LOG_DEBUG(kSyncTarget, "[self_update] Already up to date for release {}", release_id);
    co_return SyncCounts{};
  }
  marker.install_dir = path_text(install_dir);
  marker.staging_dir = path_text(staging);
  marker.version = release_id;
  const fs::path marker_path = install_dir / kSelfUpdateMarkerName;
  std::string text = self_update_marker_text(marker);
  std::function<Failure()> write_marker = [marker_path, text]() -> Failure {
    stores::remove_stale_temporaries(marker_path);  // left by a crash mid-write
    auto written = stores::write_file_atomically(marker_path, text, 0644);
    if (!written) return unexpected("selfUpdateMarkerWriteFailed:" + written.error());
    return {};
  };
  const Failure wrote = co_await async::run_blocking_on(options.blocking_executor, write_marker);
  if (!wrote) co_return unexpected(wrote.error());
  QV_LOG_DEBUG(kSyncTarget, "[self_update] Staged {} file(s) for release {}; marker written; exiting for updater",
               marker.files.size(), release_id);
  const auto executor = co_await asio::this_coro::executor;
  async::spawn(executor, exit_when_idle(options, install_dir), [](std::exception_ptr) {});
  co_return counts;
}

Expected<std::size_t, std::string> apply_staged_self_update(const fs::path& install_dir,
                                                            const std::function<void(std::string_view)>& on_step) {
  const auto step = [&on_step](std::string_view name) {
    if (on_step) on_step(name);
  };
  const fs::path folder = install_dir.lexically_normal();
  const fs::path marker_path = folder / kSelfUpdateMarkerName;
  const fs::path staging = folder / kSelfUpdateStagingName;
  const fs::path building = folder.parent_path() / ("." + folder.filename().native() + ".vq-update-new");
  std::error_code error;
  // A copy from an interrupted run is incomplete or already the old version.
  fs::remove_all(building, error);
  if (!fs::exists(fs::symlink_status(marker_path, error))) return std::size_t{0};

  std::ifstream in(marker_path, std::ios::binary);
  if (!in) return unexpected("updaterMarkerReadFailed:" + errno_text(errno));
  // Read through a string stream: g++ 12 at -O2 takes the istreambuf_iterator
  // form for a possible null dereference (-Wnull-dereference).
  std::ostringstream buffer;
  buffer << in.rdbuf();
  const std::string text = std::move(buffer).str();
  auto marker = types::from_json_text<SelfUpdateMarker>(text);
  if (!marker) return unexpected("updaterMarkerInvalid:" + marker.error().describe());
  if (marker->install_dir != path_text(folder)) return unexpected(std::string("updaterMarkerFolderMismatch"));

  std::vector<std::string> relatives;
  for (const auto& file : marker->files) {
    auto relative = sanitize_sync_relative_path(file.relative_path);
    if (!relative) return unexpected(relative.error());
    const fs::path staged = staging / *relative;
    struct stat info {};
    if (::lstat(staged.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
      return unexpected("updaterStagedFileInvalid:" + *relative);
    }
    const auto digest = checksum_file_sha256(staged);
    if (!digest) return unexpected(digest.error());
    cs::ClientSyncEntry entry{*relative, "file", 0, file.sha256};
    if (auto refusal = cs::file_digest_refusal(entry, *digest, true)) return unexpected(std::move(*refusal));
    relatives.push_back(std::move(*relative));
  }
  step("verified");

  // The new folder: the old one's content (links copied as links, never
  // followed), without the staging folder and the marker, then the staged files.
  fs::create_directory(building, error);
  if (error) return unexpected("updaterBuildFailed:" + error.message());
  ::chmod(building.c_str(), 0755);
  for (fs::directory_iterator it(folder, error); !error && it != fs::directory_iterator(); it.increment(error)) {
    const auto name = it->path().filename();
    if (name == kSelfUpdateStagingName || name == kSelfUpdateMarkerName) continue;
    // A marker's temporary file left by a crash mid-write is no part of the program.
    if (name.native().starts_with("." + std::string(kSelfUpdateMarkerName) + ".tmp-")) continue;
    fs::copy(it->path(), building / name,
             fs::copy_options::recursive | fs::copy_options::copy_symlinks | fs::copy_options::overwrite_existing,
             error);
    if (error) break;
  }
  if (error) return unexpected("updaterBuildFailed:" + error.message());
  for (const auto& relative : relatives) {
    const fs::path placed = building / relative;
    fs::create_directories(placed.parent_path(), error);
    if (!error) fs::remove(placed, error);
    if (!error) fs::copy_file(staging / relative, placed, fs::copy_options::overwrite_existing, error);
    if (error) return unexpected("updaterBuildFailed:" + error.message());
    // Programs keep their execute bit: the staged copy has none of its own.
    fs::permissions(placed,
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                        fs::perms::others_exec,
                    error);
  }
  step("built");

  if (exchange_paths(building, folder) != 0) return unexpected("updaterExchangeFailed:" + errno_text(errno));
  step("exchanged");
  // `building` now holds the old version, with its marker and staging folder.
  fs::remove_all(building, error);
  return relatives.size();
}

}  // namespace quorvanta::sync
