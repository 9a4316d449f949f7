/*
 * Low-level POSIX file helpers shared by the stores: a reader with a size cap, a writer that
 * replaces a file by renaming a finished temporary over it, a folder creator, and a sweeper for
 * temporaries left by an interrupted write. The writer and the sweeper share one temporary name
 * pattern in the target's own folder, so remove_stale_temporaries matches exactly the names
 * write_file_atomically creates.
 */
#include "quorvanta/stores/atomic_file.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "quorvanta/base/unique_fd.hpp"

namespace quorvanta::stores {
namespace {

std::string errno_text(int error) { return std::strerror(error); }

// For a target "a/x.json" the prefix is ".x.json.tmp-", and mkostemp replaces the six X's appended
// after it.
std::string temporary_prefix(const std::filesystem::path& target) {
  return "." + target.filename().string() + ".tmp-";
}

}  // namespace

// Reads in 8 KiB chunks and stops with "file too large" once the total would pass max_size, so an
// oversized file is never fully buffered; not_found is set only for ENOENT at open, which lets
// callers tell a missing file from an unreadable one.
Expected<std::string, ReadError> read_whole_file(const std::filesystem::path& path, std::size_t max_size) {
  base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    const int error = errno;
    return unexpected(ReadError{error == ENOENT, errno_text(error)});
  }
  std::string content;
  char buffer[8192];
  while (true) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return unexpected(ReadError{false, errno_text(errno)});
    }
    if (n == 0) break;
    if (content.size() + static_cast<std::size_t>(n) > max_size) return unexpected(ReadError{false, "file too large"});
    content.append(buffer, static_cast<std::size_t>(n));
  }
  return content;
}

Expected<void, std::string> write_file_atomically(const std::filesystem::path& target, std::string_view bytes,
                                                  mode_t mode, const BeforeRename& before_rename) {
  // The temporary sits beside the target so the rename stays inside one file system and replaces
  // the target in one step.
  const auto dir = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  std::string temporary = (dir / (temporary_prefix(target) + "XXXXXX")).string();
  base::UniqueFd fd(::mkostemp(temporary.data(), O_CLOEXEC));
  if (fd.get() < 0) return unexpected(errno_text(errno));
  // Every failure after the temporary exists unlinks it; the error number is captured before
  // unlink can change errno.
  const auto fail = [&](int error) -> Expected<void, std::string> {
    ::unlink(temporary.c_str());
    return unexpected(errno_text(error));
  };
  if (::fchmod(fd.get(), mode) != 0) return fail(errno);
  std::string_view rest = bytes;
  // write may accept fewer bytes than asked, so the loop advances by what was written and retries
  // after EINTR.
  while (!rest.empty()) {
    const ssize_t n = ::write(fd.get(), rest.data(), rest.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  // Flushed before the rename, so after a crash the target holds either the old content or all of
  // the new.
  if (::fsync(fd.get()) != 0) return fail(errno);
  if (fd.close() != 0) return fail(errno);
  // A seam that returns false leaves the closed temporary on disk; a later
  // remove_stale_temporaries sweeps it.
  if (before_rename && !before_rename(temporary)) return unexpected(std::string("stopped before rename"));
  if (::rename(temporary.c_str(), target.c_str()) != 0) return fail(errno);
  // The rename itself must reach the disk too.
  base::UniqueFd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // Failing to open or flush the folder is ignored; the write still counts as done.
  if (dir_fd.get() >= 0) ::fsync(dir_fd.get());
  return {};
}

// Creates the path one component at a time with mode; root, ".", ".." and empty parts are only
// appended. Folders that already exist keep their mode, and an existing non-folder is reported
// with ENOTDIR's text.
Expected<void, std::string> create_folders(const std::filesystem::path& dir, mode_t mode) {
  std::filesystem::path partial;
  for (const auto& part : dir) {
    partial /= part;
    if (part.empty() || part == "/" || part == "." || part == "..") continue;
    if (::mkdir(partial.c_str(), mode) == 0) continue;
    const int error = errno;
    struct stat st {};
    if (error == EEXIST && ::stat(partial.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    return unexpected(errno_text(error == EEXIST ? ENOTDIR : error));
  }
  return {};
}

void remove_stale_temporaries(const std::filesystem::path& target) {
  const auto dir = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  const std::string prefix = temporary_prefix(target);
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  if (ec) return;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    // lstat with S_ISREG means a matching symlink or folder is never unlinked; a listing error
    // ends the sweep silently.
    if (!it->path().filename().string().starts_with(prefix)) continue;
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(it->path().c_str());
  }
}

}  // namespace quorvanta::stores
