/*
 * Carries a client self-update from offer to hand-off. run_client_update downloads the bundle into
 * a private temp folder, checks its SHA-256, unpacks it into a private folder beside the
 * installation, waits until the client is idle, starts the updater and ends the process. A
 * process-wide flag lets only one attempt run at a time, and once unpacking starts,
 * UnpackedFolders removes the staged folders on an early return. replace_installation swaps the
 * unpacked folder with the installation in one rename, and start_client_program counts a program
 * as started if it survives a time window. cleanup_stale_update_temp removes what this user's
 * earlier attempts left behind.
 */
#include "quorvanta/sync/update_installer.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "quorvanta/logging/log.hpp"
#include "quorvanta/sync/self_update.hpp"
#include "quorvanta/sync/sync_files.hpp"
#include "text_helpers.hpp"

extern char** environ;

namespace quorvanta::sync {

namespace {

// True while a run_client_update attempt owns the update; it is set by compare-exchange and
// cleared by InFlightReset.
std::atomic<bool> g_update_in_flight{false};

struct InFlightReset {
  // Release pairs with the acquiring compare-exchange of the next attempt.
  ~InFlightReset() { g_update_in_flight.store(false, std::memory_order_release); }
};

bool ends_with_ignoring_case(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    char c = text[text.size() - suffix.size() + i];
    // Only the text is folded to lower case, so the suffix must be given in lower case: "A.TGZ"
    // matches ".tgz".
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c != suffix[i]) return false;
  }
  return true;
}

// A private folder of this user: created by mkdtemp, 0700.
Expected<fs::path, std::string> private_folder(const fs::path& parent, const std::string& prefix) {
  std::string pattern = (parent / (prefix + "XXXXXX")).string();
  // mkdtemp fills in the six X's and creates the folder; on failure, errno names the cause.
  if (::mkdtemp(pattern.data()) == nullptr) return unexpected(errno_text(errno));
  return fs::path(pattern);
}

// The unpacked folders beside the installation: ".{name}.vq-update-unpack-"
// and mkdtemp's six letters or digits.
std::string unpack_prefix(const fs::path& install_dir) {
  // For "/opt/qv" this gives ".qv.vq-update-unpack-".
  return "." + install_dir.filename().string() + ".vq-update-unpack-";
}

bool is_unpack_folder_name(std::string_view name, std::string_view prefix) {
  // Requires exactly six letters or digits after the prefix, as mkdtemp writes them, so cleanup
  // leaves alone other names that share the prefix.
  if (name.size() != prefix.size() + 6 || !name.starts_with(prefix)) return false;
  for (const char c : name.substr(prefix.size())) {
    const bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (!alnum) return false;
  }
  return true;
}

// Removes the folders an attempt unpacked unless they were handed on.
class UnpackedFolders {
 public:
  UnpackedFolders() = default;
  UnpackedFolders(const UnpackedFolders&) = delete;
  UnpackedFolders& operator=(const UnpackedFolders&) = delete;
  ~UnpackedFolders() {
    for (const auto& folder : folders_) {
      // A failed removal is only logged, since a destructor has no way to report it.
      if (!remove_path_if_exists(folder, std::chrono::milliseconds(0))) {
        QV_LOG_WARN(kClientUpdateTarget, "[update] cannot remove {}", folder.string());
      }
    }
  }
  void add(fs::path folder) { folders_.push_back(std::move(folder)); }
  // Clearing the list before destruction leaves the folders in place for whoever they were handed
  // to.
  void hand_on() { folders_.clear(); }

 private:
  std::vector<fs::path> folders_;
};

// The unpacked update holds the client program, a regular executable file.
bool holds_client_program(const fs::path& root) {
  struct stat info {};
  const fs::path program = root / kClientProgramName;
  // lstat does not follow a link, so a link named as the program does not count. The file must be
  // regular and executable by its owner.
  return ::lstat(program.c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & S_IXUSR) != 0;
}

}  // namespace

