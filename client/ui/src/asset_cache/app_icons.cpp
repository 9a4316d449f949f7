// Application icons. Every lookup ends in an image that belongs to an
// application; the copy goes through a temporary sibling and a rename, so a
// crash never leaves a truncated icon under its final name.
#include "quorvanta/ui/app_icons.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <system_error>

#include "quorvanta/types/crypto/hash.hpp"
#include "quorvanta/types/text.hpp"
#include "quorvanta/ui/asset_cache.hpp"

namespace quorvanta::ui::app_icons {

namespace fs = std::filesystem;

namespace {

__extension__ using U128 = unsigned __int128;

// The accepted image extensions, compared in lower case against `lower_extension`; anything else
// is not treated as an icon image.
constexpr std::array<std::string_view, 10> kImageExtensions = {"png", "jpg", "jpeg", "webp", "bmp",
                                                                "gif", "svg", "ico", "icns", "xpm"};

// Turns "icon.PNG" into "png" and "icon" into an empty string, by dropping the leading dot of the
// extension and lowering it.
std::string lower_extension(const fs::path& path) {
  std::string ext = path.extension().string();
  if (!ext.empty()) ext.erase(0, 1);
  return types::ascii_lowercase(ext);
}

// An error from the file system (missing file, no permission) yields false rather than an
// exception, so the callers can probe many candidates in a row.
bool regular_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// Whether `inner` lies in `outer`, component by component (both canonical).
bool within(const fs::path& outer, const fs::path& inner) {
  // Example: "/usr/share/icons" against "/usr/share/iconsX/a" fails at the third component, where
  // a plain text prefix test would pass. Equal paths count as inside.
  auto o = outer.begin();
  auto i = inner.begin();
  for (; o != outer.end(); ++o, ++i) {
    if (i == inner.end() || *o != *i) return false;
  }
  return true;
}

std::optional<fs::path> real_path(const fs::path& path) {
  std::error_code ec;
  fs::path result = fs::canonical(path, ec);
  if (ec) return std::nullopt;
  return result;
}

// The size check rejects names like "foo.apps" and asks for exactly ".app" in any case. The test
// is lexical only: nothing on disk is looked at here.
bool is_bundle(const fs::path& path) { return lower_extension(path.filename()) == "app" && path.extension().string().size() == 4; }

// The path itself or its nearest ancestor named like a bundle, lexically.
std::optional<fs::path> find_bundle(const fs::path& path) {
  // Walks upward, so "/A/Foo.app/Contents/MacOS/foo" yields "/A/Foo.app". The break stops at the
  // root, whose parent is itself.
  for (fs::path p = path; !p.empty(); p = p.parent_path()) {
    if (is_bundle(p)) return p;
    if (p == p.parent_path()) break;
  }
  return std::nullopt;
}

// Keys and values are parallel vectors; the walk stops at the shorter one and the first matching
// key wins. Anything other than a dictionary yields null.
const machine::PlistValue* lookup(const machine::PlistValue& dict, std::string_view key) {
  if (dict.kind != machine::PlistValue::Kind::Dictionary) return nullptr;
  for (std::size_t i = 0; i < dict.keys.size() && i < dict.items.size(); ++i) {
    if (dict.keys[i] == key) return &dict.items[i];
  }
  return nullptr;
}

std::optional<std::string> icon_name_in(const machine::PlistValue& dict) {
  using Kind = machine::PlistValue::Kind;
  // Order matters: CFBundleIconFile beats CFBundleIconName, and both beat the first string in
  // CFBundleIconFiles. A key holding a non-string is skipped, not an error.
  for (std::string_view key : {"CFBundleIconFile", "CFBundleIconName"}) {
    const auto* value = lookup(dict, key);
    if (value && value->kind == Kind::String) return value->text;
  }
  if (const auto* files = lookup(dict, "CFBundleIconFiles"); files && files->kind == Kind::Array) {
    for (const auto& item : files->items) {
      if (item.kind == Kind::String) return item.text;
    }
  }
  return std::nullopt;
}

// Top-level keys first, then the same keys under CFBundleIcons/CFBundlePrimaryIcon. A missing
// level ends the search with none.
std::optional<std::string> bundle_icon_name(const machine::PlistValue& top) {
  if (auto name = icon_name_in(top)) return name;
  const auto* icons = lookup(top, "CFBundleIcons");
  if (!icons) return std::nullopt;
  const auto* primary = lookup(*icons, "CFBundlePrimaryIcon");
  if (!primary) return std::nullopt;
  return icon_name_in(*primary);
}

// A desktop entry's keys of its [Desktop Entry] group.
struct DesktopEntry {
  std::string exec;
  std::string try_exec;
  std::string icon;
};

// Fails only when the file cannot be opened; a file without the group gives an empty entry. A
// later duplicate key overwrites an earlier one, and localised keys such as "Icon[de]=" are not
// matched.
std::optional<DesktopEntry> read_desktop_entry(const fs::path& file) {
  std::ifstream in(file);
  if (!in) return std::nullopt;
  DesktopEntry entry;
  std::string line;
  bool in_group = false;
  while (std::getline(in, line)) {
    // Any group header switches the state, so keys after a following group such as "[Desktop
    // Action x]" are ignored.
    if (line.starts_with('[')) {
      in_group = line == "[Desktop Entry]";
      continue;
    }
    if (!in_group) continue;
    if (line.starts_with("Exec=")) entry.exec = line.substr(5);
    if (line.starts_with("TryExec=")) entry.try_exec = line.substr(8);
    if (line.starts_with("Icon=")) entry.icon = line.substr(5);
  }
  return entry;
}

// The program of an Exec line: its first word, quotes removed.
std::string exec_program(std::string_view exec) {
  // `"/opt/My App/run" --x` gives "/opt/My App/run". An unclosed quote takes the rest of the line,
  // and an unquoted line stops at the first space.
  exec = types::trim_white_space(exec);
  if (exec.starts_with('"')) {
    const auto end = exec.find('"', 1);
    return std::string(exec.substr(1, end == std::string_view::npos ? std::string_view::npos : end - 1));
  }
  return std::string(exec.substr(0, exec.find(' ')));
}

bool names_program(const std::string& program, const fs::path& exe) {
  if (program.empty()) return false;
  // A program containing a slash must equal the executable path exactly as text; a bare name is
  // compared with the executable's file name only.
  if (program.find('/') != std::string::npos) return fs::path(program) == exe;
  return program == exe.filename().string();
}

std::optional<fs::path> theme_lookup(const std::string& name, const IconSources& sources) {
  // Search order: each theme root in turn, hicolor before Adwaita, scalable first and then sizes
  // from largest down, png before svg before xpm. After that come the flat pixmap folders. The
  // first regular file found wins.
  static constexpr std::string_view kThemes[] = {"hicolor", "Adwaita"};
  static constexpr std::string_view kSizes[] = {"scalable", "512x512", "256x256", "128x128", "96x96",
                                                "64x64",    "48x48",   "32x32",   "24x24",   "16x16"};
  static constexpr std::string_view kExtensions[] = {"png", "svg", "xpm"};
  for (const auto& root : sources.theme_roots) {
    for (auto theme : kThemes) {
      for (auto size : kSizes) {
        for (auto ext : kExtensions) {
          fs::path candidate = root / theme / size / "apps" / (name + "." + std::string(ext));
          if (regular_file(candidate)) return candidate;
        }
      }
    }
  }
  for (const auto& root : sources.pixmap_roots) {
    for (auto ext : kExtensions) {
      fs::path candidate = root / (name + "." + std::string(ext));
      if (regular_file(candidate)) return candidate;
    }
  }
  return std::nullopt;
}

// A temporary sibling of `name` of this request alone: requests for one icon
// run at once on the blocking pool, and a shared name would let one rename
// or rewrite another's copy.
std::string temporary_name(const std::string& name) {
  // The counter is per process and the pid separates processes. The +1 makes the first suffix 1.
  static std::atomic<std::uint64_t> requests{0};
  return name + "." + std::to_string(::getpid()) + "." + std::to_string(requests.fetch_add(1) + 1) + ".tmp";
}

// Converts an image to PNG at `destination` with gdk-pixbuf.
bool convert_to_png(const fs::path& source, const fs::path& destination) {
  GError* error = nullptr;
  // On a load failure only the error is freed. On a save, the pixbuf is released whether or not
  // saving worked, and success is judged by the return value alone.
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(source.c_str(), &error);
  if (!pixbuf) {
    if (error) g_error_free(error);
    return false;
  }
  const gboolean saved = gdk_pixbuf_save(pixbuf, destination.c_str(), "png", &error, nullptr);
  g_object_unref(pixbuf);
  if (error) g_error_free(error);
  return saved != FALSE;
}

std::vector<fs::path> data_dirs() {
  std::vector<fs::path> dirs;
  const char* home = std::getenv("HOME");
  const char* data_home = std::getenv("XDG_DATA_HOME");
  // XDG_DATA_HOME counts only when it is absolute; otherwise HOME/.local/share is used, and with
  // neither set no user folder is added.
  if (data_home && *data_home == '/') {
    dirs.emplace_back(data_home);
  } else if (home && *home) {
    dirs.push_back(fs::path(home) / ".local" / "share");
  }
  const char* data = std::getenv("XDG_DATA_DIRS");
  std::string list = data && *data ? data : "/usr/local/share:/usr/share";
  std::size_t start = 0;
  // Example: "rel::/usr/share:" yields only "/usr/share". The relative and empty pieces are
  // dropped, and a trailing colon gives one empty piece before `end` is npos and the loop breaks.
  while (start <= list.size()) {
    const auto end = list.find(':', start);
    const std::string dir = list.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!dir.empty() && dir.front() == '/') dirs.emplace_back(dir);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return dirs;
}

}  // namespace

IconSources IconSources::system(PropertyListReader read_plist) {
  IconSources sources;
  sources.read_plist = std::move(read_plist);
  // Each data folder adds its icons, pixmaps and applications folders in the same order as
  // `data_dirs`, so the user's folder comes before the system ones. Both icon and pixmap folders
  // count as allowed roots for direct image paths.
  for (const auto& dir : data_dirs()) {
    sources.theme_roots.push_back(dir / "icons");
    sources.pixmap_roots.push_back(dir / "pixmaps");
    sources.desktop_dirs.push_back(dir / "applications");
    sources.icon_roots.push_back(dir / "icons");
    sources.icon_roots.push_back(dir / "pixmaps");
  }
  return sources;
}

// Both conditions are needed: the extension must be a known image type and the path must be a
// regular file, after following symlinks.
bool is_image_icon_path(const fs::path& path) {
  const std::string ext = lower_extension(path);
  return std::find(kImageExtensions.begin(), kImageExtensions.end(), ext) != kImageExtensions.end() &&
         regular_file(path);
}

std::optional<fs::path> resolve_macos_bundle_icon(const fs::path& bundle, const PropertyListReader& read_plist) {
  const fs::path resources = bundle / "Contents" / "Resources";
  const fs::path plist = bundle / "Contents" / "Info.plist";
  std::error_code ec;
  // A bundle without Contents/Resources or Contents/Info.plist, or with no reader to parse the
  // plist, has no icon. A plist whose top level is not a dictionary is rejected the same way.
  if (!fs::exists(resources, ec)) return std::nullopt;
  if (!fs::exists(plist, ec)) return std::nullopt;
  if (!read_plist) return std::nullopt;
  const auto top = read_plist(plist);
  if (!top || top->kind != machine::PlistValue::Kind::Dictionary) return std::nullopt;
  const auto bundle_root = real_path(bundle);
  if (!bundle_root) return std::nullopt;
  // Whatever the name says, the icon must be a file of this bundle.
  auto inside = [&](const fs::path& candidate) -> std::optional<fs::path> {
    auto real = real_path(candidate);
    if (!real || !within(*bundle_root, *real) || !regular_file(*real)) return std::nullopt;
    return real;
  };
  if (auto name = bundle_icon_name(*top)) {
    std::string file = *name;
    const std::string lower = types::ascii_lowercase(file);
    // "AppIcon" becomes "AppIcon.icns" and "AppIcon.ICNS" stays as it is.
    if (!(lower.size() >= 5 && lower.ends_with(".icns"))) file += ".icns";
    // An absolute name is taken relative to the resources, never from the root.
    fs::path relative = fs::path(file).relative_path();
    if (auto found = inside(resources / relative)) return found;
  }
  // Fallback when the named icon is absent or escapes the bundle: the first .icns entry the
  // directory listing yields, in unspecified order. The entry must still pass `inside`.
  fs::directory_iterator it(resources, ec);
  if (ec) return std::nullopt;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path entry = it->path();
    if (lower_extension(entry) == "icns" && entry.extension().string().size() == 5) {
      if (auto found = inside(entry)) return found;
    }
  }
  return std::nullopt;
}

