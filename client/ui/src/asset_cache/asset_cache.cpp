/*
 * Keeps cached UI assets inside a few allowed folders under a root, checking each file name and
 * resolved path so a file cannot land outside its folder. The synchronous checks report a
 * CacheError, and the _async forms run the same checks on a blocking pool and keep only the error
 * text. Downloads of one key share an AsyncMutex from a process-wide map of weak pointers, which
 * is pruned as it is used. A global cap on downloads is kept by DownloadPermit, which holds one
 * slot of a bounded channel from acquire_download_permit until it is destroyed or moved over.
 */
#include "quorvanta/ui/asset_cache.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <exception>
#include <map>
#include <mutex>

#include "quorvanta/async/channel.hpp"
#include "quorvanta/async/runtime.hpp"
#include "quorvanta/base/utf8.hpp"
#include "quorvanta/types/text.hpp"

namespace quorvanta::ui::asset_cache {

namespace fs = std::filesystem;

namespace {

CacheError from(const std::error_code& ec) {
  return CacheError{static_cast<std::errc>(ec.value()), ec.message()};
}

CacheError denied(std::string_view text) { return CacheError{std::errc::permission_denied, std::string(text)}; }

bool allowed_folder(std::string_view name) {
  return name == kMenuAssets || name == kBackgroundAssets || name == kIdleScreenAssets || name == kResolvedAppIcons;
}

// The path's components as the platform's path rules split them: repeated
// and trailing separators make none, and "." after the first is dropped.
std::vector<std::string> components(std::string_view name) {
  std::vector<std::string> parts;
  if (name.starts_with('/')) parts.emplace_back("/");
  std::size_t start = 0;
  // Using `<=` makes the loop visit the empty piece after a trailing slash, and the emptiness test
  // drops it: "a//b/" gives "a","b", and "/a" gives "/","a".
  while (start <= name.size()) {
    const std::size_t end = name.find('/', start);
    const std::string_view part = name.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // A "." is kept only as the first piece of a relative path: "./x" gives ".","x", while "a/./b"
    // gives "a","b".
    if (!part.empty() && !(part == "." && (!parts.empty() || start > 0))) parts.emplace_back(part);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return parts;
}

// Runs the job on the pool and keeps only the text of a CacheError; an exception escaping the run
// becomes an error text instead of leaving the coroutine.
template <class F>
asio::awaitable<Expected<fs::path, std::string>> on_pool(asio::any_io_executor pool, F job) {
  auto task = [job = std::move(job)]() -> Expected<fs::path, std::string> {
    auto result = job();
    if (!result) return unexpected(result.error().text);
    return std::move(*result);
  };
  try {
    auto done = co_await async::run_blocking_on(std::move(pool), std::move(task));
    co_return done;
  } catch (const std::exception& error) {
    co_return unexpected(std::string("asset cache task failed: ") + error.what());
  }
}

// Weak pointers let a lock die once its last holder drops it, and menu_asset_lock prunes the dead
// entry on its next call.
struct LockMap {
  std::mutex mutex;
  std::map<std::string, std::weak_ptr<async::AsyncMutex>> locks;
};

LockMap& lock_map() {
  static LockMap* map = new LockMap();  // lives until the process ends
  return *map;
}

// Works as a counting semaphore: each held permit is one char queued in a channel made with
// kMenuAssetDownloadLimit, and releasing a permit takes one char out.
struct PermitPool {
  std::pair<async::Sender<char>, async::Receiver<char>> channel = async::make_channel<char>(kMenuAssetDownloadLimit);
};

PermitPool& permit_pool() {
  static PermitPool* pool = new PermitPool();  // never closed
  return *pool;
}

}  // namespace

// The root is made canonical before the folder is joined to it, so the parent check below compares
// two fully resolved paths.
CacheResult<fs::path> ensure_cache_directory(const fs::path& root, std::string_view folder_name) {
  if (!allowed_folder(folder_name)) return unexpected(denied(kFolderNotAllowed));
  std::error_code ec;
  fs::create_directories(root, ec);
  if (ec) return unexpected(from(ec));
  const fs::path canonical_root = fs::canonical(root, ec);
  if (ec) return unexpected(from(ec));
  fs::create_directories(canonical_root / folder_name, ec);
  if (ec) return unexpected(from(ec));
  const fs::path folder = fs::canonical(canonical_root / folder_name, ec);
  if (ec) return unexpected(from(ec));
  // A folder that is a symlink resolves elsewhere: if it points to /tmp/x, its parent is /tmp and
  // not the root, so the call fails with kEscapedRoot.
  if (folder.parent_path() != canonical_root) return unexpected(denied(kEscapedRoot));
  return folder;
}

CacheResult<fs::path> checked_cache_path(const fs::path& folder, std::string_view file_name) {
  const auto parts = components(file_name);
  // Only one plain name passes: "" gives no parts, "a/b" and "./a" give two, and "/", "." and ".."
  // are caught by their text.
  if (parts.size() != 1 || parts[0] == "/" || parts[0] == "." || parts[0] == "..") {
    return unexpected(denied(kNotSingleComponent));
  }
  if (parts[0].find('\0') != std::string::npos) return unexpected(denied(kNotSingleComponent));
  std::error_code ec;
  const fs::path canonical_folder = fs::canonical(folder, ec);
  if (ec) return unexpected(from(ec));
  const fs::path candidate = canonical_folder / parts[0];
  struct stat info {};
  // When stat fails, the unresolved candidate is returned so that a new file can be created there.
  if (::stat(candidate.c_str(), &info) != 0) return candidate;  // as a rule: not there yet
  const fs::path resolved = fs::canonical(candidate, ec);
  if (ec) return candidate;
  // An existing name that resolves through a symlink to somewhere outside the folder is refused;
  // otherwise the resolved path is returned, not the candidate.
  if (resolved.parent_path() != canonical_folder) return unexpected(denied(kEscapedFolder));
  return resolved;
}

CacheResult<fs::path> checked_existing_cache_file(const fs::path& folder, std::string_view file_name) {
  auto path = checked_cache_path(folder, file_name);
  if (!path) return path;
  std::error_code ec;
  // is_regular_file follows symlinks and gives false on error, so a directory, a missing file and
  // a failed query all end as kNoSuchFile.
  if (!fs::is_regular_file(*path, ec)) return unexpected(CacheError{std::errc::no_such_file_or_directory, std::string(kNoSuchFile)});
  return path;
}

// The arguments are taken by value and moved into the job so they outlive the caller while the job
// runs on the pool; the two wrappers below do the same.
asio::awaitable<Expected<fs::path, std::string>> ensure_cache_directory_async(asio::any_io_executor pool, fs::path root,
                                                                              std::string folder_name) {
  auto job = [root = std::move(root), name = std::move(folder_name)] { return ensure_cache_directory(root, name); };
  co_return co_await on_pool(std::move(pool), std::move(job));
}

asio::awaitable<Expected<fs::path, std::string>> checked_cache_path_async(asio::any_io_executor pool, fs::path folder,
                                                                          std::string file_name) {
  auto job = [folder = std::move(folder), name = std::move(file_name)] { return checked_cache_path(folder, name); };
  co_return co_await on_pool(std::move(pool), std::move(job));
}

asio::awaitable<Expected<fs::path, std::string>> checked_existing_cache_file_async(asio::any_io_executor pool,
                                                                                   fs::path folder,
                                                                                   std::string file_name) {
  auto job = [folder = std::move(folder), name = std::move(file_name)] {
    return checked_existing_cache_file(folder, name);
  };
  co_return co_await on_pool(std::move(pool), std::move(job));
}

// Trims the id, then accepts only ASCII letters, digits, '.', '_' and '-', with no ".." anywhere:
// " icon_1.png " gives "icon_1.png", while "a..b" and "a/b" are refused.
Expected<std::string, std::string> sanitize_asset_id(std::string_view raw_id) {
  const std::string_view id = types::trim_white_space(raw_id);
  const bool allowed = std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
  });
  if (id.empty() || !allowed || id.find("..") != std::string_view::npos) {
    return unexpected(std::string(kInvalidAssetId));
  }
  return std::string(id);
}

