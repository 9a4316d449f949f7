// The asset cache: local copies of the media the page shows (menu pictures,
// desktop backgrounds, idle-screen media) and of converted application icons,
// in four fixed folders under the application's cache folder. The page only
// ever gets paths inside these folders, which are exactly its asset scope.
//
//   auto folder = ensure_cache_directory(root, "menu-assets");
//   auto path = checked_cache_path(*folder, *sanitize_asset_id(raw_id));
//
// Every file name taken from the server or the page goes through
// checked_cache_path, so nothing lands outside its folder.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include "quorvanta/async/mutex.hpp"
#include "quorvanta/base/expected.hpp"

namespace quorvanta::ui::asset_cache {

inline constexpr std::string_view kMenuAssets = "menu-assets";
inline constexpr std::string_view kBackgroundAssets = "background-assets";
inline constexpr std::string_view kIdleScreenAssets = "idle-screen-assets";
inline constexpr std::string_view kResolvedAppIcons = "resolved-app-icons";

inline constexpr std::string_view kNotSingleComponent = "asset file name is not a single path component";
inline constexpr std::string_view kEscapedFolder = "asset file escaped cache directory";
inline constexpr std::string_view kFolderNotAllowed = "asset cache directory is not allowed";
inline constexpr std::string_view kEscapedRoot = "asset cache directory escaped app cache root";
inline constexpr std::string_view kNoSuchFile = "asset cache file does not exist";
inline constexpr std::string_view kInvalidAssetId = "invalidAssetId";

// A file-system failure: its kind and its text.
struct CacheError {
  std::errc kind = std::errc::io_error;
  std::string text;
};

template <class T>
using CacheResult = Expected<T, CacheError>;

// The allowed folder under root, created when missing; its canonical path.
CacheResult<std::filesystem::path> ensure_cache_directory(const std::filesystem::path& root,
                                                          std::string_view folder_name);
// The path of `file_name` inside `folder`; refused when it would lie
// anywhere else. The file need not exist.
CacheResult<std::filesystem::path> checked_cache_path(const std::filesystem::path& folder, std::string_view file_name);
// As checked_cache_path, and the file must be an existing regular file.
CacheResult<std::filesystem::path> checked_existing_cache_file(const std::filesystem::path& folder,
                                                               std::string_view file_name);

// The same on the blocking pool; failures as their text ("asset cache task
// failed: {}" when the blocking task itself failed).
asio::awaitable<Expected<std::filesystem::path, std::string>> ensure_cache_directory_async(
    asio::any_io_executor pool, std::filesystem::path root, std::string folder_name);
asio::awaitable<Expected<std::filesystem::path, std::string>> checked_cache_path_async(asio::any_io_executor pool,
                                                                                        std::filesystem::path folder,
                                                                                        std::string file_name);
asio::awaitable<Expected<std::filesystem::path, std::string>> checked_existing_cache_file_async(
    asio::any_io_executor pool, std::filesystem::path folder, std::string file_name);

// The server's asset id trimmed, when it is non-empty, made of ASCII letters,
// digits, ".", "_" and "-" only, and holds no ".."; "invalidAssetId" otherwise.
Expected<std::string, std::string> sanitize_asset_id(std::string_view raw_id);

// The file extension for a MIME type ("bin" for anything unknown).
std::string_view extension_for_mime(std::string_view mime);

// The process-wide lock of one download key ("{kind}:{id}"): callers asking
// while any of them holds it get the same mutex.
std::shared_ptr<async::AsyncMutex> menu_asset_lock(const std::string& key);
// Entries in the lock map, dead ones included (for tests).
std::size_t menu_asset_lock_entries();

// One of the 4 process-wide download permits; released when destroyed.
class DownloadPermit {
 public:
  DownloadPermit() = default;
  DownloadPermit(DownloadPermit&&) noexcept;
  DownloadPermit& operator=(DownloadPermit&&) noexcept;
  ~DownloadPermit();
  bool held() const { return held_; }

 private:
  friend asio::awaitable<DownloadPermit> acquire_download_permit();
  bool held_ = false;
};
inline constexpr std::size_t kMenuAssetDownloadLimit = 4;
asio::awaitable<DownloadPermit> acquire_download_permit();

// The path as text, invalid UTF-8 replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);

}  // namespace quorvanta::ui::asset_cache
