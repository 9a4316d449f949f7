#include "quorvanta/ui/webview/asset_scope.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "quorvanta/base/percent.hpp"
#include "quorvanta/base/unique_fd.hpp"

namespace quorvanta::ui::webview {
namespace fs = std::filesystem;

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Compares component by component: root /a/b holds /a/b/c.png, but not /a/bc or /a/b itself.
bool inside(const fs::path& root, const fs::path& candidate) {
  auto r = root.begin();
  auto c = candidate.begin();
  for (; r != root.end(); ++r, ++c) {
    if (c == candidate.end() || *r != *c) return false;
  }
  return c != candidate.end();  // the root itself is not a file of it
}

// openat2 with RESOLVE_BENEATH: the kernel refuses any step out of `root_fd`.
int open_beneath(int root_fd, const fs::path& relative) {
  open_how how{};
  how.flags = O_RDONLY | O_CLOEXEC | O_NOCTTY;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  return static_cast<int>(syscall(SYS_openat2, root_fd, relative.c_str(), &how, sizeof how));
}

}  // namespace

Expected<std::vector<fs::path>, std::string> asset_cache_folders(const PathResolver& paths) {
  auto cache = paths.app_cache_dir();
  if (!cache) return unexpected(cache.error());
  std::vector<fs::path> out;
  for (std::string_view name : kAssetCacheFolders) out.push_back(*cache / name);
  return out;
}

Expected<std::string, std::string> decode_asset_url_path(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '%') {
      out += raw[i];
      continue;
    }
    // An escape needs two characters after the percent sign: "%41" decodes to 'A', while a
    // trailing "%4" fails.
    if (i + 2 >= raw.size()) return unexpected(std::string("bad escape in asset path"));
    const int hi = hex_value(raw[i + 1]);
    const int lo = hex_value(raw[i + 2]);
    if (hi < 0 || lo < 0) return unexpected(std::string("bad escape in asset path"));
    const char c = static_cast<char>(hi * 16 + lo);
    // A decoded NUL would cut the path short when handed to C calls, so it is refused.
    if (c == '\0') return unexpected(std::string("NUL in asset path"));
    out += c;
    i += 2;
  }
  // "asset://localhost/%2Fhome%2F..." (the whole path encoded as one
  // component) has the URL's own slash in front of the path's.
  if (out.size() >= 2 && out[0] == '/' && out[1] == '/') out.erase(0, 1);
  if (out.empty() || out.front() != '/') return unexpected(std::string("asset path is not absolute"));
  return out;
}

std::string asset_url(std::string_view absolute_path) {
  // As the page writes it: the path as one encodeURIComponent component.
  return "asset://localhost/" + base::percent_encoded(absolute_path, "-_.~!*'()");
}

Expected<int, std::string> AssetScope::open(std::string_view path) const {
  // These checks run before any file system access: a NUL, a relative path or any "." or ".." part
  // is refused outright.
  if (path.find('\0') != std::string_view::npos) return unexpected(std::string("NUL in asset path"));
  const fs::path requested{std::string(path)};
  if (!requested.is_absolute()) return unexpected(std::string("asset path is not absolute"));
  for (const auto& part : requested) {
    if (part == ".." || part == ".") return unexpected(std::string("asset path has a . or .. component"));
  }

  std::error_code ec;
  // canonical follows symlinks and fails for a missing file, so a link placed in a root that
  // points elsewhere resolves outside and is refused by inside().
  const fs::path canonical = fs::canonical(requested, ec);
  if (ec) return unexpected("asset not found: " + ec.message());

  // Roots are canonicalised on each call, and a root that no longer resolves is skipped. The first
  // root that contains the file decides the outcome.
  for (const fs::path& root : roots_) {
    const fs::path canonical_root = fs::canonical(root, ec);
    if (ec || !inside(canonical_root, canonical)) continue;

    base::UniqueFd root_fd(::open(canonical_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (root_fd.get() < 0) return unexpected(std::string("asset folder cannot be opened: ") + std::strerror(errno));
    const fs::path relative = canonical.lexically_relative(canonical_root);
    base::UniqueFd file(open_beneath(root_fd.get(), relative));
    // Kernels without openat2 answer ENOSYS; the fallback opens the canonical path directly and
    // refuses a symlink only in the last step.
    if (file.get() < 0 && errno == ENOSYS) {
      file = base::UniqueFd(::open(canonical.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY));
    }
    if (file.get() < 0) return unexpected(std::string("asset cannot be opened: ") + std::strerror(errno));
    struct stat info {};
    // Directories and device files are refused even when they lie inside a root.
    if (fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
      return unexpected(std::string("asset is not a regular file"));
    }
    return file.release();
  }
  return unexpected(std::string("asset path outside the allowed folders"));
}

}  // namespace quorvanta::ui::webview
