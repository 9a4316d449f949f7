// The Linux sources of the startup and installed-application lists: XDG
// autostart entries, systemd user services enabled at login and the desktop
// entries of the applications folders.
#include <cstdlib>
#include <map>
#include <system_error>

#include "quorvanta/machine/app_lists.hpp"
#include "quorvanta/machine/desktop_entry.hpp"
#include "quorvanta/machine/property_list.hpp"
#include "quorvanta/machine/utf8_text.hpp"
#include "quorvanta/types/text.hpp"

namespace quorvanta::machine {
namespace fs = std::filesystem;
namespace cs = types::client_server;
namespace {

constexpr std::size_t kMaxEntrySize = 1U << 20;

// Files with the given extension at the top of a folder, in listing order.
std::vector<fs::path> files_with_extension(const fs::path& folder, std::string_view extension) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (it->path().extension() == extension) out.push_back(it->path());
  }
  return out;
}

std::optional<DesktopEntry> read_entry(const fs::path& file, std::string_view group) {
  const auto text = read_whole_file(file, kMaxEntrySize);
  if (!text) return std::nullopt;
  return parse_desktop_entry(*text, group);
}

std::optional<std::string> absolute_icon(const DesktopEntry& entry) {
  auto icon = entry.string("Icon");
  if (!icon || !icon->starts_with('/')) return std::nullopt;
  return lossy_utf8(*icon);
}

std::vector<fs::path> path_list(const char* variable, std::vector<fs::path> fallback) {
  const char* value = std::getenv(variable);
  if (value == nullptr || value[0] == '\0') return fallback;
  std::vector<fs::path> out;
  std::string_view rest(value);
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    const std::string_view item = rest.substr(0, colon);
    if (item.starts_with('/')) out.emplace_back(item);
    rest.remove_prefix(colon == std::string_view::npos ? rest.size() : colon + 1);
  }
  return out.empty() ? fallback : out;
}

fs::path folder_or(const char* variable, fs::path fallback) {
  const char* value = std::getenv(variable);
  return value != nullptr && value[0] == '/' ? fs::path(value) : fallback;
}

// The same file name in several folders: the first counts.
struct Candidates {
  std::vector<std::string> order;
  std::map<std::string, std::vector<std::pair<fs::path, bool>>> by_name;  // path, from the user's folder

  void add(const fs::path& file, bool user) {
    auto& list = by_name[file.filename().native()];
    if (list.empty()) order.push_back(file.filename().native());
    list.emplace_back(file, user);
  }
};

void add_autostart(const XdgFolders& folders, StartupApps& items) {
  Candidates candidates;
  for (const auto& file : files_with_extension(folders.config_home / "autostart", ".desktop"))
    candidates.add(file, true);
  for (const auto& dir : folders.config_dirs) {
    for (const auto& file : files_with_extension(dir / "autostart", ".desktop")) candidates.add(file, false);
  }
  for (const auto& name : candidates.order) {
    std::optional<DesktopEntry> top;
    bool user = false;
    std::optional<std::string> program;
    for (const auto& candidate : candidates.by_name[name]) {
      auto entry = read_entry(candidate.first, "Desktop Entry");
      if (!entry) continue;
      if (!top) {
        top = std::move(entry);
        user = candidate.second;
        entry = top;
      }
      if (auto exec = entry->string("Exec")) program = exec_program(*exec);
      if (program) break;
    }
    if (!top || !program) continue;
    if (auto type = top->string("Type"); type && *type != "Application") continue;
    cs::StartupAppsInfo item;
    item.name = lossy_utf8(fs::path(name).stem().native());
    item.path = lossy_utf8(*program);
    item.source = user ? "user-autostart" : "autostart";
    item.enabled = top->boolean("Hidden") != true && top->boolean("X-GNOME-Autostart-enabled") != false;
    item.icon = absolute_icon(*top);
    items.push_back(std::move(item));
  }
}

// systemd marks what a command line is with leading characters ("-" ignore
// failure, "@" own argv[0], ":" "+" "!" privileges).
std::optional<std::string> unit_program(const DesktopEntry& unit) {
  auto exec = unit.string("ExecStart");
  if (!exec) return std::nullopt;
  std::string_view line(*exec);
  while (!line.empty() && std::string_view("-@:+!").find(line.front()) != std::string_view::npos) line.remove_prefix(1);
  return exec_program(line, false);
}

