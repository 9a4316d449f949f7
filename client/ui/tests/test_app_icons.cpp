// Application icons on fixture trees: macOS bundles (with a fake property-list
// reader), desktop entries and icon themes, and the allowed roots.
#include "quorvanta/ui/app_icons.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <latch>
#include <map>
#include <thread>

#include "quorvanta/ui/asset_cache.hpp"

namespace quorvanta::ui::app_icons {
namespace {

namespace fs = std::filesystem;
using machine::PlistValue;

// A 2x2 XPM picture in text form; the fixture writes it under .icns and .xpm names, and the image
// loader reads it by its content.
constexpr std::string_view kXpm = "/* XPM */\nstatic char * icon[] = {\"2 2 1 1\", \". c #FF0000\", \"..\", \"..\"};\n";

void write_file(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  // Binary mode keeps the bytes exact, which the copy tests compare byte for byte.
  std::ofstream(path, std::ios::binary) << text;
}
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

PlistValue text(std::string value) {
  PlistValue v;
  v.kind = PlistValue::Kind::String;
  v.text = std::move(value);
  return v;
}
// Keys and items are kept in two parallel vectors, in the order given.
PlistValue dict(std::vector<std::pair<std::string, PlistValue>> entries) {
  PlistValue v;
  v.kind = PlistValue::Kind::Dictionary;
  for (auto& entry : entries) {
    v.keys.push_back(entry.first);
    v.items.push_back(std::move(entry.second));
  }
  return v;
}
PlistValue number(std::int64_t n) {
  PlistValue v;
  v.kind = PlistValue::Kind::Integer;
  v.integer = n;
  return v;
}
PlistValue array(std::vector<PlistValue> items) {
  PlistValue v;
  v.kind = PlistValue::Kind::Array;
  v.items = std::move(items);
  return v;
}

class AppIconsTest : public ::testing::Test {
 protected:
  AppIconsTest() {
    std::string pattern = (fs::temp_directory_path() / "qv-icons-XXXXXX").string();
    // canonical so that the paths the tests build compare equal to resolved paths even when the
    // temporary directory is reached through a symlink.
    root_ = fs::canonical(::mkdtemp(pattern.data()));
    // The fake reader answers only for files registered in plists_; any other file reads as
    // nullopt, like a plist that cannot be parsed.
    sources_.read_plist = [this](const fs::path& file) -> std::optional<PlistValue> {
      auto it = plists_.find(file);
      if (it == plists_.end()) return std::nullopt;
      return it->second;
    };
    // Image files are copied only from beneath these icon roots; the themes and pixmaps are
    // searched by icon name.
    sources_.icon_roots = {root_ / "share" / "icons", root_ / "share" / "pixmaps"};
    sources_.theme_roots = {root_ / "share" / "icons"};
    sources_.pixmap_roots = {root_ / "share" / "pixmaps"};
    sources_.desktop_dirs = {root_ / "share" / "applications"};
  }
  ~AppIconsTest() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  // A bundle with an Info.plist (as the fake reader returns it) and resource files.
  fs::path bundle(const std::string& name, std::optional<PlistValue> plist, std::vector<std::string> resources) {
    const fs::path b = root_ / "Applications" / name;
    write_file(b / "Contents" / "MacOS" / "app", "binary");
    if (plist) {
      // A placeholder so that Info.plist exists on disk; its content is never parsed, since
      // read_plist answers from plists_.
      write_file(b / "Contents" / "Info.plist", "plist");
      plists_[b / "Contents" / "Info.plist"] = *plist;
    }
    fs::create_directories(b / "Contents" / "Resources");
    for (const auto& r : resources) write_file(b / "Contents" / "Resources" / r, kXpm);
    return b;
  }
  // Resolved copies are written under root_/cache/resolved-app-icons.
  std::optional<std::string> resolve(std::string_view exe) { return resolve_app_icon_path(root_ / "cache", exe, sources_); }