std::string update_file_name(std::string_view bundle_filename) {
  const std::size_t slash = bundle_filename.find_last_of('/');
  std::string_view last = slash == std::string_view::npos ? bundle_filename : bundle_filename.substr(slash + 1);
  // A last part of "." or ".." is treated as empty.
  if (last == "." || last == "..") last = {};
  std::string kept = safe_release_token(last);
  // If the last part does not read back unchanged as a path, the name is dropped; any empty result
  // becomes "bundle.bin".
  if (path_text(fs::path(std::string(last))) != last) kept.clear();
  return kept.empty() ? "bundle.bin" : kept;
}

Expected<void, std::string> replace_installation(const fs::path& unpacked, const fs::path& install_dir,
                                                 const ClientStart& start_client) {
  // RENAME_EXCHANGE swaps the two paths in one step, so the installation path never goes missing.
  // Both paths must exist on one file system.
  if (::syscall(SYS_renameat2, AT_FDCWD, unpacked.c_str(), AT_FDCWD, install_dir.c_str(), RENAME_EXCHANGE) != 0) {
    return unexpected("updaterExchangeFailed:" + errno_text(errno));
  }
  // `unpacked` now holds the old version.
  return keep_new_installation_if_it_starts(install_dir, unpacked, start_client);
}

Expected<void, std::string> start_client_program(const std::vector<std::string>& args,
                                                 std::chrono::milliseconds window) {
  if (args.empty()) return unexpected(std::string("cannot start: no program"));
  std::vector<char*> argv;
  // argv points into args, which outlives the spawn; posix_spawn takes non-const strings, hence
  // the cast.
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t child = 0;
  // posix_spawn reports a program that cannot be executed.
  if (const int error = ::posix_spawn(&child, argv[0], nullptr, nullptr, argv.data(), environ); error != 0) {
    return unexpected("cannot start " + args[0] + ": " + errno_text(error));
  }
  const auto deadline = std::chrono::steady_clock::now() + window;
  // Polls every 20 ms until the window ends. A child that exits or dies in that time is a failure;
  // one still running afterwards counts as started and is not waited for here.
  for (;;) {
    int status = 0;
    const pid_t ended = ::waitpid(child, &status, WNOHANG);
    if (ended == child) {
      const std::string how = WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status))
                                                : "signal " + std::to_string(WTERMSIG(status));
      return unexpected(args[0] + " ended while starting: " + how);
    }
    // EINTR only interrupts the wait, and the loop polls again.
    if (ended < 0 && errno != EINTR) return unexpected("cannot watch " + args[0] + ": " + errno_text(errno));
    if (std::chrono::steady_clock::now() >= deadline) return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

