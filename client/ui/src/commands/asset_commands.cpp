// Menu and background pictures. A cached copy whose id has a point is
// answered without a lock; otherwise the per-key lock and one of the four
// download permits are taken, the file comes into a temporary sibling, its
// SHA-256 is checked when one is known, and a rename puts it in place: a
// half-written file never carries a final name.
#include "quorvanta/ui/commands/asset_commands.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <asio/this_coro.hpp>
#include <cerrno>
#include <chrono>
#include <fmt/format.h>
#include <system_error>
#include <vector>

#include "quorvanta/async/runtime.hpp"
#include "quorvanta/base/unique_fd.hpp"
#include "quorvanta/types/client_server/file_transfer.hpp"
#include "quorvanta/types/crypto/hash.hpp"
#include "quorvanta/types/json/output.hpp"
#include "quorvanta/ui/commands/decls/apps.hpp"
#include "quorvanta/types/text.hpp"
#include "quorvanta/ui/asset_cache.hpp"
#include "record_arg.hpp"

namespace quorvanta::ui::commands {

namespace fs = std::filesystem;
namespace cache = asset_cache;

namespace {

// Builds a name unique to this process and instant, "{id}.{pid}.{nanos}.tmp", which
// remove_stale_temporaries recognises by its two all-digit fields; for example, id "bg.png" in
// process 42 gives "bg.png.42.<nanos>.tmp".
std::string temporary_name(const std::string& id) {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  // A clock set before the epoch yields 0 instead of a negative count, so a "-" never enters the
  // last field, which must stay all digits.
  const auto nanos = since_epoch.count() > 0 ? std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count() : 0;
  return fmt::format("{}.{}.{}.tmp", id, static_cast<std::uint32_t>(::getpid()), nanos);
}

// The SHA-256 of the file in lower-case hexadecimal, or the reason.
Expected<std::string, std::string> file_sha256(const fs::path& path) {
  base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    return unexpected("menu asset verify open failed: " + std::error_code(errno, std::generic_category()).message());
  }
  types::crypto::Sha256 digest;
  // Reads in 64 KiB chunks so that a large picture is never held in memory whole.
  std::vector<std::uint8_t> buffer(65'536);
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    // A read interrupted by a signal is retried rather than reported.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      return unexpected("menu asset verify read failed: " + std::error_code(errno, std::generic_category()).message());
    }
    // Zero bytes means end of file; an empty file gets the digest of no data.
    if (n == 0) break;
    digest.update(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(n)));
  }
  const auto sum = digest.finish();
  return types::crypto::to_hex(sum);
}

// Failures are ignored because this is only used on cleanup paths whose answer is already decided.
void remove_quietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

// Empty text is rejected, so a name with an empty field, such as "bg..5.tmp", is not taken as a
// temporary.
bool all_digits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// Removes the temporary files of `id` ("{id}.{pid}.{nanos}.tmp") that a crash
// mid-download left behind. Called under the id's lock, so none is in use.
void remove_stale_temporaries(const fs::path& folder, const std::string& id) {
  // An unreadable folder leaves ec set, so the loop does nothing and the download goes ahead.
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(id + ".") || !name.ends_with(".tmp")) continue;
    // Takes the text between "{id}." and ".tmp". For id "bg" and "bg.1234.5678.tmp" (16
    // characters), this is substr(3, 16 - 2 - 5 = 9) = "1234.5678".
    const std::string_view middle = std::string_view(name).substr(id.size() + 1, name.size() - id.size() - 5);
    const auto point = middle.find('.');
    // Both sides must be all digits, so a temporary of another id that shares the prefix is kept.
    // For example, "bg.png.12.34.tmp" seen for id "bg" gives "png.12.34", which fails the test.
    if (point == std::string_view::npos || !all_digits(middle.substr(0, point)) || !all_digits(middle.substr(point + 1))) {
      continue;
    }
    std::error_code ignored;
    // Only regular files are removed; a directory with a matching name is left alone.
    if (it->is_regular_file(ignored)) fs::remove(it->path(), ignored);
  }
}

