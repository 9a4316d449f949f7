// Staging the client's own update, and installing it after the client ended.
#include "quorvanta/sync/self_update.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <iterator>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "quorvanta/async/runtime.hpp"
#include "quorvanta/base/unique_fd.hpp"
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

// Owns the running flag: set by the release that took it, cleared when its
// owner ends. A staged update hands it on to its exit task, so that no other
// release re-stages while that task may still end the client.
class RunningFlag {
 public:
  RunningFlag() = default;
  // Moving hands ownership over and leaves the source owning nothing. Only the last holder clears
  // the guard: once the flag has been moved into the exit task, the coroutine frame's copy clears
  // nothing when it ends.
  RunningFlag(RunningFlag&& other) noexcept : owned_(std::exchange(other.owned_, false)) {}
  // A default-made flag owns the guard because it is only built after the compare-exchange has
  // taken it, so its destructor clears the guard on every early co_return of
  // run_client_self_update.
  RunningFlag(const RunningFlag&) = delete;
  RunningFlag& operator=(const RunningFlag&) = delete;
  RunningFlag& operator=(RunningFlag&&) = delete;
  ~RunningFlag() {
    // Release order pairs with the acq_rel compare-exchange in run_client_self_update, so the next
    // release that takes the guard sees everything written before it was cleared.
    if (owned_) g_self_update_running.store(false, std::memory_order_release);
  }

 private:
  bool owned_ = true;
};