asio::awaitable<Expected<void, std::string>> run_client_update(ClientUpdateRequest request,
                                                               ClientUpdateOptions options) {
  const auto& offer = request.offer;
  bool expected_idle = false;
  // A second attempt made while one runs is skipped and reported as success, not as an error.
  if (!g_update_in_flight.compare_exchange_strong(expected_idle, true, std::memory_order_acq_rel)) {
    QV_LOG_INFO(kClientUpdateTarget, "[update] skip: another update attempt already in progress (version={})",
                offer.version);
    co_return Expected<void, std::string>{};
  }
  // Created only after the flag was won, so a skipped attempt never clears the running attempt's
  // flag.
  const InFlightReset reset;
  if (!request.link_authenticated) {
    QV_LOG_WARN(kClientUpdateTarget, "[update] refused: offer {} arrived over a link without frame authentication",
                offer.version);
    co_return unexpected(std::string("update offer over an unauthenticated link"));
  }
  if (request.server_host.empty() || request.file_port == 0)
    co_return unexpected(std::string("server endpoint unknown"));
  if (auto refusal = types::client_server::update_offer_refusal(offer)) co_return unexpected(std::move(*refusal));

  // The installation folder is exchanged whole: only the client's own, and
  // that is known before anything is downloaded.
  fs::path install_dir = options.install_dir;
  // With no folder given, the installation is the folder of options.program or, failing that, of
  // the running program.
  if (install_dir.empty()) {
    auto exe = options.program.empty() ? running_program_path() : Expected<fs::path, std::string>(options.program);
    if (!exe) co_return unexpected("current_exe: " + exe.error());
    install_dir = exe->parent_path();
  }
  install_dir = install_dir.lexically_normal();
  // /proc/self/exe names the running binary on Linux.
  const fs::path program = options.program.empty() ? fs::path("/proc/self/exe") : options.program;
  if (auto refusal = installation_refusal(install_dir, program)) {
    QV_LOG_WARN(kClientUpdateTarget, "[update] refused: {}", *refusal);
    // The detailed reason goes only to the log; the caller gets the folder.
    co_return unexpected("running binary is not inside a client installation: " + install_dir.string());
  }

  const fs::path temp = options.temp_dir.empty() ? fs::temp_directory_path() : options.temp_dir;
  auto folder = private_folder(temp, "vq-update-");
  if (!folder) co_return unexpected("create download dir: " + folder.error());
  const std::string name = update_file_name(offer.bundle_filename);
  // With pid 4242 and name "client.tar.gz" this is "vq-update-4242-client.tar.gz" inside a
  // "vq-update-XXXXXX" folder. In the system temp folder, such leftovers match
  // cleanup_stale_update_temp.
  const fs::path download = *folder / ("vq-update-" + std::to_string(::getpid()) + "-" + name);
  QV_LOG_INFO(kClientUpdateTarget, "[update] downloading {} ({} bytes) from {}:{} to {}", offer.asset_id,
              offer.file_size, request.server_host, request.file_port, download.string());
  FileDownloadRequest asked{offer.asset_id, "update", request.protocol_password};
  const auto fetched = co_await download_asset_via_file_port(request.server_host, request.file_port, std::move(asked),
                                                             download, {}, options.timings);
  if (!fetched) co_return unexpected("download failed: " + fetched.error());

  QV_LOG_INFO(kClientUpdateTarget, "[update] download saved; verifying sha256 path={}", download.string());
  // The digest is taken from the saved file, so it covers exactly what will be unpacked.
  const auto digest = checksum_file_sha256(download);
  if (!digest) co_return unexpected("read after download: " + digest.error());
  if (auto mismatch = types::client_server::update_digest_refusal(offer, *digest)) {
    std::error_code ignored;
    // Only the file is removed on a mismatch; its folder stays.
    fs::remove(download, ignored);
    co_return unexpected(std::move(*mismatch));
  }
  QV_LOG_INFO(kClientUpdateTarget, "[update] sha256 verified: {}", download.string());
  // Only gzip tar bundles, judged by name, are opened; anything else fails after the download.
  if (!ends_with_ignoring_case(name, ".tar.gz") && !ends_with_ignoring_case(name, ".tgz")) {
    QV_LOG_WARN(kClientUpdateTarget, "[update] {} is not an archive; it is not opened on this system", name);
    co_return unexpected("non-archive update not opened: " + name);
  }

  // Declared before the first folder exists, so every co_return below removes whatever was staged.
  UnpackedFolders unpacked_folders;
  // Unpacking beside the installation keeps both on one file system, which the rename exchange
  // needs.
  auto unpacked = private_folder(install_dir.parent_path(), unpack_prefix(install_dir));
  if (!unpacked) co_return unexpected("create extract dir: " + unpacked.error());
  unpacked_folders.add(*unpacked);
  if (auto extracted = extract_update_archive(download, *unpacked); !extracted) co_return unexpected(extracted.error());
  // One folder alone at the top is the installation; else the top itself is.
  std::vector<fs::path> top;
  std::error_code error;
  for (fs::directory_iterator it(*unpacked, error); !error && it != fs::directory_iterator(); it.increment(error)) {
    top.push_back(it->path());
  }
  if (error) co_return unexpected("read extract dir: " + error.message());
  // symlink_status keeps a top-level link to a folder from being taken for the installation.
  if (top.size() == 1 && fs::is_directory(fs::symlink_status(top[0]))) {
    // The exchange needs the installation at the top: it takes the place of
    // a second empty folder of the same form.
    auto root = private_folder(install_dir.parent_path(), unpack_prefix(install_dir));
    if (!root) co_return unexpected("create extract dir: " + root.error());
    unpacked_folders.add(*root);
    // Renaming a folder onto an empty folder replaces it. The first folder, now empty, is then
    // removed.
    fs::rename(top[0], *root, error);
    if (!error) fs::remove(*unpacked, error);
    if (error) co_return unexpected("read extract dir: " + error.message());
    unpacked = std::move(root);
  }
  if (!holds_client_program(*unpacked)) co_return unexpected(std::string("no client found in update archive"));
  ::chmod(unpacked->c_str(), 0755);

  // A customer session may have started during the download: the process
  // never ends during one, so the staged update waits for the next idle moment.
  if (options.client_idle) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    for (bool logged = false;; logged = true) {
      // client_idle is asked again after each idle_recheck, and the wait is logged only once.
      const bool idle = co_await options.client_idle();
      if (idle) break;
      if (!logged) {
        QV_LOG_INFO(kClientUpdateTarget, "[update] {} staged; waiting for the customer session to end", offer.version);
      }
      timer.expires_after(options.idle_recheck);
      co_await timer.async_wait(asio::use_awaitable);
    }
  }
  QV_LOG_INFO(kClientUpdateTarget, "[update] unpacked into {}; starting the updater", unpacked->string());
  if (options.start_updater) {
    auto started = options.start_updater(*unpacked, install_dir);
    if (!started) co_return unexpected("spawn swapper: " + started.error());
  }
  // Cleared before exiting so the staged folder survives for the updater, even when exit_process
  // returns.
  unpacked_folders.hand_on();
  if (options.exit_process) {
    options.exit_process();
  } else {
    // std::_Exit ends the process at once, without running destructors or atexit handlers.
    std::_Exit(0);
  }
  // Reached only when exit_process returns.
  co_return Expected<void, std::string>{};
}