void add_systemd_units(const XdgFolders& folders, StartupApps& items) {
  Candidates candidates;
  const auto wants = [](const fs::path& base) { return base / "default.target.wants"; };
  for (const auto& file : files_with_extension(wants(folders.config_home / "systemd" / "user"), ".service")) {
    candidates.add(file, true);
  }
  for (const auto& file : files_with_extension(wants(folders.systemd_user_units), ".service"))
    candidates.add(file, false);
  for (const auto& name : candidates.order) {
    const auto& candidate = candidates.by_name[name].front();
    // A masked unit links to /dev/null, which is no regular file.
    const auto unit = read_entry(candidate.first, "Service");
    if (!unit) continue;
    const auto program = unit_program(*unit);
    if (!program) continue;
    cs::StartupAppsInfo item;
    item.name = lossy_utf8(fs::path(name).stem().native());
    item.path = lossy_utf8(*program);
    item.source = candidate.second ? "user-systemd" : "systemd";
    item.enabled = true;
    items.push_back(std::move(item));
  }
}

}  // namespace

Expected<XdgFolders, std::string> XdgFolders::from_environment() {
  const auto home = home_folder();
  if (!home) return unexpected(std::string("home directory not found"));
  XdgFolders folders;
  folders.config_home = folder_or("XDG_CONFIG_HOME", *home / ".config");
  folders.config_dirs = path_list("XDG_CONFIG_DIRS", {"/etc/xdg"});
  folders.data_home = folder_or("XDG_DATA_HOME", *home / ".local" / "share");
  folders.data_dirs = path_list("XDG_DATA_DIRS", {"/usr/local/share", "/usr/share"});
  return folders;
}

StartupApps get_linux_startup_apps(const XdgFolders& folders) {
  StartupApps items;
  add_autostart(folders, items);
  add_systemd_units(folders, items);
  return items;
}

InstalledApps list_installed_apps_linux(const XdgFolders& folders) {
  Candidates candidates;
  for (const auto& file : files_with_extension(folders.data_home / "applications", ".desktop")) {
    candidates.add(file, true);
  }
  for (const auto& dir : folders.data_dirs) {
    for (const auto& file : files_with_extension(dir / "applications", ".desktop")) candidates.add(file, false);
  }
  InstalledApps apps;
  for (const auto& name : candidates.order) {
    const fs::path& file = candidates.by_name[name].front().first;
    const auto entry = read_entry(file, "Desktop Entry");
    if (!entry) continue;
    if (entry->string("Type") != "Application") continue;
    if (entry->boolean("NoDisplay") == true || entry->boolean("Hidden") == true) continue;
    cs::InstalledAppsInfo app;
    const std::string stem = fs::path(name).stem().native();
    app.app_id = lossy_utf8(stem);
    const auto title = entry->string("Name");
    if (title && !types::trim_white_space(*title).empty()) {
      app.name = lossy_utf8(*title);
    } else {
      app.name = is_valid_utf8(stem) ? stem : "Unknown";
    }
    app.install_location = path_text(file);
    if (auto exec = entry->string("Exec")) {
      if (auto program = exec_program(*exec)) app.launch = lossy_utf8(*program);
    }
    app.icon = absolute_icon(*entry);
    const auto categories = entry->list("Categories");
    if (!categories.empty()) app.category = lossy_utf8(categories.front());
    app.installed_at = creation_time(file);
    apps.push_back(std::move(app));
  }
  sort_installed_apps(apps);
  return apps;
}

Expected<StartupApps, std::string> get_startup_apps() {
#ifdef __APPLE__
  return StartupFetcher{home_folder()}.get_startup_apps();
#else
  auto folders = XdgFolders::from_environment();
  if (!folders) return unexpected(folders.error());
  return get_linux_startup_apps(*folders);
#endif
}

InstalledApps list_installed_apps() {
#ifdef __APPLE__
  return list_installed_apps_macos();
#else
  auto folders = XdgFolders::from_environment();
  if (!folders) return {};
  return list_installed_apps_linux(*folders);
#endif
}

}  // namespace quorvanta::machine
