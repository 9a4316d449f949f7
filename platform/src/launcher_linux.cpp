// Opening things through GIO: the default handler for a URI or a file, a
// desktop entry through GDesktopAppInfo, and programs through g_spawn_async,
// whose intermediate child leaves the program to init, so nothing waits for
// it and no zombie stays behind.
#include "quorvanta/platform/launcher.hpp"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <cstdint>
#include <string_view>

namespace quorvanta::platform {
namespace {

// Each entry point uses this to refuse a target starting with '-'; an empty string is not
// option-like.
bool option_like(std::string_view target) { return !target.empty() && target.front() == '-'; }

// A target that names a scheme ("https:", "steam:"), not a file.
bool has_scheme(std::string_view target) {
  const auto colon = target.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  for (std::size_t i = 0; i < colon; ++i) {
    const char c = target[i];
    const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool digit = c >= '0' && c <= '9';
    // A digit, '+', '-' or '.' is allowed anywhere except the first character.
    if (!(alpha || (i > 0 && (digit || c == '+' || c == '-' || c == '.')))) return false;
  }
  return true;
}

// Owns a GError and gives its message.
struct ErrorText {
  // Pass &error.error to a GIO call; the destructor frees whatever GIO stored there.
  GError* error = nullptr;
  ~ErrorText() {
    if (error) g_error_free(error);
  }
  // Falls back to "unknown error" when GIO reported failure without a GError or without a message.
  std::string text() const { return error && error->message ? error->message : "unknown error"; }
};

// Holds one GObject reference and drops it on scope exit; a null object is allowed and ignored.
template <class T>
struct Unref {
  T* object = nullptr;
  ~Unref() {
    if (object) g_object_unref(object);
  }
};

// Forwards each virtual call to the free function of the same name, so both routes behave
// identically.
class SystemLauncher final : public Launcher {
 public:
  Expected<void, std::string> open_with_default_handler(const std::string& target) override {
    return platform::open_with_default_handler(target);
  }
  Expected<void, std::string> launch_desktop_entry(const std::string& path_or_id) override {
    return platform::launch_desktop_entry(path_or_id);
  }
  Expected<void, std::string> spawn_program(const std::vector<std::string>& argv) override {
    return platform::spawn_program(argv);
  }
};

}  // namespace

Expected<void, std::string> open_with_default_handler(const std::string& target) {
  if (target.empty()) return unexpected(std::string("open failed: empty target"));
  if (option_like(target)) return unexpected(std::string("open failed: target begins with '-'"));
  std::string uri = target;
  if (!has_scheme(target)) {
    Unref<GFile> file{g_file_new_for_path(target.c_str())};
    gchar* file_uri = g_file_get_uri(file.object);
    // A null URI becomes an empty string, and the launch below then fails with GIO's own message.
    uri = file_uri ? file_uri : "";
    g_free(file_uri);
  }
  ErrorText error;
  // No launch context is passed, so GIO launches without one.
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error.error)) {
    return unexpected("open failed: " + error.text());
  }
  return {};
}

Expected<void, std::string> launch_desktop_entry(const std::string& path_or_id) {
  if (path_or_id.empty()) return unexpected(std::string("launch failed: empty desktop entry"));
  if (option_like(path_or_id)) return unexpected(std::string("launch failed: entry begins with '-'"));
  // A '/' anywhere means a desktop file path; otherwise the text is looked up as a desktop file id
  // such as "org.example.App.desktop".
  Unref<GDesktopAppInfo> info{path_or_id.find('/') != std::string::npos
                                  ? g_desktop_app_info_new_from_filename(path_or_id.c_str())
                                  : g_desktop_app_info_new(path_or_id.c_str())};
  // Null means the entry was not found or could not be loaded.
  if (!info.object) return unexpected("launch failed: no desktop entry " + path_or_id);
  ErrorText error;
  // The application is launched with no files and no launch context.
  if (!g_app_info_launch(G_APP_INFO(info.object), nullptr, nullptr, &error.error)) {
    return unexpected("launch failed: " + error.text());
  }
  return {};
}

Expected<void, std::string> spawn_program(const std::vector<std::string>& argv) {
  if (argv.empty() || argv.front().empty()) return unexpected(std::string("spawn failed: no program"));
  if (option_like(argv.front())) return unexpected(std::string("spawn failed: program begins with '-'"));
  // The array points into the caller's strings, so it is only valid during this call;
  // g_spawn_async needs the trailing null.
  std::vector<gchar*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& arg : argv) args.push_back(const_cast<gchar*>(arg.c_str()));
  args.push_back(nullptr);
  // A program name containing '/' runs as given; a bare name such as "xterm" is searched in PATH.
  const bool by_path = argv.front().find('/') != std::string::npos;
  const auto flags =
      static_cast<GSpawnFlags>((by_path ? 0 : G_SPAWN_SEARCH_PATH) | G_SPAWN_CHILD_INHERITS_STDIN);
  ErrorText error;
  if (!g_spawn_async(nullptr, args.data(), nullptr, flags, nullptr, nullptr, nullptr, &error.error)) {
    return unexpected("spawn failed: " + error.text());
  }
  return {};
}

// Accepts only a desktop file path, not an id, and hands args to the entry as its URIs; on success
// returns the pid reported by GIO.
Expected<std::uint32_t, std::string> launch_desktop_entry_with_args(const std::string& path,
                                                                   const std::vector<std::string>& args) {
  if (path.empty()) return unexpected(std::string("launch failed: empty desktop entry"));
  if (option_like(path)) return unexpected(std::string("launch failed: entry begins with '-'"));
  Unref<GDesktopAppInfo> info{g_desktop_app_info_new_from_filename(path.c_str())};
  if (!info.object) return unexpected("launch failed: no desktop entry " + path);
  GList* items = nullptr;
  // The list only borrows the strings in args, so only the list nodes are freed afterwards.
  for (const std::string& arg : args) items = g_list_append(items, const_cast<gchar*>(arg.c_str()));
  // Stays 0 if GIO never reports a started process; when several processes start, the last pid
  // reported is kept.
  std::uint32_t pid = 0;
  // Captureless, so it converts to the plain function pointer GIO expects.
  const GDesktopAppLaunchCallback started = [](GDesktopAppInfo*, GPid child, gpointer user_data) {
    *static_cast<std::uint32_t*>(user_data) = static_cast<std::uint32_t>(child);
  };
  ErrorText error;
  // G_SPAWN_DO_NOT_REAP_CHILD leaves the child unreaped by GLib, so the returned pid stays valid
  // until someone waits on it.
  const gboolean launched = g_desktop_app_info_launch_uris_as_manager(
      info.object, items, nullptr, static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr, nullptr, started, &pid, &error.error);
  // Freed before the result is checked, so both the success and failure paths release it.
  g_list_free(items);
  if (!launched) return unexpected("launch failed: " + error.text());
  return pid;
}

// Each call builds a new, stateless launcher.
std::shared_ptr<Launcher> system_launcher() { return std::make_shared<SystemLauncher>(); }

}  // namespace quorvanta::platform