// A file is current only if it is a regular file (links are followed by stat), its size equals
// entry.size, and its SHA-256 passes file_digest_refusal. Size is checked first, so a file with
// the wrong size is never hashed. Any stat or hash failure counts as not current, and the file is
// then downloaded again.
bool current_file(const fs::path& installed, const cs::ClientSyncEntry& entry) {
  struct stat info {};
  if (::stat(installed.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  if (static_cast<std::uint64_t>(info.st_size) != entry.size) return false;
  const auto digest = checksum_file_sha256(installed);
  return digest && !cs::file_digest_refusal(entry, *digest, true);
}

// Tells only whether stat succeeds. The result counts a staged file as updated or added; a
// dangling link counts as absent because stat follows it.
bool metadata_readable(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

// Waits for the first moment without a customer session, starts the
// updater, then ends the process. Without a running updater the client stays:
// it is the computer's lock screen. Holds the running flag until it ends.
asio::awaitable<void> exit_when_idle(SyncRunOptions options, fs::path install_dir,
                                     [[maybe_unused]] RunningFlag running) {
  // The first wait is always the full exit_delay, even when the client is already idle.
  asio::steady_timer timer(co_await asio::this_coro::executor);
  timer.expires_after(options.exit_delay);
  co_await timer.async_wait(asio::use_awaitable);
  // Without a client_idle callback the loop is skipped and the process ends right after the delay.
  // With one, it is asked again every idle_recheck until it reports idle.
  while (options.client_idle) {
    const bool idle = co_await options.client_idle();
    if (idle) break;
    timer.expires_after(options.idle_recheck);
    co_await timer.async_wait(asio::use_awaitable);
  }
  // With no start_updater callback, nothing is started here and the process still ends.
  if (options.start_updater) {
    if (auto started = options.start_updater(install_dir); !started) {
      QV_LOG_ERROR(kSyncTarget, "[self_update] cannot start the updater: {}; the client keeps running",
                   started.error());
      // Returning drops the RunningFlag, which clears the guard, so a later release may stage
      // again.
      co_return;
    }
  }
  // An injected exit_process replaces std::_Exit(0), which ends the process without running
  // destructors or atexit handlers.
  if (options.exit_process) {
    options.exit_process();
  } else {
    std::_Exit(0);
  }
}

int exchange_paths(const fs::path& a, const fs::path& b) {
  // renameat2 with RENAME_EXCHANGE swaps both names in one step, and both paths must exist. The
  // result is 0 on success, or -1 with errno set.
  return static_cast<int>(::syscall(SYS_renameat2, AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE));
}

// Folders that hold more than one program's files: an installation there
// is never exchanged whole.
bool is_shared_system_folder(const fs::path& real) {
  static constexpr std::array<const char*, 42> kSharedFolders{
      "/",          "/bin",           "/boot",        "/dev",          "/etc",          "/home",
      "/lib",       "/lib32",         "/lib64",       "/libx32",       "/media",        "/mnt",
      "/opt",       "/proc",          "/root",        "/run",          "/sbin",         "/snap",
      "/snap/bin",  "/srv",           "/sys",         "/tmp",          "/usr",          "/usr/bin",
      "/usr/games", "/usr/include",   "/usr/lib",     "/usr/lib32",    "/usr/lib64",    "/usr/libexec",
      "/usr/libx32", "/usr/local",    "/usr/local/bin", "/usr/local/games", "/usr/local/lib", "/usr/local/sbin",
      "/usr/local/share", "/usr/sbin", "/usr/share",  "/var",          "/var/lib",      "/var/tmp"};
  // The fixed list is extended at run time with home folders, their usual user subfolders and the
  // temporary folder.
  std::vector<fs::path> shared(kSharedFolders.begin(), kSharedFolders.end());
  std::vector<fs::path> homes;
  // HOME and the passwd home of the real user can differ, so both are added when they are
  // absolute.
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') homes.emplace_back(home);
  passwd entry{};
  passwd* found = nullptr;
  // If getpwuid_r finds 16384 bytes too small, it fails and only HOME is used.
  std::vector<char> buffer(16'384);
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] == '/') {
    homes.emplace_back(found->pw_dir);
  }
  for (const auto& home : homes) {
    shared.push_back(home);
    for (const char* own : {"Desktop", "Documents", "Downloads", "Music", "Pictures", "Public", "Templates", "Videos"}) {
      shared.push_back(home / own);
    }
  }
  std::error_code error;
  if (const auto temp = fs::temp_directory_path(error); !error) shared.push_back(temp);
  // The caller passes an already resolved path. Each listed folder is matched both resolved and
  // lexically normalised: if /lib is a link to /usr/lib, a real path of /usr/lib matches through
  // either entry.
  for (const auto& folder : shared) {
    fs::path resolved = fs::weakly_canonical(folder, error);
    // When resolution fails, the folder's lexical form is compared instead.
    if (error) resolved = folder.lexically_normal();
    if (resolved == real || folder.lexically_normal() == real) return true;
  }
  return false;
}

// Opens the folder `relative` under `root` without following a link
// anywhere on the way; `create` makes missing folders (0755).
Expected<base::UniqueFd, std::string> open_folder_without_links(const fs::path& root, const fs::path& relative,
                                                                bool create) {
  // O_NOFOLLOW makes the open fail with ELOOP if root itself is a link, and O_DIRECTORY refuses
  // anything that is not a folder.
  base::UniqueFd folder(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder) return unexpected(path_text(root) + ": " + errno_text(errno));
  // Each part is opened relative to the folder opened before it, so no step goes back through a
  // path string that could change between check and use.
  for (const auto& part : relative) {
    // An empty relative path, as for a file at the top level, yields root itself.
    if (part.empty() || part == ".") continue;
    int next = ::openat(folder.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0 && errno == ENOENT && create) {
      // EEXIST is accepted when the folder appeared between the failed open and mkdirat; the
      // reopen below still refuses it if it is a link.
      if (::mkdirat(folder.get(), part.c_str(), 0755) != 0 && errno != EEXIST) {
        return unexpected(path_text(relative) + ": " + errno_text(errno));
      }
      next = ::openat(folder.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (next < 0) {
      // ELOOP or ENOTDIR: a link (or a file) stands where a folder must be.
      return unexpected(path_text(relative) + ": " + errno_text(errno));
    }
    // reset closes the previous folder's descriptor, so at most two are open at once.
    folder.reset(next);
  }
  return folder;
}

// Opens the staged file itself, refusing links in its path and at its end.
Expected<base::UniqueFd, std::string> open_staged_file(const fs::path& staging, const fs::path& relative) {
  // Nothing is created on the staging side: a missing folder fails the open.
  auto folder = open_folder_without_links(staging, relative.parent_path(), false);
  if (!folder) return unexpected(folder.error());
  // O_NOFOLLOW on the last part fails a link with ELOOP. fstat checks the very file that was
  // opened, not whatever the name points to later. Every failure here gives the same text.
  base::UniqueFd file(::openat(folder->get(), relative.filename().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  struct stat info {};
  if (!file || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return unexpected(std::string("not a regular file"));
  }
  return file;
}

// Copies the staged file into the new installation under the same relative
// path. Nothing on either side is followed: a link in the way of a folder
// refuses the copy, an entry in the way of the file itself is replaced.
Expected<void, std::string> place_staged_file(const fs::path& staging, const fs::path& building,
                                              const fs::path& relative) {
  // The source is opened first, so a bad staged file fails before anything is changed in the new
  // installation.
  auto source = open_staged_file(staging, relative);
  if (!source) return unexpected(path_text(relative) + ": " + source.error());
  auto folder = open_folder_without_links(building, relative.parent_path(), true);
  if (!folder) return unexpected(folder.error());
  const std::string name = relative.filename().string();
  // Flag 0 removes a file or a link copied from the old installation without following it; a
  // folder under that name fails with EISDIR and refuses the copy.
  if (::unlinkat(folder->get(), name.c_str(), 0) != 0 && errno != ENOENT) {
    return unexpected(path_text(relative) + ": " + errno_text(errno));
  }
  // Programs keep their execute bit: the staged copy has none of its own.
  base::UniqueFd target(
      ::openat(folder->get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0755));
  // O_EXCL together with O_NOFOLLOW means the write always goes into a newly created file, never
  // through something that appeared after the unlink.
  if (!target) return unexpected(path_text(relative) + ": " + errno_text(errno));
  std::vector<char> block(kSyncHashBlock);
  for (;;) {
    const ssize_t got = ::read(source->get(), block.data(), block.size());
    // Reads interrupted by a signal are retried; 0 marks the end of the staged file.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return unexpected(path_text(relative) + ": " + errno_text(errno));
    if (got == 0) break;
    // A short write is resumed from the offset already written.
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = ::write(target.get(), block.data() + done, static_cast<std::size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) return unexpected(path_text(relative) + ": " + errno_text(errno));
      done += put;
    }
  }
  // fchmod sets 0755 whatever the umask removed at creation. close is checked because a write
  // error can first show up there.
  if (::fchmod(target.get(), 0755) != 0 || target.close() != 0) {
    return unexpected(path_text(relative) + ": " + errno_text(errno));
  }
  return {};
}

}  // namespace

// Pretty JSON; apply_staged_self_update reads it back with from_json_text.
std::string self_update_marker_text(const SelfUpdateMarker& marker) {
  return types::to_json_text(marker, types::JsonStyle::Pretty);
}

// The install folder is the parent of the running program's path, and failures carry the
// selfUpdateCurrentExeFailed prefix.
Expected<fs::path, std::string> current_install_dir() {
  const auto exe = running_program_path();
  if (!exe) return unexpected("selfUpdateCurrentExeFailed:" + exe.error());
  if (!exe->has_parent_path()) return unexpected(std::string("selfUpdateInstallDirMissing"));
  return exe->parent_path();
}

Expected<fs::path, std::string> running_program_path() {
  std::error_code error;
  // The link target is the path of the running program image.
  fs::path exe = fs::read_symlink("/proc/self/exe", error);
  if (error) return unexpected(error.message());
  return exe;
}

// Returns a reason to refuse, or nullopt to accept. The folder is resolved first, so every check
// applies to its real location.
std::optional<std::string> installation_refusal(const fs::path& folder, const fs::path& program) {
  std::error_code error;
  const fs::path real = fs::weakly_canonical(folder, error);
  if (error) return path_text(folder) + ": " + error.message();
  if (is_shared_system_folder(real)) return path_text(real) + " is a shared system folder";
  const fs::path client = real / kClientProgramName;
  struct stat placed {};
  struct stat running {};
  // lstat requires the client in the folder to be a regular file, not a link. It must also have
  // the same device and inode as the program being run, which stat reaches through /proc/self/exe.
  // A folder holding only a copy of the client is refused.
  if (::lstat(client.c_str(), &placed) != 0 || !S_ISREG(placed.st_mode) || ::stat(program.c_str(), &running) != 0 ||
      placed.st_dev != running.st_dev || placed.st_ino != running.st_ino) {
    return path_text(real) + " does not hold the running " + std::string(kClientProgramName);
  }
  return std::nullopt;
}

std::optional<std::string> updater_start_refusal(const fs::path& updater) {
  struct stat info {};
  // stat follows links, so a link to an executable regular file is accepted.
  if (::stat(updater.c_str(), &info) != 0) return path_text(updater) + ": " + errno_text(errno);
  if (!S_ISREG(info.st_mode)) return path_text(updater) + ": not a regular file";
  // AT_EACCESS checks execute permission with the effective ids rather than the real ones.
  if (::faccessat(AT_FDCWD, updater.c_str(), X_OK, AT_EACCESS) != 0) {
    return path_text(updater) + ": " + errno_text(errno);
  }
  return std::nullopt;
}

// Expects install_dir to already hold the new version and previous the old one, right after the
// exchange. A missing start_client callback counts as a successful start.
Expected<void, std::string> keep_new_installation_if_it_starts(const fs::path& install_dir, const fs::path& previous,
                                                               const ClientStart& start_client) {
  std::error_code ignored;
  const auto started = start_client ? start_client() : Expected<void, std::string>{};
  if (started) {
    // Removal errors are ignored: the new version is already in place.
    fs::remove_all(previous, ignored);
    return {};
  }
  // The new version cannot run: the old one goes back in its place.
  std::string reason = "updaterClientStartFailed:" + started.error();
  // If the swap back fails, both reasons are joined in one text, and previous is left holding the
  // old version.
  if (exchange_paths(previous, install_dir) != 0) return unexpected(reason + ";updaterRestoreFailed:" + errno_text(errno));
  // After a successful swap back, previous holds the new version that failed to start, and it is
  // removed.
  fs::remove_all(previous, ignored);
  return unexpected(std::move(reason));
}

asio::awaitable<Expected<SyncCounts, std::string>> run_client_self_update(SyncLink link, std::string release_id,
                                                                          cs::ClientSyncManifestData manifest,
                                                                          const SyncRunOptions& options) {
  if (!link.authenticated) {
    QV_LOG_WARN(kSyncTarget, "[self_update] refused release {}: the link's frames are not authenticated", release_id);
    co_return unexpected(std::string("selfUpdateLinkUnauthenticated"));
  }
  bool expected_idle = false;
  // Only one self-update runs at a time. A concurrent call gets selfUpdateBusy before it touches
  // any file.
  if (!g_self_update_running.compare_exchange_strong(expected_idle, true, std::memory_order_acq_rel)) {
    co_return unexpected(std::string("selfUpdateBusy"));
  }
  RunningFlag running;

  // The folder comes from options.install_dir, else the parent of options.program, else the
  // running program's own folder.
  fs::path install_dir = options.install_dir;
  if (install_dir.empty()) {
    auto found = options.program.empty() ? current_install_dir() : Expected<fs::path, std::string>(options.program.parent_path());
    if (!found) co_return unexpected(std::move(found.error()));
    install_dir = std::move(*found);
  }
  // The whole folder is exchanged later: only the client's own installation.
  const fs::path program = options.program.empty() ? fs::path("/proc/self/exe") : options.program;
  // The refusal runs before any staging, so a refused folder is left untouched.
  if (auto refusal = installation_refusal(install_dir, program)) {
    QV_LOG_WARN(kSyncTarget, "[self_update] refused release {}: {}", release_id, *refusal);
    co_return unexpected("selfUpdateInstallDirRefused:" + *refusal);
  }
  const fs::path staging = install_dir / kSelfUpdateStagingName;
  const auto pause = options.fs_retry_pause;
  // Removing any earlier staging before creating it again keeps leftovers of an earlier release
  // out of this one.
  std::function<Failure()> fresh_stage = [staging, pause]() -> Failure {
    if (auto cleared = remove_path_if_exists(staging, pause); !cleared) return cleared;
    std::error_code error;
    fs::create_directories(staging, error);
    if (error) return unexpected("selfUpdateStageDirCreateFailed:" + error.message());
    ::chmod(staging.c_str(), 0700);
    return {};
  };
  // All file system work runs on blocking_executor so the coroutine's executor never blocks.
  const Failure staged_folder = co_await async::run_blocking_on(options.blocking_executor, fresh_stage);
  if (!staged_folder) co_return unexpected(staged_folder.error());
  // Used on failures after a download has started; its own result is ignored.
  std::function<Failure()> drop_stage = [staging, pause] { return remove_path_if_exists(staging, pause); };

  const std::uint32_t chunk_size = cs::effective_chunk_size(manifest);
  SyncCounts counts;
  SelfUpdateMarker marker;
  // Each file entry is checked, and if not current it is downloaded into staging and verified. The
  // first failure ends the whole release.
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
    // fetched holds the number of bytes downloaded, which is added to bytes_downloaded.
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
      // The digest is checked against the manifest entry before the file is recorded in the
      // marker.
      refusal = cs::file_digest_refusal(entry, *digest, true);
    }
    if (refusal) {
      (void)co_await async::run_blocking_on(options.blocking_executor, drop_stage);
      co_return unexpected(std::move(*refusal));
    }
    std::function<bool()> was_there = [installed] { return metadata_readable(installed); };
    const bool existed = co_await async::run_blocking_on(options.blocking_executor, was_there);
    if (existed) {
      // The counters saturate instead of wrapping: a count already at UINT32_MAX stays there.
      counts.updated_files = counts.updated_files == UINT32_MAX ? UINT32_MAX : counts.updated_files + 1;
    } else {
      counts.added_files = counts.added_files == UINT32_MAX ? UINT32_MAX : counts.added_files + 1;
    }
    // Saturating sum. For example, with UINT64_MAX - 10 already counted and 20 bytes fetched, the
    // total becomes UINT64_MAX.
    counts.bytes_downloaded =
        counts.bytes_downloaded > UINT64_MAX - *fetched ? UINT64_MAX : counts.bytes_downloaded + *fetched;
    // The marker keeps the sanitised path and the manifest hash, and the updater verifies the
    // staged file again against that hash.
    marker.files.push_back(SelfUpdateFile{*relative, entry.sha256});
  }

  // With every file current, no marker is written, the staging is removed, and zero counts are
  // returned.
  if (marker.files.empty()) {
    (void)co_await async::run_blocking_on(options.blocking_executor, drop_stage);
    QV_LOG_DEBUG(kSyncTarget, "[self_update] Already up to date for release {}", release_id);
    co_return SyncCounts{};
  }
  // install_dir must later equal the updater's path_text of its normalised folder, or the updater
  // refuses with updaterMarkerFolderMismatch.
  marker.install_dir = path_text(install_dir);
  marker.staging_dir = path_text(staging);
  marker.version = release_id;
  const fs::path marker_path = install_dir / kSelfUpdateMarkerName;
  std::string text = self_update_marker_text(marker);
  std::function<Failure()> write_marker = [marker_path, text]() -> Failure {
    stores::remove_stale_temporaries(marker_path);  // left by a crash mid-write
    // The marker is written atomically with mode 0644, so the updater reads either no marker or a
    // complete one.
    auto written = stores::write_file_atomically(marker_path, text, 0644);
    if (!written) return unexpected("selfUpdateMarkerWriteFailed:" + written.error());
    return {};
  };
  const Failure wrote = co_await async::run_blocking_on(options.blocking_executor, write_marker);
  if (!wrote) co_return unexpected(wrote.error());
  // The client ends only for an updater that can run; the staged files and
  // the marker stay for the next release to replace.
  const fs::path updater = options.updater.empty() ? install_dir / kUpdaterProgramName : options.updater;
  // Returning here drops the RunningFlag, clearing the guard while the staged files and marker
  // stay.
  if (auto refusal = updater_start_refusal(updater)) {
    QV_LOG_ERROR(kSyncTarget, "[self_update] release {} staged, but the updater cannot be started ({}); the client "
                 "keeps running", release_id, *refusal);
    co_return unexpected("selfUpdateUpdaterUnavailable:" + *refusal);
  }
  QV_LOG_DEBUG(kSyncTarget, "[self_update] Staged {} file(s) for release {}; marker written; exiting for updater",
               marker.files.size(), release_id);
  const auto executor = co_await asio::this_coro::executor;
  // The flag moves into the exit task, so the guard stays held until that task ends; exceptions
  // from the task are ignored.
  async::spawn(executor, exit_when_idle(options, install_dir, std::move(running)), [](std::exception_ptr) {});
  // The counts are returned at once, before the client exits.
  co_return counts;
}

Expected<std::size_t, std::string> apply_staged_self_update(const fs::path& install_dir,
                                                            const std::function<void(std::string_view)>& on_step,
                                                            const ClientStart& start_client) {
  // A missing on_step callback turns progress reports into no-ops.
  const auto step = [&on_step](std::string_view name) {
    if (on_step) on_step(name);
  };
  const fs::path folder = install_dir.lexically_normal();
  const fs::path marker_path = folder / kSelfUpdateMarkerName;
  const fs::path staging = folder / kSelfUpdateStagingName;
  // The new folder is a hidden sibling under the same parent, so the exchange stays within one
  // file system. For example, /opt/qv builds /opt/.qv.vq-update-new.
  const fs::path building = folder.parent_path() / ("." + folder.filename().native() + ".vq-update-new");
  std::error_code error;
  // A copy from an interrupted run is incomplete or already the old version.
  fs::remove_all(building, error);
  // symlink_status does not follow links, so a marker that is a dangling link still counts as
  // present. With no marker there is nothing to apply, and 0 is returned.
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
  // The marker is accepted only for the folder it was written for.
  if (marker->install_dir != path_text(folder)) return unexpected(std::string("updaterMarkerFolderMismatch"));

  std::vector<std::string> relatives;
  // Every staged file is opened again without links and rehashed before anything is built. One bad
  // file stops the run with the old installation untouched.
  for (const auto& file : marker->files) {
    auto relative = sanitize_sync_relative_path(file.relative_path);
    if (!relative) return unexpected(relative.error());
    const auto staged = open_staged_file(staging, *relative);
    if (!staged) return unexpected("updaterStagedFileInvalid:" + *relative);
    // Read through the open file: no link in the staging folder is followed.
    const auto digest = checksum_file_sha256("/proc/self/fd/" + std::to_string(staged->get()));
    if (!digest) return unexpected(digest.error());
    cs::ClientSyncEntry entry{*relative, "file", 0, file.sha256};
    if (auto refusal = cs::file_digest_refusal(entry, *digest, true)) return unexpected(std::move(*refusal));
    relatives.push_back(std::move(*relative));
  }
  // Progress names reach on_step in order: verified, built, exchanged.
  step("verified");

  // The new folder: the old one's content (links copied as links, never
  // followed), without the staging folder and the marker, then the staged files.
  fs::create_directory(building, error);
  if (error) return unexpected("updaterBuildFailed:" + error.message());
  ::chmod(building.c_str(), 0755);
  // Only top-level entries are iterated, each copied recursively. The first error stops the loop
  // and the build.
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
  // A partial new folder left here is removed at the start of the next run.
  if (error) return unexpected("updaterBuildFailed:" + error.message());
  for (const auto& relative : relatives) {
    // Staged files replace the copies of the old versions just made in the new folder.
    if (auto placed = place_staged_file(staging, building, relative); !placed) {
      fs::remove_all(building, error);
      return unexpected("updaterBuildFailed:" + placed.error());
    }
  }
  step("built");

  // The swap happens in one step. Afterwards folder holds the new version and building holds the
  // old one.
  if (exchange_paths(building, folder) != 0) return unexpected("updaterExchangeFailed:" + errno_text(errno));
  step("exchanged");
  // `building` now holds the old version, with its marker and staging folder.
  if (auto kept = keep_new_installation_if_it_starts(folder, building, start_client); !kept) {
    return unexpected(kept.error());
  }
  // The result is the number of staged files placed into the installation.
  return relatives.size();
}

}  // namespace quorvanta::sync