std::optional<fs::path> resolve_desktop_icon(const std::string& exe_path, const IconSources& sources) {
  const fs::path exe(exe_path);
  for (const auto& dir : sources.desktop_dirs) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) continue;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      // Only files ending in ".desktop" are read. An entry matches when either its Exec program or
      // its TryExec names the executable, and it must have an Icon.
      if (it->path().extension() != ".desktop") continue;
      const auto entry = read_desktop_entry(it->path());
      if (!entry || entry->icon.empty()) continue;
      if (!names_program(exec_program(entry->exec), exe) && !names_program(entry->try_exec, exe)) continue;
      // An absolute Icon is used only when it is an existing image of a known type. Otherwise the
      // entry is skipped, and no theme lookup is tried for it.
      if (entry->icon.front() == '/') {
        if (is_image_icon_path(entry->icon)) return fs::path(entry->icon);
        continue;
      }
      // A relative Icon containing a slash is neither a theme name nor a usable path, so it is
      // skipped.
      if (entry->icon.find('/') != std::string::npos) continue;
      if (auto found = theme_lookup(entry->icon, sources)) return found;
    }
  }
  return std::nullopt;
}

std::optional<std::string> cached_icon_name(const fs::path& canonical_source) {
  types::crypto::Sha256 digest;
  // The name identifies the source's path, size and modification time, so a changed file gets a
  // new cache entry. When stat fails, only the path is hashed.
  digest.update(asset_cache::path_text(canonical_source));
  struct stat info {};
  if (::stat(canonical_source.c_str(), &info) == 0) {
    std::array<std::uint8_t, 8> size{};
    auto bytes = static_cast<std::uint64_t>(info.st_size);
    // The size goes in as 8 bytes in the machine's byte order, and the time as 16 bytes of
    // nanoseconds. The 128-bit product cannot overflow for any non-negative second count.
    std::memcpy(size.data(), &bytes, 8);
    digest.update(size);
    if (info.st_mtim.tv_sec >= 0) {
      const U128 nanos = static_cast<U128>(info.st_mtim.tv_sec) * 1'000'000'000U + static_cast<U128>(info.st_mtim.tv_nsec);
      std::array<std::uint8_t, 16> time{};
      std::memcpy(time.data(), &nanos, 16);
      digest.update(time);
    }
  }
  const std::string ext_text = canonical_source.extension().string();
  // A source needs at least a dot and one character of extension. The icns and xpm formats are
  // converted, so their cached name ends in ".png", e.g. "<hex>.png" for "foo.XPM".
  if (ext_text.size() < 2) return std::nullopt;
  std::string ext = lower_extension(canonical_source);
  if (ext == "icns" || ext == "xpm") ext = "png";
  const auto sum = digest.finish();
  return types::crypto::to_hex(sum) + "." + ext;
}

