/*
 * Embedded web assets are exercised here. make brotli-compresses content at run time into an
 * EmbeddedAsset, and the resolver maps request paths to table entries, falling back to the root
 * page. Damaged tables are refused, and generate_context builds the hidden start window and the
 * content security policy. Compressed bytes are kept in g_blobs because each EmbeddedAsset only
 * points at them.
 */
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <deque>

#include "quorvanta/ui/webview/assets.hpp"
#include "quorvanta/ui/webview/context.hpp"
#include "quorvanta/ui/webview/csp.hpp"

namespace quorvanta::ui::webview {
namespace {

// Compressed test files live as long as the test binary.
std::deque<std::string> g_blobs;

EmbeddedAsset make(std::string_view path, const std::string& content) {
  // The buffer is sized for the worst case plus slack; size goes in as capacity and comes back as
  // the compressed length, which resize then keeps.
  std::string out(BrotliEncoderMaxCompressedSize(content.size()) + 16, '\0');
  std::size_t size = out.size();
  BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, content.size(),
                        reinterpret_cast<const std::uint8_t*>(content.data()), &size,
                        reinterpret_cast<std::uint8_t*>(out.data()));
  out.resize(size);
  // A deque leaves earlier strings in place as more are pushed, so pointers already given out stay
  // valid.
  g_blobs.push_back(out);
  // The last field is the uncompressed size, which the broken table below sets to 10 over four
  // garbage bytes.
  return EmbeddedAsset{path, content_type_for(path), reinterpret_cast<const unsigned char*>(g_blobs.back().data()),
                       g_blobs.back().size(), content.size()};
}

TEST(Assets, ContentTypes) {
  const std::pair<const char*, const char*> rows[] = {
      {"/index.html", "text/html"},           {"/_app/immutable/start.B1x.js", "text/javascript"},
      {"/a/b.CSS", "text/css"},               {"/fonts/Orbitron-Bold.woff2", "font/woff2"},
      {"/sounds/logout.mp3", "audio/mpeg"},   {"/favicon.png", "image/png"},
      {"/logo.svg", "image/svg+xml"},         {"/x.json", "application/json"},
      {"/noextension", "application/octet-stream"}, {"/dir.d/file", "application/octet-stream"},
      {"/clip.webm", "video/webm"},           {"/odd.unknown", "application/octet-stream"},
  };
  // Extensions match in any case and only in the last component, so "/dir.d/file" has none;
  // unknown ones give application/octet-stream.
  for (const auto& [path, type] : rows) EXPECT_EQ(content_type_for(path), type) << path;
}

TEST(Assets, SinglePageFallback) {
  static const EmbeddedAsset files[] = {make("/index.html", "<p>root</p>"), make("/settings/index.html", "<p>s</p>"),
                                        make("/_app/x.js", "export {}"), make("/empty.txt", "")};
  // find drops query and fragment, maps "" and "/" to /index.html and a folder, with or without a
  // slash, to its index.html, and sets fallback only when an unknown path is answered with
  // /index.html.
  auto resolver = AssetResolver::create(AssetTable{files, {}});
  ASSERT_TRUE(resolver) << resolver.error();
  struct Row {
    const char* request;
    const char* served;
    bool fallback;
  };
  const Row rows[] = {
      {"/_app/x.js", "/_app/x.js", false},        {"/", "/index.html", false},
      {"/settings", "/settings/index.html", false}, {"/settings/", "/settings/index.html", false},
      {"/idle", "/index.html", true},             {"/no/such/file.js", "/index.html", true},
      {"/_app/x.js?v=3#top", "/_app/x.js", false}, {"", "/index.html", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.request);
    auto found = resolver->find(row.request);
    ASSERT_NE(found.asset, nullptr);
    EXPECT_EQ(found.asset->path, row.served);
    EXPECT_EQ(found.fallback, row.fallback);
  }
  EXPECT_EQ(*AssetResolver::read(*resolver->find("/settings").asset), "<p>s</p>");
  // An empty file reads back as an empty string, not as an error.
  EXPECT_EQ(*AssetResolver::read(*resolver->find("/empty.txt").asset), "");
}

TEST(Assets, DamagedTablesAreRefused) {
  static const EmbeddedAsset no_index[] = {make("/a.html", "a")};
  // Creation checks the table: it needs /index.html, and each path listed once and absolute.
  EXPECT_EQ(AssetResolver::create(AssetTable{no_index, {}}).error(), "embedded assets have no /index.html");
  static const EmbeddedAsset twice[] = {make("/index.html", "a"), make("/index.html", "b")};
  EXPECT_EQ(AssetResolver::create(AssetTable{twice, {}}).error(), "embedded asset listed twice: /index.html");
  static const EmbeddedAsset relative[] = {make("index.html", "a")};
  EXPECT_FALSE(AssetResolver::create(AssetTable{relative, {}}));

  static const unsigned char garbage[] = {1, 2, 3, 4};
  static const EmbeddedAsset broken[] = {{"/index.html", "text/html", garbage, sizeof garbage, 10}};
  // Decompression happens in generate_context, which names the asset whose bytes fail to expand.
  EXPECT_EQ(generate_context(AssetTable{broken, {}}).error(), "embedded asset is damaged: /index.html");
}

TEST(Assets, ContextHoldsTheHiddenStartWindowAndThePolicy) {
  static const EmbeddedAsset files[] = {make("/index.html", "<p>root</p>")};
  static const std::string_view hashes[] = {"'sha256-abc='"};
  // The hashes given are appended to script-src; the one window is 1×1, hidden, transparent,
  // undecorated, centred and off the taskbar.
  auto context = generate_context(AssetTable{files, hashes});
  ASSERT_TRUE(context);
  ASSERT_EQ(context->windows.size(), 1U);
  const WindowConfig& main = context->windows[0];
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.url, "/index.html");
  EXPECT_EQ(main.title, "Quorvanta Client");
  EXPECT_EQ(main.inner_size, (LogicalSize{1, 1}));
  EXPECT_FALSE(main.visible);
  EXPECT_TRUE(main.transparent);
  EXPECT_FALSE(main.decorations);
  EXPECT_FALSE(main.resizable);
  EXPECT_TRUE(main.center);
  EXPECT_TRUE(main.skip_taskbar);
  EXPECT_EQ(context->csp,
            "default-src 'self'; connect-src 'self' asset: http://127.0.0.1:*; img-src 'self' asset: data: blob:; "
            "media-src 'self' asset: blob: http://127.0.0.1:*; script-src 'self' 'sha256-abc='; frame-src 'none'; "
            "object-src 'none'");
}

