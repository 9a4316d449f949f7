// The asset cache's folders and name checks, and the menu and background
// fetch against a test file port on loopback.
#include <gtest/gtest.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <set>

#include "quorvanta/test_support/file_port_server.hpp"
#include "quorvanta/test_support/run.hpp"
#include "quorvanta/types/crypto/hash.hpp"
#include "quorvanta/ui/asset_cache.hpp"
#include "quorvanta/ui/commands/asset_commands.hpp"

namespace quorvanta::ui {
namespace {

namespace fs = std::filesystem;
namespace cache = asset_cache;
using namespace std::chrono_literals;
using test_support::FilePortReply;
using test_support::FilePortServer;
using types::Bytes;

// Gives each test its own empty directory, made by mkdtemp and deleted with its contents on
// destruction; canonical resolves links in the temporary path so expected paths built from it
// match the resolved paths the cache functions return.
class Scratch {
 public:
  Scratch() {
    std::string pattern = (fs::temp_directory_path() / "qv-assets-XXXXXX").string();
    path_ = fs::canonical(::mkdtemp(pattern.data()));
  }
  ~Scratch() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// "ok:<value>" or "error:<reason>", for comparing outcomes in one line.
std::string outcome(const Expected<std::string, std::string>& result) {
  return result ? "ok:" + *result : "error:" + result.error();
}

// The stream closes at the end of the statement, so a read right after sees the bytes.
void write_text(const fs::path& path, std::string_view text) { std::ofstream(path, std::ios::binary) << text; }
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// ensure_cache_directory creates missing parents, as neither "fresh" nor "cache" exists yet.
TEST(AssetCacheFolders, OnlyTheFourNamesAndNeverThroughALink) {
  Scratch scratch;
  const fs::path root = scratch.path() / "fresh" / "cache";
  auto menu = cache::ensure_cache_directory(root, "menu-assets");
  ASSERT_TRUE(menu) << menu.error().text;
  EXPECT_EQ(*menu, root / "menu-assets");
  // Names match exactly: a case change, an empty name, a parent reference, an extra component or
  // an unknown name all fail, and before anything is created, so "r" never appears.
  for (const char* name : {"Menu-Assets", "", "..", "menu-assets/..", "other"}) {
    auto refused = cache::ensure_cache_directory(scratch.path() / "r", name);
    ASSERT_FALSE(refused) << name;
    EXPECT_EQ(refused.error().text, cache::kFolderNotAllowed);
    EXPECT_EQ(refused.error().kind, std::errc::permission_denied);
  }
  EXPECT_FALSE(fs::exists(scratch.path() / "r"));
  // A folder that is a link to somewhere else escapes the root.
  fs::create_directories(scratch.path() / "elsewhere");
  // The link stands where the folder would be, so the call must resolve it and see that it leaves
  // the root rather than accept it as an existing folder.
  fs::create_directory_symlink(scratch.path() / "elsewhere", root / "idle-screen-assets");
  auto escaped = cache::ensure_cache_directory(root, "idle-screen-assets");
  ASSERT_FALSE(escaped);
  EXPECT_EQ(escaped.error().text, cache::kEscapedRoot);
}

// checked_cache_path accepts a single name and returns where it resolves; the file need not exist.
TEST(AssetCacheNames, StayInsideTheirFolder) {
  Scratch scratch;
  const fs::path folder = *cache::ensure_cache_directory(scratch.path(), "menu-assets");
  write_text(scratch.path() / "secret.txt", "x");
  write_text(folder / "inside.png", "y");
  // A link out, a link within and a directory with a file's name separate resolving inside the
  // folder from being a regular file.
  fs::create_symlink(scratch.path() / "secret.txt", folder / "out.png");
  fs::create_symlink(folder / "inside.png", folder / "alias.png");
  fs::create_directory(folder / "dir.png");

  struct Case {
    std::string name;
    std::string error;  // empty: accepted
    fs::path path;
  };
  // "trailing/" maps to folder/trailing, so a trailing separator is not a second component; the
  // 300-character name passes since only its shape and target are checked here.
  const Case cases[] = {
      {"new.png", "", folder / "new.png"},
      {"inside.png", "", folder / "inside.png"},
      {"alias.png", "", folder / "inside.png"},  // a link inside the folder gives its target
      {"out.png", std::string(cache::kEscapedFolder), {}},
      {"a/b", std::string(cache::kNotSingleComponent), {}},
      {"../secret.txt", std::string(cache::kNotSingleComponent), {}},
      {"..", std::string(cache::kNotSingleComponent), {}},
      {".", std::string(cache::kNotSingleComponent), {}},
      {"", std::string(cache::kNotSingleComponent), {}},
      {"/etc/passwd", std::string(cache::kNotSingleComponent), {}},
      {"/", std::string(cache::kNotSingleComponent), {}},
      {"trailing/", "", folder / "trailing"},
      {std::string(300, 'a'), "", folder / std::string(300, 'a')},  // too long to exist: refused when written
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto path = cache::checked_cache_path(folder, c.name);
    if (c.error.empty()) {
      ASSERT_TRUE(path) << path.error().text;
      EXPECT_EQ(*path, c.path);
    } else {
      ASSERT_FALSE(path);
      EXPECT_EQ(path.error().text, c.error);
    }
  }
  // checked_existing_cache_file also needs an existing regular file: the directory and the absent
  // name both give kNoSuchFile.
  EXPECT_TRUE(cache::checked_existing_cache_file(folder, "inside.png"));
  for (const char* missing : {"dir.png", "new.png"}) {
    auto existing = cache::checked_existing_cache_file(folder, missing);
    ASSERT_FALSE(existing) << missing;
    EXPECT_EQ(existing.error().text, cache::kNoSuchFile);
  }
}

// Outer whitespace is trimmed, then only letters, digits, '-', '_' and '.' pass, so "." and "-"
// are valid alone while "..", separators, inner spaces, non-ASCII bytes and blanks are refused.
TEST(AssetIds, SanitisingAndExtensions) {
  const std::pair<std::string, std::string> ids[] = {
      {"  pic.png\t", "pic.png"}, {"a-b_c.D9", "a-b_c.D9"}, {".", "."}, {"-", "-"},
      {"", ""}, {"  ", ""}, {"a/b", ""}, {"a\\b", ""}, {"a..b", ""}, {"a b", ""}, {"caf\xC3\xA9", ""},
  };
  for (const auto& c : ids) {
    auto id = cache::sanitize_asset_id(c.first);
    if (c.second.empty()) {
      EXPECT_EQ(outcome(id), "error:invalidAssetId") << c.first;
    } else {
      EXPECT_EQ(outcome(id), "ok:" + c.second) << c.first;
    }
  }
  // The type is trimmed and lowercased and must match a known type exactly; aliases, parameters or
  // an empty string give "bin".
  EXPECT_EQ(cache::extension_for_mime(" IMAGE/PNG "), "png");
  EXPECT_EQ(cache::extension_for_mime("image/jpeg"), "jpg");
  EXPECT_EQ(cache::extension_for_mime("video/webm"), "webm");
  EXPECT_EQ(cache::extension_for_mime("image/jpg"), "bin");
  EXPECT_EQ(cache::extension_for_mime("image/png; q=1"), "bin");
  EXPECT_EQ(cache::extension_for_mime(""), "bin");
}

// The same mutex comes back for a key while anyone holds it. Entries are weak: after both resets
// the old mutex dies, and the next call makes a new one and drops dead entries, the already
// released "background" one included, leaving one.
TEST(AssetLocks, OneMutexPerKeyWhileHeld) {
  auto first = cache::menu_asset_lock("menu:lock-test");
  auto second = cache::menu_asset_lock("menu:lock-test");
  EXPECT_EQ(first, second);
  EXPECT_NE(first, cache::menu_asset_lock("background:lock-test"));
  const std::weak_ptr<async::AsyncMutex> old = first;
  first.reset();
  second.reset();
  auto third = cache::menu_asset_lock("menu:lock-test");
  EXPECT_TRUE(old.expired());
  EXPECT_EQ(cache::menu_asset_lock_entries(), 1U);  // the dead entries went
}

// Four permits can be held at once: four are taken without waiting, and a fifth stays pending
// until one is destroyed, here by pop_back.
TEST(AssetPermits, AFifthWaitsForARelease) {
  async::Runtime runtime(async::RuntimeOptions{2, 2});
  std::vector<cache::DownloadPermit> held;
  for (int i = 0; i < 4; ++i) held.push_back(test_support::run_on(runtime, cache::acquire_download_permit()));
  auto fifth = asio::co_spawn(runtime.executor(), cache::acquire_download_permit(), asio::use_future);
  // The 100 ms window only catches a fifth that did not wait; the 5 s below is a ceiling for a
  // slow machine.
  EXPECT_EQ(fifth.wait_for(100ms), std::future_status::timeout);
  held.pop_back();
  ASSERT_EQ(fifth.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(fifth.get().held());
}

// Each fetch builds fresh settings that read port_ at that moment, so setting port_ to 0 between
// fetches acts as an unknown file port.
class AssetFetchTest : public ::testing::Test {
 protected:
  Expected<std::string, std::string> fetch(const std::string& id, const char* folder = "menu-assets",
                                           const char* kind = "menu") {
    return test_support::run_on(runtime_, commands::get_cached_client_asset(settings(), id, folder, kind));
  }
  commands::AssetFetch settings() {
    commands::AssetFetch f;
    f.cache_root = root_.path();
    const std::uint16_t port = port_;
    // The port is captured by value, so settings already handed out keep theirs; "pw" comes back
    // in every recorded request.
    f.address = [port]() -> asio::awaitable<FilePortAddress> { co_return FilePortAddress{"127.0.0.1", port, "pw"}; };
    f.pool = runtime_.blocking_executor();
    // Generous: no test here waits for a limit, and a loaded machine is slow.
    f.timings = sync::FilePortTimings{10s, 10s, 10s, 10s, 10ms};
    return f;
  }
  // directory_iterator throws on a missing folder, so this is used only after a fetch has made it.
  std::size_t files_in(const char* folder) {
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(root_.path() / folder), fs::directory_iterator()));
  }