std::optional<fs::path> cache_app_icon(const fs::path& folder, const fs::path& source) {
  const auto real = real_path(source);
  // The source is canonicalised first, so two links to one file share a cache entry, and it must
  // be a known image type.
  if (!real || !is_image_icon_path(*real)) return std::nullopt;
  const auto name = cached_icon_name(*real);
  if (!name) return std::nullopt;
  auto destination = asset_cache::checked_cache_path(folder, *name);
  if (!destination) return std::nullopt;
  std::error_code ec;
  // An existing destination is reused without copying. Otherwise the copy or conversion goes to a
  // unique temporary that is renamed into place, and any failure removes the temporary.
  if (!fs::exists(*destination, ec)) {
    auto temporary = asset_cache::checked_cache_path(folder, temporary_name(*name));
    if (!temporary) return std::nullopt;
    const std::string ext = lower_extension(*real);
    bool made = false;
    if (ext == "icns" || ext == "xpm") {
      made = convert_to_png(*real, *temporary);
    } else {
      made = fs::copy_file(*real, *temporary, fs::copy_options::overwrite_existing, ec) && !ec;
    }
    if (made) fs::rename(*temporary, *destination, ec);
    if (!made || ec) {
      fs::remove(*temporary, ec);
      return std::nullopt;
    }
  }
  // The final check runs on both paths, so a destination that was reused is still vetted before it
  // is returned.
  auto existing = asset_cache::checked_existing_cache_file(folder, *name);
  if (!existing) return std::nullopt;
  return *existing;
}