// Whether a cached file whose id names its SHA-256 still holds that content;
// one cut short or damaged on the disk is removed so it is fetched again.
// Files whose id names no digest are taken as they are.
bool cached_copy_intact(const fs::path& path, const std::string& id) {
  // The header checksum is passed empty here, so a digest is found only when the id itself yields
  // one.
  const auto wanted = types::client_server::expected_asset_sha256(id, {});
  if (!wanted) return true;
  const auto actual = file_sha256(path);
  // A read failure counts as damage too, so the file is removed and fetched again.
  if (actual && types::client_server::same_digest(*actual, *wanted)) return true;
  remove_quietly(path);
  return false;
}

// The cached file of `id`, checked as above, on the blocking pool.
asio::awaitable<std::optional<fs::path>> intact_cached_file(asio::any_io_executor pool, fs::path folder, std::string id) {
  // When nothing is cached or the path fails its check, nullopt sends the caller on to the
  // download.
  auto cached = co_await cache::checked_existing_cache_file_async(pool, folder, id);
  if (!cached) co_return std::nullopt;
  const fs::path path = *cached;
  // The hash runs on the blocking pool because it reads the whole file.
  auto check = [path, id] { return cached_copy_intact(path, id); };
  const bool intact = co_await async::run_blocking_on(std::move(pool), std::move(check));
  if (!intact) co_return std::nullopt;
  co_return path;
}