// The match is exact after trimming and lowercasing, so " Image/PNG " gives "png", but "image/png;
// q=1" falls through to "bin".
std::string_view extension_for_mime(std::string_view mime) {
  const std::string type = types::ascii_lowercase(types::trim_white_space(mime));
  static constexpr std::pair<std::string_view, std::string_view> kTable[] = {
      {"image/png", "png"},   {"image/jpeg", "jpg"},    {"image/webp", "webp"},   {"image/gif", "gif"},
      {"image/bmp", "bmp"},   {"image/svg+xml", "svg"}, {"image/x-icon", "ico"},  {"video/mp4", "mp4"},
      {"video/webm", "webm"},
  };
  for (const auto& entry : kTable) {
    if (entry.first == type) return entry.second;
  }
  return "bin";
}

// Callers with the same key get the same mutex as long as any of them still holds the returned
// pointer; once all have dropped it, the next call makes a fresh one.
std::shared_ptr<async::AsyncMutex> menu_asset_lock(const std::string& key) {
  LockMap& map = lock_map();
  std::lock_guard guard(map.mutex);
  std::erase_if(map.locks, [](const auto& entry) { return entry.second.expired(); });
  if (auto it = map.locks.find(key); it != map.locks.end()) {
    if (auto alive = it->second.lock()) return alive;
  }
  auto created = std::make_shared<async::AsyncMutex>();
  map.locks[key] = created;
  return created;
}

// Counts the entries as of the last prune, so dead locks that have not been pruned yet are
// included.
std::size_t menu_asset_lock_entries() {
  LockMap& map = lock_map();
  std::lock_guard guard(map.mutex);
  return map.locks.size();
}

// The source is left not holding, so only one object gives the slot back.
DownloadPermit::DownloadPermit(DownloadPermit&& other) noexcept : held_(std::exchange(other.held_, false)) {}

DownloadPermit& DownloadPermit::operator=(DownloadPermit&& other) noexcept {
  if (this != &other) {
    // The slot this permit already holds is given back before it takes over the other's.
    if (held_) (void)permit_pool().channel.second.try_receive();
    held_ = std::exchange(other.held_, false);
  }
  return *this;
}

DownloadPermit::~DownloadPermit() {
  if (held_) (void)permit_pool().channel.second.try_receive();
}

asio::awaitable<DownloadPermit> acquire_download_permit() {
  auto sent = co_await permit_pool().channel.first.send('p');
  DownloadPermit permit;
  // Set only if the send succeeded; a permit from a failed send gives nothing back when destroyed.
  permit.held_ = static_cast<bool>(sent);
  co_return permit;
}

std::string path_text(const fs::path& path) {
  // Bytes that are not valid UTF-8 are repaired instead of failing, so any path yields some text.
  return base::lossy_utf8(path.native(), base::Utf8Repair::each_byte);
}

}  // namespace quorvanta::ui::asset_cache
