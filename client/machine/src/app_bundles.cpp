// The macOS scanners: launch agents and application bundles, and the pieces
// both platforms share (home folder, creation time, sorting).
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include "quorvanta/machine/app_lists.hpp"
#include "quorvanta/machine/property_list.hpp"
#include "quorvanta/machine/utf8_text.hpp"
#include "quorvanta/types/text.hpp"

namespace quorvanta::machine {
namespace fs = std::filesystem;
namespace cs = types::client_server;
namespace {

// The largest Info.plist read in full: 16 << 20 is 16,777,216 bytes.
constexpr std::size_t kMaxInfoPlist = 16U << 20;

// The entries of a folder in the order the system lists them; an unreadable
// folder gives none, and listing stops at an entry that cannot be read.
std::vector<fs::path> list_folder(const fs::path& folder) {
  std::vector<fs::path> entries;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return entries;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    entries.push_back(it->path());
  }
  return entries;
}

// CFBundleIconFile may omit the extension. "AppIcon" becomes "AppIcon.icns", while "Foo.ICNS"
// stays as it is because the test is ASCII case-insensitive.
std::string icon_file_name(const std::string& value) {
  return types::ascii_lowercase(value).ends_with(".icns") ? value : value + ".icns";
}

// An Info.plist value that counts: a text that is not blank.
std::optional<std::string> bundle_text(const PlistValue& info, const char* key) {
  const std::string* value = info.string_at(key);
  if (value == nullptr || types::trim_white_space(*value).empty()) return std::nullopt;
  return *value;
}

// The conditional calls bundle_text only while nothing has been found, so keys are tried left to
// right and the first non-blank one wins. No match gives nullopt.
template <class... Keys>
std::optional<std::string> first_text(const PlistValue& info, Keys... keys) {
  std::optional<std::string> found;
  ((found = found ? found : bundle_text(info, keys)), ...);
  return found;
}

}  // namespace

std::optional<fs::path> home_folder() {
  // HOME is used only when it is absolute. Otherwise the account's passwd entry is read through a
  // 16 KiB buffer; a failed lookup or a relative directory gives none.
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') return fs::path(home);
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] == '/') {
    return fs::path(found->pw_dir);
  }
  return std::nullopt;
}

std::optional<std::string> bundle_icon_for_program(const fs::path& program) {
  // Walks from the program toward the root and stops at the nearest ".app" component. For
  // "/Applications/Foo.app/Contents/MacOS/foo" that is Foo.app. If its Info.plist or icon key is
  // missing, the result is none, with no search further up. The loop ends at the root, where a
  // path is its own parent, or when a relative path runs out.
  for (fs::path p = program; !p.empty(); p = p.parent_path()) {
    if (p.extension() == ".app") {
      const auto info = read_property_list(p / "Contents" / "Info.plist");
      if (!info) return std::nullopt;
      const std::string* icon = info->string_at("CFBundleIconFile");
      if (icon == nullptr) return std::nullopt;
      return path_text(p / "Contents" / "Resources" / icon_file_name(*icon));
    }
    if (p == p.parent_path()) break;
  }
  return std::nullopt;
}

Expected<StartupApps, std::string> StartupFetcher::get_startup_apps() const {
  if (!home) return unexpected(std::string("home directory not found"));
  StartupApps items;
  // User agents come first, then the system folder. A missing home fails the whole call, even
  // though the system folder needs no home.
  for (const fs::path& folder : {*home / "Library" / "LaunchAgents", system_agents}) {
    for (const fs::path& file : list_folder(folder)) {
      if (file.extension() != ".plist") continue;
      const auto plist = read_property_list(file);
      if (!plist || plist->kind != PlistValue::Kind::Dictionary) continue;

      std::string program;
      // A present "Program" key decides: an empty value skips the file without trying
      // ProgramArguments, whose first element is used only when Program is absent.
      if (const std::string* value = plist->string_at("Program")) {
        if (value->empty()) continue;
        program = *value;
      } else {
        const PlistValue* args = plist->find("ProgramArguments");
        if (args == nullptr || args->kind != PlistValue::Kind::Array || args->items.empty() ||
            args->items[0].kind != PlistValue::Kind::String || args->items[0].text.empty()) {
          continue;
        }
        program = args->items[0].text;
      }

      cs::StartupAppsInfo item;
      item.name = lossy_utf8(file.stem().native());
      const std::string& where = file.native();
      // A path containing both "/Users/" and "/Library/LaunchAgents/" is labelled a user agent;
      // every other path counts as a system one.
      item.source =
          where.find("/Users/") != std::string::npos && where.find("/Library/LaunchAgents/") != std::string::npos
              ? "user-launchagent"
              : "launchagent";
      const PlistValue* disabled = plist->find("Disabled");
      const PlistValue* run_at_load = plist->find("RunAtLoad");
      const auto is_bool = [](const PlistValue* v, bool b) {
        return v != nullptr && v->kind == PlistValue::Kind::Boolean && v->boolean == b;
      };
      // An agent is enabled unless Disabled is literally true or RunAtLoad is literally false;
      // missing or non-boolean keys leave it enabled.
      item.enabled = !is_bool(disabled, true) && !is_bool(run_at_load, false);
      item.icon = bundle_icon_for_program(program);
      item.path = std::move(program);
      items.push_back(std::move(item));
    }
  }
  return items;
}

