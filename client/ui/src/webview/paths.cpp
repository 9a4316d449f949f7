/*
 * Resolves per-user folders by the XDG base-directory rules: an environment value is used only
 * when it is absolute, otherwise a fallback under the home folder is used, and the app folders
 * append kAppDirName. The lookup function can be passed in, so tests can supply their own
 * environment; the passwd fallback for the home folder still reads the real user database.
 */
#include "quorvanta/ui/webview/paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace quorvanta::ui::webview {
namespace fs = std::filesystem;

namespace {

std::optional<std::string> process_env(const char* name) {
  const char* value = std::getenv(name);  // NOLINT(concurrency-mt-unsafe): read-only use
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> passwd_home() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf may return -1 when there is no fixed limit; 16384 bytes is used then, and a lookup
  // that needs more fails with nullopt.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384U);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr || found->pw_dir[0] != '/') {
    return std::nullopt;
  }
  return std::string(found->pw_dir);
}

}  // namespace

PathResolver::PathResolver() : PathResolver(process_env) {}

PathResolver::PathResolver(EnvLookup env) : env_(std::move(env)) {}

Expected<fs::path, std::string> PathResolver::home_dir() const {
  // A relative or empty HOME is ignored: HOME="" falls through to the passwd entry.
  if (auto home = env_("HOME"); home && !home->empty() && (*home)[0] == '/') return fs::path(*home);
  if (auto home = passwd_home()) return fs::path(*home);
  return unexpected(std::string("unknown path: no home folder"));
}

Expected<fs::path, std::string> PathResolver::xdg(const char* variable, const char* fallback) const {
  if (auto value = env_(variable); value && !value->empty() && (*value)[0] == '/') return fs::path(*value);
  auto home = home_dir();
  if (!home) return unexpected(home.error());
  // With XDG_CONFIG_HOME unset and HOME=/home/u, config_dir gives /home/u/.config.
  return *home / fallback;
}

Expected<fs::path, std::string> PathResolver::config_dir() const { return xdg("XDG_CONFIG_HOME", ".config"); }
Expected<fs::path, std::string> PathResolver::data_dir() const { return xdg("XDG_DATA_HOME", ".local/share"); }
Expected<fs::path, std::string> PathResolver::cache_dir() const { return xdg("XDG_CACHE_HOME", ".cache"); }
Expected<fs::path, std::string> PathResolver::state_dir() const { return xdg("XDG_STATE_HOME", ".local/state"); }

Expected<fs::path, std::string> PathResolver::runtime_dir() const {
  if (auto value = env_("XDG_RUNTIME_DIR"); value && !value->empty() && (*value)[0] == '/') return fs::path(*value);
  auto cache = app_cache_dir();
  if (!cache) return cache;
  // Without XDG_RUNTIME_DIR, the runtime folder is <cache>/<kAppDirName>/run, inside the app's own
  // cache folder.
  return *cache / "run";
}

Expected<fs::path, std::string> PathResolver::app_config_dir() const {
  auto base = config_dir();
  if (!base) return base;
  return *base / kAppDirName;
}

Expected<fs::path, std::string> PathResolver::app_local_data_dir() const {
  auto base = data_dir();
  if (!base) return base;
  return *base / kAppDirName;
}

Expected<fs::path, std::string> PathResolver::app_cache_dir() const {
  auto base = cache_dir();
  if (!base) return base;
  return *base / kAppDirName;
}

}  // namespace quorvanta::ui::webview