std::optional<std::string> resolve_app_icon_path(const fs::path& cache_root, std::string_view exe_path,
                                                 const IconSources& sources) {
  // Surrounding white space is ignored and a blank path gives none, before the cache folder is
  // created.
  const std::string trimmed(types::trim_white_space(exe_path));
  if (trimmed.empty()) return std::nullopt;
  auto folder = asset_cache::ensure_cache_directory(cache_root, asset_cache::kResolvedAppIcons);
  if (!folder) return std::nullopt;
  auto cached = [&](const fs::path& icon) -> std::optional<std::string> {
    auto copy = cache_app_icon(*folder, icon);
    if (!copy) return std::nullopt;
    return asset_cache::path_text(*copy);
  };
  const fs::path path(trimmed);
  const auto bundle = find_bundle(path);
  // Three routes, tried in order: a direct image path, a bundle found lexically around the path,
  // then the desktop entries.
  if (is_image_icon_path(path)) {
    // Only an image in an icon folder, or among a bundle's resources.
    const auto real = real_path(path);
    if (!real) return std::nullopt;
    bool allowed = false;
    for (const auto& root : sources.icon_roots) {
      // Roots that cannot be canonicalised, such as missing folders, are skipped rather than
      // failing the whole check.
      if (auto real_root = real_path(root)) allowed = allowed || within(*real_root, *real);
    }
    if (bundle) {
      if (auto resources = real_path(*bundle / "Contents" / "Resources")) allowed = allowed || within(*resources, *real);
    }
    return allowed ? cached(*real) : std::nullopt;
  }
  if (bundle) {
    auto icon = resolve_macos_bundle_icon(*bundle, sources.read_plist);
    return icon ? cached(*icon) : std::nullopt;
  }
  auto icon = resolve_desktop_icon(trimmed, sources);
  return icon ? cached(*icon) : std::nullopt;
}

}  // namespace quorvanta::ui::app_icons
