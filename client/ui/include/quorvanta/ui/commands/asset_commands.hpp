// The cached media commands: "get_client_menu_asset" and
// "get_client_background_asset" answer the local path of a menu or background
// picture, fetched from the server's file port when it is not cached yet.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "quorvanta/base/expected.hpp"
#include "quorvanta/sync/file_port.hpp"
#include "quorvanta/ui/app_icons.hpp"
#include "quorvanta/ui/app_state.hpp"
#include "quorvanta/ui/commands/dispatcher.hpp"

namespace quorvanta::ui::commands {

inline constexpr std::string_view kFilePortUnavailable = "clientAssetFilePortUnavailable";
inline constexpr std::string_view kChecksumMismatch = "clientAssetChecksumMismatch";

// What one fetch needs besides the id: the application's cache folder (or
// the resolver's failure), the file port's address, the blocking pool and
// the download's time limits.
struct AssetFetch {
  Expected<std::filesystem::path, std::string> cache_root;
  std::function<asio::awaitable<FilePortAddress>()> address;
  asio::any_io_executor pool;
  sync::FilePortTimings timings;
};

// The canonical path of the cached asset, downloading it first when needed;
// or the reason ("invalidAssetId", "clientAssetFilePortUnavailable",
// "clientAssetChecksumMismatch", the cache's and the download's texts).
asio::awaitable<Expected<std::string, std::string>> get_cached_client_asset(AssetFetch fetch, std::string raw_id,
                                                                            std::string folder_name, std::string kind);

// One idle-screen medium the page asked for: its id as sent, and the
// server's checksum and type (carried, never used).
struct IdleScreenItem {
  std::string asset_id;
  std::string checksum;
  std::string mime;
};
// One medium on disk: the id exactly as the page sent it, and the path.
struct IdleScreenLocalAsset {
  std::string asset_id;
  std::string local_path;
};

// Brings "idle-screen-assets" in line with the items: a non-empty file under
// an item's id is served as it is, a missing or empty one is fetched (kind
// "background") into a temporary sibling and renamed into place, and every
// file no item names is deleted. Items that fail are logged and left out;
// only a missing cache folder, or a hit that is no regular file, fails the call.
asio::awaitable<Expected<std::vector<IdleScreenLocalAsset>, std::string>> sync_idle_screen_assets(
    AssetFetch fetch, std::vector<IdleScreenItem> items);

// The answer's JSON form: [{"assetId":..,"localPath":..}, ...].
std::string idle_screen_answer(const std::vector<IdleScreenLocalAsset>& assets);

// The commands' bodies; file work runs on `blocking_pool`. Bundle icons are
// found through `read_plist` (none: bundles have no icon).
void register_asset_commands(Dispatcher& dispatcher, asio::any_io_executor blocking_pool,
                             app_icons::PropertyListReader read_plist = {});

}  // namespace quorvanta::ui::commands
