/*
 * Tests the startup-item and installed-application scanners for both desktop platforms. Each test
 * builds a tree under ScanFixture's temporary root and points a scanner at it. The tree holds XML
 * and binary plists, desktop entries and service units, some broken, linked or with non-UTF-8
 * names. The tests then check names, paths, sources, enabled flags, icons and order. agent,
 * key_string and info_plist build XML plists, and find_item and expect_items compare results by
 * name. The last test sets XDG environment variables, reads them through
 * XdgFolders::from_environment and restores them before asserting.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "quorvanta/machine/app_lists.hpp"
#include "scan_fixture.hpp"

namespace quorvanta::machine {
namespace {

namespace fs = std::filesystem;
namespace cs = types::client_server;
using Opt = std::optional<std::string>;

// Wraps the given key/value text in a top-level dict. The same wrapper serves launch agents and
// bundle Info.plist files.
std::string agent(const std::string& body) {
  return "<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><dict>" + body + "</dict></plist>";
}
std::string key_string(const char* key, const std::string& value) {
  return std::string("<key>") + key + "</key><string>" + value + "</string>";
}

// Returns the first item with that exact name, or nullptr so the caller's ASSERT_NE can report a
// missing name.
const cs::StartupAppsInfo* find_item(const StartupApps& items, const std::string& name) {
  const auto it = std::find_if(items.begin(), items.end(), [&](const auto& i) { return i.name == name; });
  return it == items.end() ? nullptr : &*it;
}

// An icon of nullopt means the item must have no icon.
struct ExpectedItem {
  const char* name;
  std::string path;
  const char* source;
  bool enabled;
  Opt icon;
};

// The size check catches extra items and the per-name lookup catches missing ones, but order is
// not checked here. An ASSERT failure returns only from this helper, so the calling test keeps
// running.
void expect_items(const StartupApps& items, const std::vector<ExpectedItem>& expected) {
  EXPECT_EQ(items.size(), expected.size());
  for (const auto& e : expected) {
    const auto* item = find_item(items, e.name);
    ASSERT_NE(item, nullptr) << e.name;
    EXPECT_EQ(item->path, e.path) << e.name;
    EXPECT_EQ(item->source, e.source) << e.name;
    EXPECT_EQ(item->enabled, e.enabled) << e.name;
    EXPECT_EQ(item->icon, e.icon) << e.name;
  }
}

TEST(LaunchAgents, ProgramEnabledSourceAndIconFollowTheAgentsRules) {
  ScanFixture fs;
  const std::string root = fs.root.string();
  const std::string user = "Users/alice/Library/LaunchAgents/";
  const std::string tool = root + "/Applications/Tool.app/Contents/MacOS/tool";
  // These bundles exercise the icon rules. A plain icon name gets .icns appended and a name
  // already ending in .ICNS is kept as written. An empty name still gives ".icns", and a missing
  // key gives no icon.
  fs.write("Applications/Tool.app/Contents/Info.plist", agent(key_string("CFBundleIconFile", "AppIcon")));
  fs.write("Applications/Other.app/Contents/Info.plist", agent(key_string("CFBundleIconFile", "Other.ICNS")));
  fs.write("Applications/Empty.app/Contents/Info.plist", agent(key_string("CFBundleIconFile", "")));
  fs.write("Applications/NoKey.app/Contents/Info.plist", agent(""));
  fs.write("Outer.app/Contents/Info.plist", agent(key_string("CFBundleIconFile", "outer")));

  // Disabled set to true makes the item disabled. Its icon comes from the bundle that contains the
  // Program path.
  fs.write(user + "disabled.plist", agent(key_string("Program", tool) + "<key>Disabled</key><true/>"));
  // Object 0 is a two-entry dict (0xD2) whose key refs are 1 and 2 and value refs 3 and 4. Object
  // 3 is a two-element array (0xA2) of refs 5 and 6, and object 4 is the boolean false (0x08). The
  // path comes from the first argument, and RunAtLoad false disables the item.
  BinaryPlist binary;  // {ProgramArguments: ["/usr/local/bin/b", "--x"], RunAtLoad: false}
  binary.objects = {raw({0xD2, 1, 2, 3, 4}),
                    ascii("ProgramArguments"),
                    ascii("RunAtLoad"),
                    raw({0xA2, 5, 6}),
                    raw({0x08}),
                    ascii("/usr/local/bin/b"),
                    ascii("--x")};
  fs.write(user + "binary.plist", binary.bytes());
  // Not among the results: an empty Program string drops the item even though ProgramArguments is
  // set. A non-string Program, as in intprogram, falls back to the first argument instead.
  fs.write(user + "emptyprogram.plist",
           agent(key_string("Program", "") + "<key>ProgramArguments</key><array><string>/bin/x</string></array>"));
  // Not among the results, so only a lower-case .plist extension is scanned.
  fs.write(user + "UPPER.PLIST", agent(key_string("Program", "/bin/upper")));
  // Disabled as a string and RunAtLoad as an integer 0 leave the item enabled, so only boolean
  // values switch it off here.
  fs.write(user + "typed.plist",
           agent(key_string("Program", root + "/Applications/Other.app/Contents/MacOS/o") +
                 "<key>Disabled</key><string>yes</string><key>RunAtLoad</key><integer>0</integer>"));
  // A top-level array and truncated XML give no item, and the scan as a whole still succeeds.
  fs.write(user + "array.plist", "<plist><array><string>x</string></array></plist>");
  fs.write(user + "broken.plist", "<plist><dict><key>Program</key>");
  // An empty argument list and a blank first argument both give no item.
  fs.write(user + "noargs.plist", agent("<key>ProgramArguments</key><array/>"));
  fs.write(user + "blankarg.plist",
           agent("<key>ProgramArguments</key><array><string></string><string>x</string></array>"));
  fs.write(
      user + "intprogram.plist",
      agent("<key>Program</key><integer>1</integer><key>ProgramArguments</key><array><string>/bin/i</string></array>"));
  fs.write(user + "nested.plist",
           agent(key_string("Program", root + "/Outer.app/Contents/Inner.app/Contents/MacOS/in")));
  // The Program path is the bundle folder itself. Its empty icon name yields Resources/.icns.
  fs.write(user + "emptyicon.plist", agent(key_string("Program", root + "/Applications/Empty.app")));
  fs.write(user + "nokey.plist", agent(key_string("Program", root + "/Applications/NoKey.app/Contents/MacOS/n")));
  // A file name with an invalid byte yields a name with U+FFFD in its place.
  fs.write(user + "bad\xFFname.plist", agent(key_string("Program", "/bin/bad")));
  fs.write("elsewhere/target.plist", agent(key_string("Program", "/bin/linked")));
  // A link to a plist elsewhere is followed. The dangling link below gives no item and no error.
  fs.link(fs.root / "elsewhere/target.plist", user + "linked.plist");
  fs.link(fs.root / "missing.plist", user + "dangling.plist");
  fs.write("Library/LaunchAgents/system.plist", agent(key_string("Program", "/bin/system")));

  // The first path is the home folder, whose Library/LaunchAgents is scanned. The second is the
  // system agents folder, whose items are reported as launchagent.
  const StartupFetcher fetcher{fs.root / "Users/alice", fs.root / "Library/LaunchAgents"};
  const auto items = fetcher.get_startup_apps();
  ASSERT_TRUE(items) << items.error();
  const char* u = "user-launchagent";
  expect_items(*items,
               {
                   {"disabled", tool, u, false, root + "/Applications/Tool.app/Contents/Resources/AppIcon.icns"},
                   {"binary", "/usr/local/bin/b", u, false, std::nullopt},
                   {"typed", root + "/Applications/Other.app/Contents/MacOS/o", u, true,
                    root + "/Applications/Other.app/Contents/Resources/Other.ICNS"},
                   {"intprogram", "/bin/i", u, true, std::nullopt},
                   // The innermost bundle decides, even without an Info.plist.
                   {"nested", root + "/Outer.app/Contents/Inner.app/Contents/MacOS/in", u, true, std::nullopt},
                   {"emptyicon", root + "/Applications/Empty.app", u, true,
                    root + "/Applications/Empty.app/Contents/Resources/.icns"},
                   {"nokey", root + "/Applications/NoKey.app/Contents/MacOS/n", u, true, std::nullopt},
                   {"bad\xEF\xBF\xBDname", "/bin/bad", u, true, std::nullopt},
                   {"linked", "/bin/linked", u, true, std::nullopt},
                   {"system", "/bin/system", "launchagent", true, std::nullopt},
               });
  // The home folder's items come first.
  EXPECT_EQ(items->back().name, "system");

  // The source is told from the file's path text alone.
  fs.write("Users/alice/Library/Library/LaunchAgents/x.plist", agent(key_string("Program", "/bin/x")));
  // With the home set one level deeper, the agent is still reported as a user one.
  const auto other = StartupFetcher{fs.root / "Users/alice/Library", fs.root / "none"}.get_startup_apps();
  ASSERT_TRUE(other);
  ASSERT_EQ(other->size(), 1U);
  EXPECT_EQ(other->front().source, "user-launchagent");
  // The same home-relative layout under a different parent folder is reported as launchagent.
  // Scanning a file from the home folder does not by itself make it a user item.
  fs.write("home/bob/Library/LaunchAgents/y.plist", agent(key_string("Program", "/bin/y")));
  const auto bob = StartupFetcher{fs.root / "home/bob", fs.root / "none"}.get_startup_apps();
  ASSERT_TRUE(bob);
  ASSERT_EQ(bob->size(), 1U);
  EXPECT_EQ(bob->front().source, "launchagent");

  // Without a home folder the whole call fails, even though a system folder is given.
  const auto homeless = StartupFetcher{std::nullopt, fs.root / "Library/LaunchAgents"}.get_startup_apps();
  ASSERT_FALSE(homeless);
  EXPECT_EQ(homeless.error(), "home directory not found");
}

std::string info_plist(const std::vector<std::pair<const char*, std::string>>& keys) {
  std::string body;
  for (const auto& k : keys) body += key_string(k.first, k.second);
  return agent(body);
}

TEST(ApplicationBundles, FieldsSortingAndDuplicates) {
  ScanFixture fs;
  const fs::path apps = fs.folder("Applications");
  const std::string a = apps.string() + "/";
  fs.write("Applications/Zed.app/Contents/Info.plist",
           info_plist({{"CFBundleIdentifier", "dev.zed"},
                       {"CFBundleName", "Zed"},
                       {"CFBundleDisplayName", "Zed Display"},
                       {"CFBundleShortVersionString", " 1.2 "},
                       {"CFBundleVersion", "99"},
                       {"CFBundleGetInfoString", "   "},
                       {"NSHumanReadableCopyright", "\xC2\xA9 Zed"},
                       {"CFBundleIconFile", "zed"},
                       {"LSApplicationCategoryType", "public.app-category.developer-tools"}}));
  // This binary Info.plist has a CFBundleName, yet the expected name is the folder's, so its keys
  // are not used.
  BinaryPlist binary;
  binary.objects = {raw({0xD1, 1, 2}), ascii("CFBundleName"), ascii("Binary Name")};
  fs.write("Applications/alpha.app/Contents/Info.plist", binary.bytes());
  fs.folder("Applications/Beta.app/Contents");
  // The blank CFBundleName falls back to CFBundleDisplayName. For the first bundle, which has both
  // keys, the plain name wins.
  fs.write("Applications/gamma.app/Contents/Info.plist", info_plist({{"CFBundleName", " \t"},
                                                                     {"CFBundleDisplayName", "Gamma Display"},
                                                                     {"CFBundleVersion", "7"},
                                                                     {"CFBundleIconFile", "G.ICNS"},
                                                                     {"LSApplicationCategoryType", "games."}}));
  fs.write("Applications/Plain.app/Contents/Info.plist", info_plist({{"LSApplicationCategoryType", "utilities"}}));
  fs.write("Applications/Same A.app/Contents/Info.plist", info_plist({{"CFBundleIdentifier", "com.same"}}));
  fs.write("Applications/Same B.app/Contents/Info.plist", info_plist({{"CFBundleIdentifier", "com.same"}}));
  fs.write("Applications/Twin 1.app/Contents/Info.plist", info_plist({{"CFBundleIdentifier", "com.twin"}}));
  fs.write("Applications/Twin 2.app/Contents/Info.plist", info_plist({{"CFBundleIdentifier", "com.other"}}));
  fs.write("Applications/Twin 3.app/Contents/Info.plist", info_plist({{"CFBundleIdentifier", "com.twin"}}));
  fs.write(
      "Applications/\xC3\x89"
      "b.app/Contents/Info.plist",
      info_plist({}));
  fs.write(
      "Applications/\xC3\xA9"
      "a.app/Contents/Info.plist",
      info_plist({}));
  fs.write("Applications/notes.txt", "x");
  fs.write("Applications/Sub/Inner.app/Contents/Info.plist", info_plist({{"CFBundleName", "Inner"}}));
  fs.folder("Applications/\xFF.app");
  fs.write("elsewhere/Real.app/Contents/Info.plist", info_plist({{"CFBundleName", "Linked"}}));
  fs.link(fs.root / "elsewhere/Real.app", "Applications/Linked.app");

  const auto list = list_installed_apps_macos(apps);
  std::vector<std::string> names;
  for (const auto& app : list) names.push_back(app.name);
  EXPECT_EQ(names, (std::vector<std::string>{"alpha", "Beta", "Gamma Display", "Linked", "Plain", "Same A", "Twin 1",
                                             "Twin 2", "Twin 3", "Unknown", "Zed",
                                             "\xC3\xA9"
                                             "a",
                                             "\xC3\x89"
                                             "b"}));
  ASSERT_EQ(list.size(), names.size());

  // Index 10 follows the sorted name list above.
  const cs::InstalledAppsInfo& zed = list[10];
  EXPECT_EQ(zed.app_id, "dev.zed");
  EXPECT_EQ(zed.version, " 1.2 ");
  EXPECT_EQ(zed.publisher, "\xC2\xA9 Zed");
  EXPECT_EQ(zed.icon, a + "Zed.app/Contents/Resources/zed.icns");
  // Category keeps the part after the last dot in these cases:
  // "public.app-category.developer-tools" gives "developer-tools", "games." gives "" and
  // "utilities" stays as it is.
  EXPECT_EQ(zed.category, "developer-tools");
  EXPECT_EQ(zed.install_location, a + "Zed.app");
  EXPECT_EQ(zed.launch, a + "Zed.app");
  EXPECT_FALSE(zed.size);
  ASSERT_TRUE(zed.installed_at);
  // installed_at must fall in a window around the moment the fixture wrote the bundle: at most
  // five seconds ahead and ten minutes back.
  const auto now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  EXPECT_LE(*zed.installed_at, now + 5);
  EXPECT_GE(*zed.installed_at, now - 600);

  // The binary Info.plist and the missing one: the folder's name only.
  for (std::size_t i : {0U, 1U, 9U}) {
    // Indices 0, 1 and 9 are alpha (binary plist), Beta (no Info.plist) and the invalid-name
    // folder. Each has only its name, location and launch path.
    const cs::InstalledAppsInfo& bare = list[i];
    EXPECT_FALSE(bare.app_id || bare.version || bare.publisher || bare.icon || bare.category || bare.installed_at)
        << bare.name;
    EXPECT_TRUE(bare.install_location && bare.launch) << bare.name;
  }
  // The stored location replaces the invalid byte with U+FFFD.
  EXPECT_EQ(list[9].install_location, a + "\xEF\xBF\xBD.app");

  const cs::InstalledAppsInfo& gamma = list[2];
  EXPECT_EQ(gamma.version, "7");
  EXPECT_EQ(gamma.icon, a + "gamma.app/Contents/Resources/G.ICNS");
  EXPECT_EQ(gamma.category, "");
  EXPECT_EQ(list[4].category, "utilities");
  EXPECT_TRUE(list[3].installed_at);  // through the link

  // A missing applications folder yields an empty list, not an error.
  EXPECT_TRUE(list_installed_apps_macos(fs.root / "missing").empty());
}

TEST(ApplicationBundles, SortIsStableAndDropsOnlyAdjacentDuplicates) {
  const auto app = [](std::string name, Opt id) {
    cs::InstalledAppsInfo info;
    info.name = std::move(name);
    info.app_id = std::move(id);
    return info;
  };
  InstalledApps apps = {app("b", "x"), app("B", std::nullopt),  app("a", "x"), app("B", "x"),
                        app("b", "y"), app("ab", std::nullopt), app("A", "x")};
  // Sorting ignores case and is stable, so among b and B the input order x, none, x, y is kept. A
  // duplicate is dropped only when it shares an id with the entry directly before it.
  sort_installed_apps(apps);
  std::vector<std::pair<std::string, Opt>> out;
  for (const auto& a : apps) out.emplace_back(a.name, a.app_id);
  // "a"/"A" share x: the second goes; "ab" has no id; "b"(x), "B"(none), "B"(x): the
  // last x follows an entry without id and stays; "b"(y) differs.
  EXPECT_EQ(out, (std::vector<std::pair<std::string, Opt>>{
                     {"a", "x"}, {"ab", std::nullopt}, {"b", "x"}, {"B", std::nullopt}, {"B", "x"}, {"b", "y"}}));
}

// Every folder lies under the fixture root. etc/xdg comes before etc/xdg2 and usr/local/share
// before usr/share, and the tests show the earlier folder's file winning a name clash.
XdgFolders fixture_folders(const ScanFixture& fs) {
  XdgFolders folders;
  folders.config_home = fs.root / "home/.config";
  folders.config_dirs = {fs.root / "etc/xdg", fs.root / "etc/xdg2"};
  folders.data_home = fs.root / "home/.local/share";
  folders.data_dirs = {fs.root / "usr/local/share", fs.root / "usr/share"};
  folders.systemd_user_units = fs.root / "etc/systemd/user";
  return folders;
}

TEST(LinuxStartup, AutostartEntriesThenSystemdUserServices) {
  ScanFixture fs;
  const std::string entry = "[Desktop Entry]\nType=Application\n";
  // This user file sets only Hidden. The merged item takes its enabled flag and user source from
  // it, and its Exec from the system file of the same name.
  fs.write("home/.config/autostart/override.desktop", "[Desktop Entry]\nHidden=true\n");
  // The quoted Exec becomes the unquoted path, with its arguments and field code dropped. The
  // absolute Icon is kept.
  fs.write("home/.config/autostart/mine.desktop",
           entry + "Exec=\"/home/u/My Tool\" --start %U\nIcon=/home/u/tool.png\n");
  // A false desktop-specific autostart key disables the entry.
  fs.write("home/.config/autostart/gnome.desktop", entry + "Exec=gnome-thing\nX-GNOME-Autostart-enabled=false\n");
  // These give no item: a missing Exec, Type Link and a file that is not .desktop.
  fs.write("home/.config/autostart/noexec.desktop", entry + "Name=No program\n");
  fs.write("home/.config/autostart/link.desktop", "[Desktop Entry]\nType=Link\nExec=/bin/link\n");
  fs.write("home/.config/autostart/README.txt", "Exec=/bin/readme\n");
  fs.write("etc/xdg/autostart/override.desktop", entry + "Exec=/usr/bin/sys-tool --daemon\n");
  // The leading env and its assignment are skipped to reach the program. An Icon that is a bare
  // name gives no icon.
  fs.write("etc/xdg/autostart/sys2.desktop", entry + "Exec=env FOO=1 /usr/bin/sys2\nIcon=sys2\n");
  // A file without a [Desktop Entry] group gives no item.
  fs.write("etc/xdg/autostart/broken.desktop", "Exec=/bin/broken\n");
  fs.write("etc/xdg2/autostart/sys2.desktop", entry + "Exec=/wrong\n");
  fs.write("etc/xdg2/autostart/bad\xFF.desktop", entry + "Exec=/usr/bin/bad\n");

  // A leading minus in ExecStart is stripped along with the arguments. The item counts because a
  // wants-folder link points to this unit.
  fs.write("home/.config/systemd/user/syncthing.service",
           "[Unit]\nDescription=Sync\n[Service]\nExecStart=-/usr/bin/syncthing serve --no-browser\n");
  fs.link("../syncthing.service", "home/.config/systemd/user/default.target.wants/syncthing.service");
  // Masked units linked to /dev/null, units without ExecStart and non-.service files give no item.
  fs.link("/dev/null", "home/.config/systemd/user/default.target.wants/masked.service");
  fs.write("home/.config/systemd/user/default.target.wants/noexec.service", "[Service]\nType=oneshot\n");
  fs.write("home/.config/systemd/user/default.target.wants/other.target", "[Service]\nExecStart=/bin/t\n");
  fs.write("etc/systemd/user/default.target.wants/pipewire.service", "[Service]\nExecStart=/usr/bin/pipewire\n");
  // The user unit of the same name shadows this system one, whose /wrong path never appears.
  fs.write("etc/systemd/user/default.target.wants/syncthing.service", "[Service]\nExecStart=/wrong\n");

  const auto items = get_linux_startup_apps(fixture_folders(fs));
  expect_items(items, {
                          {"override", "/usr/bin/sys-tool", "user-autostart", false, std::nullopt},
                          {"mine", "/home/u/My Tool", "user-autostart", true, "/home/u/tool.png"},
                          {"gnome", "gnome-thing", "user-autostart", false, std::nullopt},
                          {"sys2", "/usr/bin/sys2", "autostart", true, std::nullopt},
                          {"bad\xEF\xBF\xBD", "/usr/bin/bad", "autostart", true, std::nullopt},
                          {"syncthing", "/usr/bin/syncthing", "user-systemd", true, std::nullopt},
                          {"pipewire", "/usr/bin/pipewire", "systemd", true, std::nullopt},
                      });
  // User autostart entries, then system ones, then the services.
  ASSERT_EQ(items.size(), 7U);
  // User autostart entries come first, then system entries, then user services, then system
  // services.
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(items[i].source, "user-autostart");
  EXPECT_EQ(items[5].name, "syncthing");
  EXPECT_EQ(items[6].name, "pipewire");
}

TEST(LinuxInstalledApps, DesktopEntriesOfTheApplicationsFolders) {
  ScanFixture fs;
  const std::string app = "[Desktop Entry]\nType=Application\n";
  // The user entry shadows the system file of the same name. It supplies the name, the launch path
  // without %u, and its own file as install_location.
  fs.write("home/.local/share/applications/firefox.desktop", app + "Name=Firefox Custom\nExec=/home/u/firefox %u\n");
  fs.write("usr/share/applications/firefox.desktop", app + "Name=Firefox\nExec=firefox %u\n");
  // Name[de] is ignored and launch is the first word of Exec. Category is the first Categories
  // entry. The Version key gives no version, and installed_at is the file's creation_time.
  const auto gimp =
      fs.write("usr/share/applications/gimp.desktop",
               app +
                   "Name=GNU Image\nName[de]=GNU Bild\nExec=gimp-2.10 %U\nIcon=/usr/share/icons/gimp.png\n"
                   "Categories=Graphics;2DGraphics;\nVersion=1.0\n");
  // NoDisplay, Hidden, Type Link and a missing Type all exclude the entry.
  fs.write("usr/share/applications/hidden.desktop", app + "Name=Hidden\nExec=h\nNoDisplay=true\n");
  fs.write("usr/share/applications/deleted.desktop", app + "Name=Deleted\nExec=d\nHidden=true\n");
  fs.write("usr/share/applications/link.desktop", "[Desktop Entry]\nType=Link\nName=Link\nURL=http://x\n");
  fs.write("usr/share/applications/notype.desktop", "[Desktop Entry]\nName=No type\nExec=n\n");
  // A blank Name falls back to the file stem, which is also the app_id. With no Exec there is no
  // launch, and the bare Icon name gives no icon.
  fs.write("usr/share/applications/blank.desktop", app + "Name=  \nIcon=blank\n");
  // Subfolders of applications are not scanned.
  fs.write("usr/share/applications/kde4/nested.desktop", app + "Name=Nested\nExec=n\n");
  fs.write("usr/local/share/applications/local.desktop", app + "Name=Local\nExec=\"/opt/local app/run\"\n");

  const auto list = list_installed_apps_linux(fixture_folders(fs));
  std::vector<std::string> names;
  for (const auto& a : list) names.push_back(a.name);
  // Sorted by name without regard to case, so blank comes before the capitalised names.
  ASSERT_EQ(names, (std::vector<std::string>{"blank", "Firefox Custom", "GNU Image", "Local"}));
  EXPECT_EQ(list[0].app_id, "blank");
  EXPECT_FALSE(list[0].launch);
  EXPECT_FALSE(list[0].icon);
  EXPECT_EQ(list[1].launch, "/home/u/firefox");
  EXPECT_EQ(list[1].install_location, (fs.root / "home/.local/share/applications/firefox.desktop").string());
  EXPECT_EQ(list[2].app_id, "gimp");
  EXPECT_EQ(list[2].launch, "gimp-2.10");
  EXPECT_EQ(list[2].icon, "/usr/share/icons/gimp.png");
  EXPECT_EQ(list[2].category, "Graphics");
  EXPECT_FALSE(list[2].version);
  EXPECT_FALSE(list[2].publisher);
  EXPECT_EQ(list[2].installed_at, creation_time(gimp));
  EXPECT_TRUE(list[2].installed_at);
  EXPECT_EQ(list[3].launch, "/opt/local app/run");
}

TEST(XdgFolders, FromTheEnvironmentWithDefaults) {
  ScanFixture fs;
  // Distinguishes an unset variable from an empty one, so each can be restored exactly.
  const auto keep = [](const char* name) -> Opt {
    const char* v = std::getenv(name);
    return v ? Opt(v) : std::nullopt;
  };
  const char* names[] = {"HOME", "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS", "XDG_DATA_HOME", "XDG_DATA_DIRS"};
  std::vector<Opt> saved;
  for (const char* n : names) saved.push_back(keep(n));

  ::setenv("HOME", fs.root.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", "relative/ignored", 1);
  ::setenv("XDG_CONFIG_DIRS", "/etc/a:relative::/etc/b", 1);
  ::unsetenv("XDG_DATA_HOME");
  ::setenv("XDG_DATA_DIRS", "", 1);
  const auto folders = XdgFolders::from_environment();
  // The environment is restored before any ASSERT can return early and leave it changed for later
  // tests.
  for (std::size_t i = 0; i < saved.size(); ++i) {
    if (saved[i])
      ::setenv(names[i], saved[i]->c_str(), 1);
    else
      ::unsetenv(names[i]);
  }
  ASSERT_TRUE(folders);
  EXPECT_EQ(folders->config_home, fs.root / ".config");
  // Relative and empty entries are dropped from the list.
  EXPECT_EQ(folders->config_dirs, (std::vector<fs::path>{"/etc/a", "/etc/b"}));
  EXPECT_EQ(folders->data_home, fs.root / ".local/share");
  // An empty XDG_DATA_DIRS gives the default /usr/local/share and /usr/share.
  EXPECT_EQ(folders->data_dirs, (std::vector<fs::path>{"/usr/local/share", "/usr/share"}));

  // On this machine the platform's own scanners run without failing.
  EXPECT_TRUE(get_startup_apps());
}

}  // namespace
}  // namespace quorvanta::machine