// Flushes the finished download to the disk and gives it its final name, so
// a crash right after the rename never leaves a short file under that name.
std::error_code flush_and_rename(const fs::path& temporary, const fs::path& target) {
  // A read-only descriptor is enough for fsync to flush the data the download wrote.
  base::UniqueFd fd(::open(temporary.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::error_code(errno, std::generic_category());
  if (::fsync(fd.get()) != 0) return std::error_code(errno, std::generic_category());
  std::error_code ec;
  // On POSIX, rename replaces an existing target in one step, so readers see either the old file
  // or the new one.
  fs::rename(temporary, target, ec);
  return ec;
}

}  // namespace

// Answers the path text of the cached file of raw_id, downloading the file first when needed;
// every failure becomes the error text of the Expected.
asio::awaitable<Expected<std::string, std::string>> get_cached_client_asset(AssetFetch fetch, std::string raw_id,
                                                                            std::string folder_name, std::string kind) {
  auto sanitized = cache::sanitize_asset_id(raw_id);
  if (!sanitized) co_return unexpected(sanitized.error());
  const std::string id = *sanitized;
  if (!fetch.cache_root) co_return unexpected(fetch.cache_root.error());
  auto folder_result = co_await cache::ensure_cache_directory_async(fetch.pool, *fetch.cache_root, folder_name);
  if (!folder_result) co_return unexpected(folder_result.error());
  const fs::path folder = *folder_result;
  // An id with a point already names its final file and can be answered from the cache. An id
  // without one always downloads, because its extension comes from the MIME type of the answer.
  const bool has_point = id.find('.') != std::string::npos;

  if (has_point) {
    // This fast path takes no lock, because a file under its final name is always complete, even
    // while another task downloads.
    const std::optional<fs::path> cached = co_await intact_cached_file(fetch.pool, folder, id);
    if (cached) co_return cache::path_text(*cached);
  }

  // The kind is part of the key, so the same id used as a menu picture and as a background is
  // locked separately.
  const std::string key = fmt::format("{}:{}", kind, id);
  const std::shared_ptr<async::AsyncMutex> lock = cache::menu_asset_lock(key);
  async::MutexGuard guard = co_await lock->lock();
  // Checked again under the lock, because the previous holder may have just stored this file; this
  // spares a second download.
  if (has_point) {
    const std::optional<fs::path> cached = co_await intact_cached_file(fetch.pool, folder, id);
    if (cached) co_return cache::path_text(*cached);
  }
  // Leftovers are cleared under the lock, so none of them belongs to a download still running for
  // this key.
  auto clear_leftovers = [folder, id] { remove_stale_temporaries(folder, id); };
  co_await async::run_blocking_on(fetch.pool, std::move(clear_leftovers));
  // The new temporary is named only after the sweep, so it cannot be removed as a leftover.
  auto temporary = co_await cache::checked_cache_path_async(fetch.pool, folder, temporary_name(id));
  if (!temporary) co_return unexpected(temporary.error());
  const fs::path temporary_path = *temporary;

  // The permit is taken after the lock, so tasks still waiting on a key hold no permit.
  cache::DownloadPermit permit = co_await cache::acquire_download_permit();
  const FilePortAddress address = co_await fetch.address();
  // This is checked before any connection: a zero port or a host of only white space cannot be
  // reached.
  if (address.port == 0 || types::trim_white_space(address.host).empty()) {
    co_return unexpected(std::string(kFilePortUnavailable));
  }
  sync::FileDownloadRequest request{id, kind, address.protocol_password};
  auto header = co_await sync::download_asset_via_file_port_with_header(address.host, address.port, std::move(request),
                                                                        temporary_path, {}, fetch.timings);
  // A temporary left by a failed download is swept as a leftover by the next call for this id.
  if (!header) co_return unexpected(header.error());

  // The expected digest may come from the id or from the header's checksum; with neither, the file
  // is kept without a check.
  if (auto expected = types::client_server::expected_asset_sha256(id, header->checksum)) {
    const std::string wanted = *expected;
    auto verify = [temporary_path] { return file_sha256(temporary_path); };
    Expected<std::string, std::string> actual = unexpected(std::string());
    // An exception from the pool becomes the same kind of text as a read error, so the temporary
    // is still removed below.
    try {
      actual = co_await async::run_blocking_on(fetch.pool, std::move(verify));
    } catch (const std::exception& error) {
      actual = unexpected(std::string("menu asset verify read failed: ") + error.what());
    }
    std::string failure;
    if (!actual) {
      failure = actual.error();
    } else if (!types::client_server::same_digest(*actual, wanted)) {
      failure = std::string(kChecksumMismatch);
    }
    if (!failure.empty()) {
      remove_quietly(temporary_path);
      co_return unexpected(std::move(failure));
    }
  }

  // An id without a point gets an extension from the MIME type, so "logo" becomes
  // "logo.<extension>".
  const std::string final_name = has_point ? id : fmt::format("{}.{}", id, cache::extension_for_mime(header->mime));
  auto final_path = co_await cache::checked_cache_path_async(fetch.pool, folder, final_name);
  if (!final_path) co_return unexpected(final_path.error());
  const fs::path target = *final_path;
  auto rename = [temporary_path, target] { return flush_and_rename(temporary_path, target); };
  const std::error_code renamed = co_await async::run_blocking_on(fetch.pool, std::move(rename));
  // A failed rename still counts as success when a file already sits at the target; the error is
  // reported only when there is none.
  if (renamed) {
    remove_quietly(temporary_path);
    std::error_code ec;
    if (!fs::exists(target, ec)) co_return unexpected(renamed.message());
  }
  // The stored path goes through the cache's check once more before its text is answered.
  auto stored = co_await cache::checked_existing_cache_file_async(fetch.pool, folder, final_name);
  if (!stored) co_return unexpected(stored.error());
  co_return cache::path_text(*stored);
}

namespace {

// Builds the fetch settings for one invocation. A missing application turns the cache root into an
// error, which get_cached_client_asset reports.
AssetFetch fetch_for(const CommandContext& context, asio::any_io_executor pool) {
  AssetFetch fetch;
  fetch.cache_root = context.app ? context.app->paths().app_cache_dir()
                                 : Expected<fs::path, std::string>(unexpected(std::string("no application")));
  std::shared_ptr<AppState> state = context.state;
  // The shared pointer keeps the state alive for as long as the lambda lives; without a client,
  // the lambda answers a default-constructed address.
  fetch.address = [state]() -> asio::awaitable<FilePortAddress> {
    if (!state || !state->client) co_return FilePortAddress{};
    co_return co_await state->client->file_port_address();
  };
  fetch.pool = std::move(pool);
  return fetch;
}

}  // namespace

void register_asset_commands(Dispatcher& dispatcher, asio::any_io_executor blocking_pool,
                             app_icons::PropertyListReader read_plist) {
  // The icon sources are built once at registration and shared by every invocation.
  auto sources = std::make_shared<const app_icons::IconSources>(app_icons::IconSources::system(std::move(read_plist)));
  // Off the main loop: converting an icon, or a path on a network folder,
  // may take long. Every failure answers null.
  dispatcher.register_async("resolve_app_icon_path", [sources, blocking_pool](CommandContext context, Args args,
                                                                             webview::Responder responder)
                                                          -> asio::awaitable<void> {
    std::optional<std::string> path;
    if (context.app) {
      if (auto root = context.app->paths().app_cache_dir()) {
        // The captures are copies, so the lookup on the pool holds no reference into the
        // invocation's arguments.
        auto lookup = [root = *root, exe = std::string(args.text("exePath")), sources] {
          return app_icons::resolve_app_icon_path(root, exe, *sources);
        };
        try {
          path = co_await async::run_blocking_on(blocking_pool, std::move(lookup));
        } catch (const std::exception&) {
          path.reset();
        }
      }
    }
    if (!path) {
      responder.resolve("null");
      co_return;
    }
    std::string json;
    // The path is answered as a JSON string, so any quotes or backslashes in it are escaped.
    types::append_json_string(json, *path);
    responder.resolve(std::move(json));
  });
  dispatcher.register_async("sync_idle_screen_assets", [blocking_pool](CommandContext context, Args args,
                                                                       webview::Responder responder)
                                                           -> asio::awaitable<void> {
    // Malformed items reject the invocation before any download starts.
    auto refs = record_arg<std::vector<decls::IdleScreenAssetRef>>(args, "items", "sync_idle_screen_assets");
    if (!refs) {
      responder.reject(refs.error());
      co_return;
    }
    std::vector<IdleScreenItem> items;
    for (auto& ref : *refs) items.push_back(IdleScreenItem{std::move(ref.asset_id), std::move(ref.checksum), std::move(ref.mime)});
    AssetFetch fetch = fetch_for(context, blocking_pool);
    auto synced = co_await sync_idle_screen_assets(std::move(fetch), std::move(items));
    if (!synced) {
      responder.reject(synced.error());
      co_return;
    }
    responder.resolve(idle_screen_answer(*synced));
  });
  // The media are served through the asset protocol: no local media server.
  dispatcher.register_body("get_idle_asset_server_port",
                           [](const CommandContext&, const Args&, webview::Responder responder) { responder.resolve("0"); });

  // Each entry registers one command. Both commands share the same body and differ only in folder
  // and kind.
  struct Entry {
    const char* command;
    std::string_view folder;
    const char* kind;
  };
  for (const Entry entry : {Entry{"get_client_menu_asset", cache::kMenuAssets, "menu"},
                            Entry{"get_client_background_asset", cache::kBackgroundAssets, "background"}}) {
    dispatcher.register_async(
        entry.command, [entry, blocking_pool](CommandContext context, Args args,
                                              webview::Responder responder) -> asio::awaitable<void> {
          AssetFetch fetch = fetch_for(context, blocking_pool);
          // The raw id is passed on as given; get_cached_client_asset sanitizes it and rejects it
          // when it is unsafe.
          const std::string id = args.text("assetId");
          auto result = co_await get_cached_client_asset(std::move(fetch), id, std::string(entry.folder), entry.kind);
          if (!result) {
            responder.reject(result.error());
            co_return;
          }
          std::string json;
          types::append_json_string(json, *result);
          responder.resolve(std::move(json));
        });
  }
}

}  // namespace quorvanta::ui::commands