  fs::path root_;
  IconSources sources_;
  std::map<fs::path, PlistValue> plists_;
};

TEST_F(AppIconsTest, BundleIconFromItsPropertyList) {
  struct Case {
    const char* name;
    std::optional<PlistValue> plist;
    std::vector<std::string> resources;
    std::optional<std::string> found;  // the resource expected, none for no icon
  };
  // A name without a suffix gets .icns appended; an upper-case .APP and .ICNS still count; a
  // non-string entry in CFBundleIconFiles is skipped; a missing, escaping or absolute name falls
  // back to an .icns in Resources; a plist whose top level is an array, or no plist at all, gives
  // no icon.
  const Case cases[] = {
      {"Suffix.app", dict({{"CFBundleIconFile", text("AppIcon")}}), {"AppIcon.icns", "Other.icns"}, "AppIcon.icns"},
      {"Upper.APP", dict({{"CFBundleIconFile", text("Big.ICNS")}}), {"Big.ICNS"}, "Big.ICNS"},
      {"Name.app", dict({{"CFBundleIconName", text("named")}}), {"named.icns"}, "named.icns"},
      {"Files.app", dict({{"CFBundleIconFiles", array({number(7), text("second")})}}), {"second.icns"},
       "second.icns"},
      {"Primary.app",
       dict({{"CFBundleIcons", dict({{"CFBundlePrimaryIcon", dict({{"CFBundleIconFile", text("p")}})}})}}),
       {"p.icns"},
       "p.icns"},
      {"NoKeys.app", dict({}), {"first.icns"}, "first.icns"},
      {"Missing.app", dict({{"CFBundleIconFile", text("gone")}}), {"fallback.icns"}, "fallback.icns"},
      {"Escape.app", dict({{"CFBundleIconFile", text("../../../../../outside")}}), {"kept.icns"}, "kept.icns"},
      {"Absolute.app", dict({{"CFBundleIconFile", text("/etc/hostname")}}), {"kept.icns"}, "kept.icns"},
      {"NoIcns.app", dict({}), {"readme.txt"}, std::nullopt},
      {"ArrayTop.app", array({}), {"ignored.icns"}, std::nullopt},
      {"NoPlist.app", std::nullopt, {"ignored.icns"}, std::nullopt},
  };
  // The target of the symlink made by Linked.app below, a real .icns file lying outside every
  // bundle.
  write_file(root_ / "outside.icns", kXpm);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path b = bundle(c.name, c.plist, c.resources);
    auto icon = resolve_macos_bundle_icon(b, sources_.read_plist);
    if (c.found) {
      ASSERT_TRUE(icon);
      // The answer is the resolved resource path, hence the canonical comparison.
      EXPECT_EQ(*icon, fs::canonical(b / "Contents" / "Resources" / *c.found));
    } else {
      EXPECT_FALSE(icon);
    }
  }
  // A bundle without Resources has no icon, and a link out of the bundle is refused.
  const fs::path bare = root_ / "Applications" / "Bare.app";
  write_file(bare / "Contents" / "Info.plist", "plist");
  plists_[bare / "Contents" / "Info.plist"] = dict({{"CFBundleIconFile", text("x")}});
  // Bare.app has a plist but no Resources folder.
  EXPECT_FALSE(resolve_macos_bundle_icon(bare, sources_.read_plist));
  const fs::path linked = bundle("Linked.app", dict({{"CFBundleIconFile", text("evil")}}), {});
  // The link sits inside Resources and points at an existing .icns file, yet it is refused because
  // its target is outside the bundle.
  fs::create_symlink(root_ / "outside.icns", linked / "Contents" / "Resources" / "evil.icns");
  EXPECT_FALSE(resolve_macos_bundle_icon(linked, sources_.read_plist));
}

TEST_F(AppIconsTest, ExecutableInsideABundleIsConvertedToPngOnce) {
  const fs::path b = bundle("Game.app", dict({{"CFBundleIconFile", text("Game")}}), {"Game.icns"});
  // The fixture's .icns holds an XPM picture, which gdk-pixbuf reads by content.
  auto first = resolve("  " + (b / "Contents" / "MacOS" / "app").string() + "\t");
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->ends_with(".png"));
  EXPECT_EQ(fs::path(*first).parent_path(), root_ / "cache" / "resolved-app-icons");
  // Bytes one to three of any PNG file's signature read "PNG".
  EXPECT_EQ(read_file(*first).substr(1, 3), "PNG");
  EXPECT_EQ(resolve(b.string()), first);  // the bundle folder itself, and no second copy
  // Resolving the same icon twice leaves exactly one cached file.
  EXPECT_EQ(std::distance(fs::directory_iterator(root_ / "cache" / "resolved-app-icons"), fs::directory_iterator()), 1);
  EXPECT_FALSE(resolve("   "));
  EXPECT_FALSE(resolve((root_ / "nothing" / "here").string()));
}