InstalledApps list_installed_apps_macos(const fs::path& applications) {
  InstalledApps apps;
  for (const fs::path& bundle : list_folder(applications)) {
    if (bundle.extension() != ".app") continue;
    cs::InstalledAppsInfo app;
    const std::string stem = bundle.stem().native();
    app.name = is_valid_utf8(stem) ? stem : "Unknown";
    app.install_location = path_text(bundle);
    app.launch = app.install_location;

    const auto bytes = read_whole_file(bundle / "Contents" / "Info.plist", kMaxInfoPlist);
    auto info = bytes ? parse_xml_property_list(*bytes) : unexpected(std::string("unreadable"));
    // A bundle with an unreadable or non-dictionary Info.plist is still listed, with only its
    // folder name, location and launch path.
    if (!info || info->kind != PlistValue::Kind::Dictionary) {
      apps.push_back(std::move(app));
      continue;
    }
    app.app_id = bundle_text(*info, "CFBundleIdentifier");
    if (auto name = first_text(*info, "CFBundleName", "CFBundleDisplayName")) app.name = std::move(*name);
    app.version = first_text(*info, "CFBundleShortVersionString", "CFBundleVersion");
    app.publisher = first_text(*info, "CFBundleGetInfoString", "NSHumanReadableCopyright");
    if (auto icon = bundle_text(*info, "CFBundleIconFile")) {
      app.icon = path_text(bundle / "Contents" / "Resources" / icon_file_name(*icon));
    }
    if (auto category = bundle_text(*info, "LSApplicationCategoryType")) {
      const auto dot = category->rfind('.');
      // Keeps the part after the last dot: "public.app-category.games" gives "games".
      app.category = dot == std::string::npos ? *category : category->substr(dot + 1);
    }
    app.installed_at = creation_time(bundle);
    apps.push_back(std::move(app));
  }
  sort_installed_apps(apps);
  return apps;
}

void sort_installed_apps(InstalledApps& apps) {
  std::vector<std::pair<std::string, std::size_t>> keys;
  keys.reserve(apps.size());
  for (std::size_t i = 0; i < apps.size(); ++i) keys.emplace_back(unicode_lowercase(apps[i].name), i);
  // The stable sort keeps bundles with equal lower-cased names in listing order.
  std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  InstalledApps sorted;
  sorted.reserve(apps.size());
  for (const auto& key : keys) {
    cs::InstalledAppsInfo& app = apps[key.second];
    // Only an id equal to the previous kept entry's id is dropped. Two bundles with the same id
    // but different names, sorted apart, both stay, and entries without an id are never dropped.
    if (app.app_id && !sorted.empty() && sorted.back().app_id == app.app_id) continue;
    sorted.push_back(std::move(app));
  }
  apps = std::move(sorted);
}

std::optional<std::int64_t> creation_time(const fs::path& path) {
  struct statx info {};
  std::int64_t seconds = 0;
  // Prefers statx's birth time and falls back to the modification time. If statx itself fails,
  // plain stat's modification time is used. A time before 1970 gives none.
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME | STATX_MTIME, &info) == 0) {
    if ((info.stx_mask & STATX_BTIME) != 0) {
      seconds = info.stx_btime.tv_sec;
    } else if ((info.stx_mask & STATX_MTIME) != 0) {
      seconds = info.stx_mtime.tv_sec;
    } else {
      return std::nullopt;
    }
  } else {
    struct stat plain {};
    if (::stat(path.c_str(), &plain) != 0) return std::nullopt;
    seconds = plain.st_mtim.tv_sec;
  }
  if (seconds < 0) return std::nullopt;
  return seconds;
}

}  // namespace quorvanta::machine