  async::Runtime runtime_{async::RuntimeOptions{4, 4}};
  FilePortServer server_;
  // Members initialise in declaration order, so server_ exists before port_ asks for its port.
  std::uint16_t port_ = server_.port();
  Scratch root_;
};

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

// The second fetch succeeds with port 0, so a hit is decided from the file on disk; the background
// kind uses its own folder and downloads again.
TEST_F(AssetFetchTest, DownloadsOnceAndAnswersFromTheCacheAfterwards) {
  server_.on_request([](const sync::FileDownloadRequest&) { return FilePortReply::file(bytes_of("png!"), "image/png"); });
  auto first = fetch("poster.png");
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, (root_.path() / "menu-assets" / "poster.png").string());
  EXPECT_EQ(read_text(*first), "png!");
  // Cached: no second request, even with no file port known.
  port_ = 0;
  EXPECT_EQ(outcome(fetch("poster.png")), outcome(first));
  EXPECT_EQ(server_.requests().size(), 1U);
  EXPECT_EQ(server_.requests()[0], (sync::FileDownloadRequest{"poster.png", "menu", "pw"}));
  // The same id from the background command is another key, folder and download.
  port_ = server_.port();
  auto background = fetch("poster.png", "background-assets", "background");
  ASSERT_TRUE(background) << background.error();
  EXPECT_EQ(*background, (root_.path() / "background-assets" / "poster.png").string());
  EXPECT_EQ(server_.requests().size(), 2U);
}

// With no point, the stored name takes the reply type's extension, webm for video/webm and bin for
// an unknown type; as that name differs from the id, the cache is never hit and each fetch
// downloads.
TEST_F(AssetFetchTest, IdWithoutAPointTakesTheExtensionOfItsType) {
  server_.on_request([](const sync::FileDownloadRequest& request) {
    return FilePortReply::file(bytes_of("v"), request.asset_id == "clip" ? "video/webm" : "text/x-odd");
  });
  EXPECT_EQ(outcome(fetch("clip")), "ok:" + (root_.path() / "menu-assets" / "clip.webm").string());
  EXPECT_EQ(outcome(fetch("odd")), "ok:" + (root_.path() / "menu-assets" / "odd.bin").string());
  EXPECT_EQ(outcome(fetch("clip")), "ok:" + (root_.path() / "menu-assets" / "clip.webm").string());
  EXPECT_EQ(server_.requests().size(), 3U);  // no point: fetched every time
}

// A 64-hex-digit stem is the expected SHA-256 in either case; otherwise a header digest, trimmed,
// is checked, and a header value that is not a digest leaves the content unchecked.
TEST_F(AssetFetchTest, ChecksumsFromTheIdOrTheHeader) {
  const std::string content = "picture bytes";
  const std::string digest = types::crypto::to_hex(types::crypto::sha256(content));
  std::string upper = digest;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Well-formed but matching nothing, so it fails on comparison, not on shape.
  const std::string wrong(64, 'a');
  // By value: the server's thread may still answer after a failed assertion ends the test.
  server_.on_request([content, digest, wrong](const sync::FileDownloadRequest& request) {
    const std::string header_sum = request.asset_id.starts_with("hdr-good") ? " " + digest + " "
                                   : request.asset_id.starts_with("hdr-bad") ? wrong
                                                                              : "not-a-digest";
    return FilePortReply::file(bytes_of(content), "image/png", header_sum);
  });
  struct Case {
    std::string id;
    bool ok;
  };
  const Case cases[] = {
      {digest + ".png", true}, {upper + ".png", true},   {wrong + ".png", false},
      {"hdr-good.png", true},  {"hdr-bad.png", false},   {"unchecked.png", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    auto result = fetch(c.id);
    if (c.ok) {
      ASSERT_TRUE(result) << result.error();
      EXPECT_EQ(read_text(*result), content);
    } else {
      EXPECT_EQ(outcome(result), "error:clientAssetChecksumMismatch");
    }
  }
  // Neither a temporary nor a final file is left by the mismatches.
  EXPECT_EQ(files_in("menu-assets"), 4U);
}

TEST_F(AssetFetchTest, FailuresKeepTheCacheClean) {
  server_.on_request([](const sync::FileDownloadRequest& request) {
    if (request.asset_id == "huge.png") {
      auto reply = FilePortReply::file(bytes_of("x"));
      // 524288001 is one byte over 500 × 1024 × 1024, so the announced size alone is refused.
      reply.header.size = 524'288'001;
      return reply;
    }
    auto reply = FilePortReply::file(Bytes(100'000, 1));
    // The header promises 100000 bytes but 60000 arrive: 100000 − 60000 = 40000 remaining, as
    // reported.
    reply.body = std::make_shared<const Bytes>(Bytes(60'000, 1));
    return reply;
  });
  EXPECT_EQ(outcome(fetch("huge.png")), "error:asset too large: 524288001 bytes (max 500 MB)");
  EXPECT_EQ(outcome(fetch("cut.png")), "error:connection closed prematurely, 40000 bytes remaining");
  // Bad ids and, below, a missing port also fail; none of the five failures leaves an entry in the
  // folder.
  EXPECT_EQ(outcome(fetch("../x.png")), "error:invalidAssetId");
  EXPECT_EQ(outcome(fetch("a/b")), "error:invalidAssetId");
  port_ = 0;
  EXPECT_EQ(outcome(fetch("missing.png")), "error:clientAssetFilePortUnavailable");
  EXPECT_EQ(files_in("menu-assets"), 0U);
}

// 20000 bytes in 2000-byte chunks 10 ms apart take about 100 ms, so the first download is still
// running when the other two arrive; they wait for it and read its file, making one request.
TEST_F(AssetFetchTest, SimultaneousRequestsDownloadOnce) {
  server_.on_request([](const sync::FileDownloadRequest&) {
    auto reply = FilePortReply::file(Bytes(20'000, 9), "image/png");
    reply.chunk = 2'000;
    reply.between_chunks = 10ms;
    return reply;
  });
  std::vector<std::future<std::optional<Expected<std::string, std::string>>>> waiting;
  for (int i = 0; i < 3; ++i) {
    // into_optional wraps the result, so each future holds an optional Expected and both layers
    // are checked.
    auto job = async::detail::into_optional(commands::get_cached_client_asset(settings(), "same.png", "menu-assets", "menu"));
    waiting.push_back(asio::co_spawn(runtime_.executor(), std::move(job), asio::use_future));
  }
  for (auto& w : waiting) {
    auto result = w.get();
    ASSERT_TRUE(result && *result);
    EXPECT_EQ(**result, (root_.path() / "menu-assets" / "same.png").string());
  }
  EXPECT_EQ(server_.requests().size(), 1U);
}

using commands::IdleScreenItem;
using commands::IdleScreenLocalAsset;

class IdleScreenSyncTest : public AssetFetchTest {
 protected:
  Expected<std::vector<IdleScreenLocalAsset>, std::string> sync_items(std::vector<std::string> ids) {
    std::vector<IdleScreenItem> items;
    for (auto& id : ids) items.push_back(IdleScreenItem{id, "ignored", "video/mp4"});
    return test_support::run_on(runtime_, commands::sync_idle_screen_assets(settings(), std::move(items)));
  }
  fs::path folder() const { return root_.path() / "idle-screen-assets"; }
};

// cached.mp4 is served as it is; " stale.mp4 " is trimmed for lookup and, being empty on disk,
// downloaded again; the second "new.png" hits the first one's file; "a/b" and the refused
// zero-size empty.mp4 are left out. Answers keep the listed ids, spaces and repeats included, in
// order.
TEST_F(IdleScreenSyncTest, FollowsTheListAndPrunesTheRest) {
  server_.on_request([](const sync::FileDownloadRequest& request) {
    if (request.asset_id == "empty.mp4") {
      auto reply = FilePortReply::file(bytes_of("x"));
      reply.header.size = 0;
      return reply;
    }
    return FilePortReply::file(bytes_of("media:" + request.asset_id), "video/mp4");
  });
  fs::create_directories(folder() / "keep-me-dir");
  write_text(folder() / "cached.mp4", "old but served");
  write_text(folder() / "stale.mp4", "");
  write_text(folder() / "unlisted.jpg", "gone soon");
  write_text(folder() / "a", "protected by nobody");

  auto synced = sync_items({"cached.mp4", " stale.mp4 ", "new.png", "new.png", "a/b", "empty.mp4"});
  ASSERT_TRUE(synced) << synced.error();
  std::vector<std::string> answered;
  for (const auto& asset : *synced) answered.push_back(asset.asset_id);
  EXPECT_EQ(answered, (std::vector<std::string>{"cached.mp4", " stale.mp4 ", "new.png", "new.png"}));
  EXPECT_EQ((*synced)[1].local_path, (folder() / "stale.mp4").string());
  EXPECT_EQ(read_text(folder() / "cached.mp4"), "old but served");
  EXPECT_EQ(read_text(folder() / "stale.mp4"), "media:stale.mp4");
  // Two downloads (the second "new.png" is a hit) and the refused empty one.
  EXPECT_EQ(server_.requests().size(), 3U);
  // Downloads use the kind "background", and the first is the trimmed stale.mp4.
  EXPECT_EQ(server_.requests()[0], (sync::FileDownloadRequest{"stale.mp4", "background", "pw"}));
  std::set<std::string> left;
  for (const auto& entry : fs::directory_iterator(folder())) left.insert(entry.path().filename().string());
  // Unlisted files, "a" included, are deleted; the directory stays.
  EXPECT_EQ(left, (std::set<std::string>{"cached.mp4", "stale.mp4", "new.png", "keep-me-dir"}));

  // The quote inside the id is escaped in the JSON.
  EXPECT_EQ(commands::idle_screen_answer({IdleScreenLocalAsset{" a\"", "/p"}}),
            R"([{"assetId":" a\"","localPath":"/p"}])");
}

// Missing media are dropped without error and no request is made.
TEST_F(IdleScreenSyncTest, WithoutAFilePortOnlyCachedMediaAreAnswered) {
  port_ = 0;
  fs::create_directories(folder());
  write_text(folder() / "here.mp4", "bytes");
  auto synced = sync_items({"here.mp4", "missing.mp4"});
  ASSERT_TRUE(synced) << synced.error();
  ASSERT_EQ(synced->size(), 1U);
  EXPECT_EQ((*synced)[0].asset_id, "here.mp4");
  EXPECT_TRUE(server_.requests().empty());
  // A folder under a listed id counts as a hit and then fails the whole call.
  fs::create_directories(folder() / "folder.mp4");
  // The directory passes as a hit, then fails the existing-file check, which fails the whole call
  // instead of one item.
  EXPECT_EQ(sync_items({"folder.mp4"}).error(), "asset cache file does not exist");
  // An empty list empties the folder of its files.
  auto emptied = sync_items({});
  ASSERT_TRUE(emptied);
  EXPECT_TRUE(emptied->empty());
  EXPECT_FALSE(fs::exists(folder() / "here.mp4"));
}

}  // namespace
}  // namespace quorvanta::ui
