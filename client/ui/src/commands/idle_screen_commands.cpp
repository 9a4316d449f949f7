// Idle-screen media: the folder "idle-screen-assets" follows the list the
// page sends. A hit is any non-empty file under the item's id; a fetched file
// arrives in a temporary sibling and is renamed into place, so an interrupted
// download never leaves a short file that a later call would take for a hit.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fmt/format.h>
#include <set>
#include <system_error>

#include "quorvanta/base/quote.hpp"
#include "quorvanta/logging/log.hpp"
#include "quorvanta/types/json/output.hpp"
#include "quorvanta/ui/asset_cache.hpp"
#include "quorvanta/ui/commands/asset_commands.hpp"

namespace quorvanta::ui::commands {

namespace fs = std::filesystem;
namespace cache = asset_cache;

namespace {

constexpr std::string_view kIdleTarget = "quorvanta_client_ui::idle_screen";

std::string quoted(const std::string& text) { return base::quoted_text(text); }

// Builds a name of the form "<id>.<pid>.<nanoseconds>.tmp", so two processes, or two calls for the
// same id, write to different files. A clock at or before the epoch gives 0 nanoseconds. The name
// is never added to the keep set, so prune deletes any temporary left behind.
std::string idle_temporary_name(const std::string& id) {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto nanos = since_epoch.count() > 0 ? std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count() : 0;
  return fmt::format("{}.{}.{}.tmp", id, static_cast<std::uint32_t>(::getpid()), nanos);
}

// Errors, including a missing file, are dropped; callers carry on whether or not the removal
// worked.
void remove_idle_quietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

// Deletes every entry the keep set does not name (folders survive: they are
// not deleted as files).
void prune(const fs::path& folder, const std::set<std::string>& keep) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  // Advances with an error code instead of throwing. The first error ends the walk, leaving the
  // remaining entries for the next sync.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = cache::path_text(it->path().filename());
    if (keep.contains(name)) continue;
    if (::unlink(it->path().c_str()) != 0) continue;  // a folder, or gone already
  }
}

}  // namespace

// Processes the items in order. A non-empty file under the sanitized id is a hit, an empty one is
// removed and fetched again, and a missing one is fetched. A failure on one item is logged and
// that item is left out of the result. Only a cache-root or folder failure, or a rejected existing
// file on a hit, ends the whole call, and in that case prune is skipped.
asio::awaitable<Expected<std::vector<IdleScreenLocalAsset>, std::string>> sync_idle_screen_assets(
    AssetFetch fetch, std::vector<IdleScreenItem> items) {
  if (!fetch.cache_root) co_return unexpected(fetch.cache_root.error());
  auto folder_result = cache::ensure_cache_directory(*fetch.cache_root, cache::kIdleScreenAssets);
  if (!folder_result) co_return unexpected(folder_result.error().text);
  const fs::path folder = *folder_result;
  QV_LOG_DEBUG(kIdleTarget, "idle_screen: sync requested for {} items, cache_dir={}", items.size(), folder.string());
  // The address is read once for all items. A port of 0 stops downloads but still lets hits
  // through.
  const FilePortAddress address = co_await fetch.address();
  QV_LOG_DEBUG(kIdleTarget, "idle_screen: server_host={} file_port={}", address.host, address.port);

  std::set<std::string> keep;
  std::vector<IdleScreenLocalAsset> result;
  for (const IdleScreenItem& item : items) {
    auto sanitized = cache::sanitize_asset_id(item.asset_id);
    if (!sanitized) {
      QV_LOG_WARN(kIdleTarget, "idle_screen: invalid asset_id {}, skipping", quoted(item.asset_id));
      continue;
    }
    const std::string id = *sanitized;
    // The id is kept before the path check and the download, so a failed fetch never makes prune
    // delete an older file under that id. Duplicate ids collapse into one entry, and the second
    // occurrence finds the first one's file as a hit.
    keep.insert(id);
    auto checked = cache::checked_cache_path(folder, id);
    if (!checked) {
      QV_LOG_WARN(kIdleTarget, "idle_screen: cache path rejected for {}: {}", quoted(item.asset_id),
                  checked.error().text);
      continue;
    }
    const fs::path path = *checked;
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) {
      if (info.st_size > 0) {
        QV_LOG_DEBUG(kIdleTarget, "idle_screen: cache HIT {} ({} bytes)", id, info.st_size);
        auto existing = cache::checked_existing_cache_file(folder, id);
        // A file that stat found but the existing-file check rejects aborts the whole sync instead
        // of skipping the item.
        if (!existing) co_return unexpected(existing.error().text);
        result.push_back(IdleScreenLocalAsset{item.asset_id, cache::path_text(*existing)});
        continue;
      }
      QV_LOG_DEBUG(kIdleTarget, "idle_screen: cache STALE {}, re-downloading", id);
      remove_idle_quietly(path);
    }
    // Checked after the cache lookup, so an offline sync still answers every item already on disk.
    if (address.port == 0) {
      QV_LOG_WARN(kIdleTarget, "idle_screen: file_port not available, skipping {}", id);
      continue;
    }
    auto temporary = cache::checked_cache_path(folder, idle_temporary_name(id));
    if (!temporary) {
      QV_LOG_ERROR(kIdleTarget, "idle_screen: file_port download failed for {}: {}", id, temporary.error().text);
      continue;
    }
    const fs::path temporary_path = *temporary;
    sync::FileDownloadRequest request{id, "background", address.protocol_password};
    auto downloaded = co_await sync::download_asset_via_file_port(address.host, address.port, std::move(request),
                                                                  temporary_path, {}, fetch.timings);
    if (!downloaded) {
      QV_LOG_ERROR(kIdleTarget, "idle_screen: file_port download failed for {}: {}", id, downloaded.error());
      continue;
    }
    std::error_code renamed;
    // Within one folder, the rename replaces the final name in one step, so a reader sees either
    // no file or the whole file. A failed download leaves its temporary behind, and prune removes
    // it at the end.
    fs::rename(temporary_path, path, renamed);
    if (renamed) {
      remove_idle_quietly(temporary_path);
      QV_LOG_ERROR(kIdleTarget, "idle_screen: file_port download failed for {}: {}", id, renamed.message());
      continue;
    }
    QV_LOG_DEBUG(kIdleTarget, "idle_screen: downloaded {} via file port", id);
    auto stored = cache::checked_existing_cache_file(folder, id);
    if (!stored) {
      QV_LOG_ERROR(kIdleTarget, "idle_screen: downloaded path rejected for {}: {}", id, stored.error().text);
      continue;
    }
    result.push_back(IdleScreenLocalAsset{item.asset_id, cache::path_text(*stored)});
  }
  // Runs only when the loop finishes. It deletes every file not named by a listed item, stale
  // temporaries included.
  prune(folder, keep);
  QV_LOG_DEBUG(kIdleTarget, "idle_screen: sync done, returning {}/{} assets", result.size(), items.size());
  co_return result;
}

// Renders a JSON array of assetId/localPath objects. A size above 1 means something already
// follows the opening bracket, so a comma precedes each object after the first, and an empty list
// gives "[]".
std::string idle_screen_answer(const std::vector<IdleScreenLocalAsset>& assets) {
  std::string json = "[";
  for (const auto& asset : assets) {
    if (json.size() > 1) json += ',';
    json += "{\"assetId\":";
    types::append_json_string(json, asset.asset_id);
    json += ",\"localPath\":";
    types::append_json_string(json, asset.local_path);
    json += '}';
  }
  json += ']';
  return json;
}

}  // namespace quorvanta::ui::commands
