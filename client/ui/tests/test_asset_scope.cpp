/*
 * AssetScope is expected to open, as a file descriptor, only existing regular files whose absolute
 * path has no "." or ".." parts and, with links followed, lands inside one of the cache folders it
 * was given. The fixture builds those folders under a temporary directory, with files elsewhere
 * and links that point in and out. Asset URLs decode percent escapes into an absolute path,
 * asset_url encodes one as a single component, and the folder list comes from the cache directory
 * the resolver finds.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "quorvanta/ui/webview/asset_scope.hpp"
#include "temp_dir.hpp"

namespace quorvanta::ui::webview {
namespace {

namespace fs = std::filesystem;
using quorvanta::ui::testing::TempDir;

// Reads until end of file or error and closes the descriptor, so the caller hands over ownership.
std::string read_fd(int fd) {
  std::string out;
  char buffer[256];
  ssize_t n = 0;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  return out;
}

class AssetScopeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (auto name : kAssetCacheFolders) roots.push_back(dir.path() / "cache" / name);
    for (auto& root : roots) fs::create_directories(root);
    dir.write("cache/menu-assets/pic.png", "menu picture");
    dir.write("cache/resolved-app-icons/sub/icon.png", "icon");
    dir.write("cache/other/pic.png", "other folder");
    dir.write("secret.txt", "outside");
    // The rows below address roots[0] as background-assets, roots[1] as menu-assets and roots[2]
    // as idle-screen-assets, so these links rely on that order of kAssetCacheFolders.
    fs::create_symlink(dir.path() / "secret.txt", roots[1] / "escape.png");
    fs::create_symlink(roots[1] / "pic.png", roots[0] / "inside-link.png");
    fs::create_directory_symlink(dir.path(), roots[2] / "up");
  }
  TempDir dir;
  std::vector<fs::path> roots;
};

TEST_F(AssetScopeTest, OnlyFilesInsideTheFourFolders) {
  AssetScope scope(roots);
  struct Row {
    std::string path;
    const char* content;  // null: refused
  };
  const std::string base = dir.path().string();
  // Paths with "." or ".." parts are refused even when they would land inside; the 31-character
  // literal keeps a NUL and ".txt" after pic.png.
  const Row rows[] = {
      {base + "/cache/menu-assets/pic.png", "menu picture"},
      {base + "/cache/resolved-app-icons/sub/icon.png", "icon"},
      {base + "/cache/background-assets/inside-link.png", "menu picture"},  // a link that stays inside
      {base + "/cache/other/pic.png", nullptr},
      {base + "/secret.txt", nullptr},
      {base + "/cache/menu-assets/escape.png", nullptr},                     // a link out of the folder
      {base + "/cache/idle-screen-assets/up/secret.txt", nullptr},           // a folder link out of it
      {base + "/cache/menu-assets/../../secret.txt", nullptr},
      {base + "/cache/menu-assets/./pic.png", nullptr},
      {base + "/cache/menu-assets", nullptr},                                // the folder itself
      {base + "/cache/menu-assets/sub", nullptr},                            // missing
      {"cache/menu-assets/pic.png", nullptr},                                // not absolute
      {base + std::string("/cache/menu-assets/pic.png\0.txt", 31), nullptr},
      {"/etc/passwd", nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path);
    auto opened = scope.open(row.path);
    if (row.content == nullptr) {
      EXPECT_FALSE(opened);
    } else {
      ASSERT_TRUE(opened) << opened.error();
      EXPECT_EQ(read_fd(*opened), row.content);
    }
  }
  EXPECT_EQ(scope.open("/etc/passwd").error(), "asset path outside the allowed folders");
}

TEST(AssetUrl, DecodingAndEncoding) {
  EXPECT_EQ(*decode_asset_url_path("/home/a%20b/%C3%BC.png"), "/home/a b/ü.png");
  EXPECT_EQ(decode_asset_url_path("/a%00b").error(), "NUL in asset path");
  EXPECT_EQ(decode_asset_url_path("/a%zz").error(), "bad escape in asset path");
  EXPECT_EQ(decode_asset_url_path("/a%2").error(), "bad escape in asset path");
  EXPECT_EQ(decode_asset_url_path("relative").error(), "asset path is not absolute");
  EXPECT_EQ(decode_asset_url_path("%2Fetc%2Fpasswd").value(), "/etc/passwd");  // then refused by the scope
  // The page's form: the whole path as one encoded component after the URL's slash.
  EXPECT_EQ(*decode_asset_url_path("/%2Fhome%2Fu%2Fa%20b.png"), "/home/u/a b.png");
  EXPECT_EQ(asset_url("/home/a b/ü(1).png"), "asset://localhost/%2Fhome%2Fa%20b%2F%C3%BC(1).png");
  EXPECT_EQ(*decode_asset_url_path(asset_url("/x/%41?#").substr(17)), "/x/%41?#");
}

TEST(AssetUrl, CacheFoldersUnderTheApplicationCache) {
  // The environment lookup knows only XDG_CACHE_HOME, and the four folders sit under it in
  // Quorvanta.
  PathResolver paths([](const char* name) -> std::optional<std::string> {
    if (std::string(name) == "XDG_CACHE_HOME") return "/c";
    return std::nullopt;
  });
  auto folders = asset_cache_folders(paths);
  ASSERT_TRUE(folders);
  EXPECT_EQ(*folders, (std::vector<fs::path>{"/c/Quorvanta/background-assets", "/c/Quorvanta/menu-assets",
                                             "/c/Quorvanta/idle-screen-assets", "/c/Quorvanta/resolved-app-icons"}));
}

}  // namespace
}  // namespace quorvanta::ui::webview