TEST_F(AppIconsTest, ImagesAreCopiedOnlyFromIconFolders) {
  write_file(root_ / "share" / "icons" / "hicolor" / "48x48" / "apps" / "ok.PNG", "png bytes");
  write_file(root_ / "home" / "other" / "private.png", "not an icon");
  write_file(root_ / "share" / "icons" / "notes.txt", "text");
  // A link inside an icon root that points at a private file outside it.
  fs::create_symlink(root_ / "home" / "other" / "private.png", root_ / "share" / "icons" / "link.png");

  auto copied = resolve((root_ / "share" / "icons" / "hicolor" / "48x48" / "apps" / "ok.PNG").string());
  ASSERT_TRUE(copied);
  EXPECT_TRUE(copied->ends_with(".png"));
  EXPECT_EQ(read_file(*copied), "png bytes");
  EXPECT_FALSE(resolve((root_ / "home" / "other" / "private.png").string()));
  EXPECT_FALSE(resolve((root_ / "share" / "icons" / "link.png").string()));
  EXPECT_FALSE(resolve((root_ / "share" / "icons" / "notes.txt").string()));
  // The path starts under an icon root but its ".." parts lead outside it, so it is refused.
  EXPECT_FALSE(resolve((root_ / "share" / "icons" / ".." / ".." / "home" / "other" / "private.png").string()));

  // A changed source gets a second cached name.
  const fs::path source = root_ / "share" / "icons" / "hicolor" / "48x48" / "apps" / "ok.PNG";
  // The cached name changes with the source's modification time, so a rewritten icon gets a new
  // copy instead of the stale one.
  fs::last_write_time(source, fs::last_write_time(source) + std::chrono::seconds(5));
  auto again = resolve(source.string());
  ASSERT_TRUE(again);
  EXPECT_NE(*again, *copied);
}

// The command runs on the blocking pool, so requests for one icon can come at
// once: each answers the cached copy, whole, and no temporary is left behind.
TEST_F(AppIconsTest, RequestsAtOnceForOneIconAllAnswerTheWholeCopy) {
  constexpr int kRequests = 8;
  // At 4 MiB, the file is large enough that a reader could catch a half-written copy if one were
  // ever visible under the cached name.
  std::string content(4 << 20, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + i % 26);
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    const fs::path source = root_ / "share" / "icons" / ("round-" + std::to_string(round) + ".png");
    write_file(source, content);
    std::vector<std::optional<std::string>> answers(kRequests);
    std::vector<std::size_t> whole(kRequests);
    {
      // The latch holds all eight threads until each has arrived, so the resolves overlap as much
      // as possible.
      std::latch start(kRequests);
      // The jthreads join at the end of the enclosing block, before any answer is checked.
      std::vector<std::jthread> requests;
      for (int i = 0; i < kRequests; ++i) {
        requests.emplace_back([&, i] {
          start.arrive_and_wait();
          answers[i] = resolve(source.string());
          // What the page would load at once.
          if (answers[i]) whole[i] = read_file(*answers[i]) == content ? 1 : 0;
        });
      }
    }
    for (int i = 0; i < kRequests; ++i) {
      ASSERT_TRUE(answers[i]) << "request " << i;
      EXPECT_EQ(*answers[i], *answers[0]);
      EXPECT_EQ(whole[i], 1U) << "request " << i << " saw a partial copy";
    }
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(root_ / "cache" / "resolved-app-icons")) {
      names.push_back(entry.path().filename().string());
    }
    // Each round adds exactly one file: no duplicate copies and no leftover temporaries.
    EXPECT_EQ(names.size(), static_cast<std::size_t>(round + 1)) << ::testing::PrintToString(names);
  }
}

TEST_F(AppIconsTest, DesktopEntriesNameTheIconOfAnExecutable) {
  // The quoted Exec path is matched with its %U field code dropped, and the icon name "player" is
  // found in the hicolor theme.
  write_file(root_ / "share" / "applications" / "player.desktop",
             "[Desktop Entry]\nName=Player\nExec=\"/opt/player/bin/player\" %U\nIcon=player\n");
  write_file(root_ / "share" / "applications" / "shell.desktop", "[Desktop Entry]\nExec=term\nIcon=/usr/share/none.png\n");
  write_file(root_ / "share" / "icons" / "hicolor" / "64x64" / "apps" / "player.xpm", kXpm);
  write_file(root_ / "share" / "pixmaps" / "term.png", "pixmap");
  // A desktop folder added after construction, holding term.desktop, whose TryExec names
  // /usr/bin/term.
  sources_.desktop_dirs.push_back(root_ / "more");
  write_file(root_ / "more" / "term.desktop", "[Desktop Entry]\nTryExec=/usr/bin/term\nExec=term\nIcon=term\n");

  auto player = resolve("/opt/player/bin/player");
  ASSERT_TRUE(player);
  // The theme icon is an XPM, so it is converted to PNG before it is cached.
  EXPECT_EQ(read_file(*player).substr(1, 3), "PNG");  // the XPM converted
  auto term = resolve("/usr/bin/term");
  ASSERT_TRUE(term);
  // term's icon is found by name in the pixmaps folder and copied unchanged.
  EXPECT_EQ(read_file(*term), "pixmap");
  // No desktop entry names this executable, so there is no icon.
  EXPECT_FALSE(resolve("/usr/bin/unknown"));
}

}  // namespace
}  // namespace quorvanta::ui::app_icons