TEST(Assets, PolicyLetsMediaAloneLoadFromTheLocalMediaFolder) {
  static const EmbeddedAsset files[] = {make("/index.html", "<p>root</p>")};
  // A media folder adds one file source to media-src alone, with a trailing slash;
  // file_folder_source percent-encodes spaces, ';', '*', ',', quotes, '%' and non-ASCII bytes, and
  // adds no second slash to a folder that already ends in one.
  auto context = generate_context(AssetTable{files, {}}, "/home/u/.cache/Quorvanta/idle-screen-assets");
  ASSERT_TRUE(context);
  EXPECT_EQ(context->local_media_folder, "/home/u/.cache/Quorvanta/idle-screen-assets");
  EXPECT_EQ(context->csp,
            "default-src 'self'; connect-src 'self' asset: http://127.0.0.1:*; img-src 'self' asset: data: blob:; "
            "media-src 'self' asset: blob: http://127.0.0.1:* file://*/home/u/.cache/Quorvanta/idle-screen-assets/; "
            "script-src 'self'; frame-src 'none'; object-src 'none'");
  // A folder name that could end the source, the directive or the policy is escaped.
  const std::pair<const char*, const char*> rows[] = {
      {"/home/a b/idle-screen-assets", "file://*/home/a%20b/idle-screen-assets/"},
      {"/x;script-src *,y'/%", "file://*/x%3Bscript-src%20%2A%2Cy%27/%25/"},
      {"/cache/\xc3\xa9t\xc3\xa9/", "file://*/cache/%C3%A9t%C3%A9/"},
  };
  for (const auto& [folder, source] : rows) EXPECT_EQ(file_folder_source(folder), source) << folder;
}

}  // namespace
}  // namespace quorvanta::ui::webview
