// The startup items and the installed applications the server asks for.
// The launch-agent and application-bundle scanners read property lists the way
// macOS keeps them; on Linux the same records come from the XDG autostart
// folders, the systemd user units enabled at login and the desktop entries of
// the applications folders. Every scanner is a plain blocking function that
// passes over what it cannot read; the folder roots are parameters so tests
// run them on fixture trees.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "quorvanta/base/expected.hpp"
#include "quorvanta/types/client_server/apps.hpp"

namespace quorvanta::machine {

using StartupApps = std::vector<types::client_server::StartupAppsInfo>;
using InstalledApps = std::vector<types::client_server::InstalledAppsInfo>;

// The user's home folder: $HOME when absolute, else the password database.
std::optional<std::filesystem::path> home_folder();

// Launch agents: <home>/Library/LaunchAgents, then /Library/LaunchAgents.
struct StartupFetcher {
  std::optional<std::filesystem::path> home;  // none: the home folder is unknown
  std::filesystem::path system_agents = "/Library/LaunchAgents";

  // Fails ("home directory not found") only without a home folder.
  Expected<StartupApps, std::string> get_startup_apps() const;
};

// The icon of the application bundle that contains `program` (the innermost
// "*.app" component, or the program itself): its Contents/Info.plist's
// CFBundleIconFile below Contents/Resources, ".icns" added when missing.
std::optional<std::string> bundle_icon_for_program(const std::filesystem::path& program);

// The application bundles at the top of `applications`, sorted and without
// adjacent duplicates (`sort_installed_apps`).
InstalledApps list_installed_apps_macos(const std::filesystem::path& applications = "/Applications");

// Sorts by the lower-cased name (stable, byte order of the lower-cased texts)
// and drops an entry whose app_id equals that of the entry kept just before it.
void sort_installed_apps(InstalledApps& apps);

// When a file or folder came into being (following a symbolic link), in Unix
// seconds: its birth time where the file system records one, else its last
// modification. None when unavailable or before 1970.
std::optional<std::int64_t> creation_time(const std::filesystem::path& path);

// The XDG base folders and the systemd user-unit folders the Linux scanners read.
struct XdgFolders {
  std::filesystem::path config_home;                               // ~/.config
  std::vector<std::filesystem::path> config_dirs;                  // /etc/xdg
  std::filesystem::path data_home;                                 // ~/.local/share
  std::vector<std::filesystem::path> data_dirs;                    // /usr/local/share, /usr/share
  std::filesystem::path systemd_user_units = "/etc/systemd/user";  // enabled for every user

  // From $XDG_CONFIG_HOME, $XDG_CONFIG_DIRS, $XDG_DATA_HOME, $XDG_DATA_DIRS
  // and the home folder; fails ("home directory not found") without one.
  static Expected<XdgFolders, std::string> from_environment();
};

// Autostart entries (source "user-autostart" from the user's folder, else
// "autostart"; a user entry hides a system entry of the same file name and
// takes its program when it names none; Hidden=true or
// X-GNOME-Autostart-enabled=false: disabled), then the systemd user services
// enabled for default.target ("user-systemd", then "systemd", always enabled).
StartupApps get_linux_startup_apps(const XdgFolders& folders);

// Desktop entries of type Application at the top of each applications folder
// (the user's first; a file name seen once hides later ones), NoDisplay or
// Hidden ones left out, sorted like the bundles.
InstalledApps list_installed_apps_linux(const XdgFolders& folders);

// This platform's scanners: the launch agents and bundles on macOS, the XDG
// and systemd sources on Linux. The startup list fails only without a home
// folder.
Expected<StartupApps, std::string> get_startup_apps();
InstalledApps list_installed_apps();

}  // namespace quorvanta::machine