void cleanup_stale_update_temp(const fs::path& temp_dir, const fs::path& install_dir) {
  const auto owned_by_me = [](const fs::path& path) {
    struct stat info {};
    // lstat reads the entry itself, so a link is judged by its own owner, not its target's. Only
    // entries of the current user are removed.
    return ::lstat(path.c_str(), &info) == 0 && info.st_uid == ::getuid();
  };
  const auto remove = [](const fs::path& path) {
    const auto removed = remove_path_if_exists(path, std::chrono::milliseconds(0));
    if (removed) {
      QV_LOG_INFO(kClientUpdateTarget, "cleanup_stale_update_temp: removed {}", path.string());
    } else {
      QV_LOG_WARN(kClientUpdateTarget, "cleanup_stale_update_temp: remove {} failed: {}", path.string(),
                  removed.error());
    }
  };
  std::error_code error;
  fs::directory_iterator listing(temp_dir, error);
  if (error) {
    QV_LOG_WARN(kClientUpdateTarget, "cleanup_stale_update_temp: read temp dir failed: {}", error.message());
  } else {
    for (; listing != fs::directory_iterator(); listing.increment(error)) {
      // A failed step ends the temp scan, but the scan beside the installation still runs.
      if (error) break;
      const std::string name = listing->path().filename().string();
      if ((name.rfind("vq-update-", 0) == 0 || name.rfind("vq-linux-swap-", 0) == 0) && owned_by_me(listing->path())) {
        remove(listing->path());
      }
    }
  }
  // Without a known installation, only the temp folder is scanned.
  if (install_dir.empty()) return;
  const std::string prefix = unpack_prefix(install_dir.lexically_normal());
  for (fs::directory_iterator it(install_dir.lexically_normal().parent_path(), error);
       !error && it != fs::directory_iterator(); it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (is_unpack_folder_name(name, prefix) && owned_by_me(it->path())) remove(it->path());
  }
}

void cleanup_stale_update_temp() {
  std::error_code error;
  const fs::path temp = fs::temp_directory_path(error);
  const auto install = current_install_dir();
  // Falls back to "/tmp" when the temp folder cannot be found, and skips the installation scan
  // when the installation folder is unknown.
  cleanup_stale_update_temp(error ? fs::path("/tmp") : temp, install ? *install : fs::path());
}

}  // namespace quorvanta::sync
