// extract_update_archive over any bytes as the package file, into a scratch
// folder made for each run (mkdtemp, inside a private folder of the process).
// Whatever the archive holds, nothing lands beside the destination, every
// entry under it is a regular file, a folder or a link whose target stays
// inside (written, and as the system resolves it), and no entry carries setuid, setgid or sticky bits or write bits
// for others. A refusal reads "tar extract failed: ...".
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "fuzz_check.hpp"
#include "quorvanta/sync/sync_files.hpp"
#include "quorvanta/sync/update_archive.hpp"

namespace {

namespace fs = std::filesystem;

// The process's private folder: the package file and the run folders. It
// goes when the process ends.
struct Scratch {
  fs::path folder;
  Scratch() {
    std::string pattern = (fs::temp_directory_path() / "qv-fuzz-archive-XXXXXX").string();
    QV_FUZZ_CHECK(::mkdtemp(pattern.data()) != nullptr);
    folder = pattern;
  }
  ~Scratch() {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
};

const fs::path& scratch() {
  static const Scratch scratch;
  return scratch.folder;
}

bool write_file(const fs::path& path, const std::uint8_t* data, std::size_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return done == size;
}

void check_tree(const fs::path& destination) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(destination, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const fs::path& path = it->path();
    struct stat info {};
    QV_FUZZ_CHECK(::lstat(path.c_str(), &info) == 0);
    QV_FUZZ_CHECK(S_ISREG(info.st_mode) || S_ISDIR(info.st_mode) || S_ISLNK(info.st_mode));
    // (A link's own mode bits mean nothing.)
    if (!S_ISLNK(info.st_mode)) QV_FUZZ_CHECK((info.st_mode & (S_ISUID | S_ISGID | S_ISVTX | S_IWOTH)) == 0);
    QV_FUZZ_CHECK(quorvanta::sync::path_is_within(path, destination));
    if (S_ISLNK(info.st_mode)) {
      const fs::path target = fs::read_symlink(path, ec);
      QV_FUZZ_CHECK(!ec && target.is_relative());
      QV_FUZZ_CHECK(quorvanta::sync::path_is_within((path.parent_path() / target).lexically_normal(), destination));
      // And as the system resolves it, through the other links on the way.
      // (Links that loop resolve to nothing.)
      const fs::path resolved = fs::weakly_canonical(path, ec);
      if (ec == std::errc::too_many_symbolic_link_levels) {
        ec.clear();
      } else {
        QV_FUZZ_CHECK(!ec && quorvanta::sync::path_is_within(resolved, fs::canonical(destination)));
      }
    }
  }
  QV_FUZZ_CHECK(!ec);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path package = scratch() / "package.tar.gz";
  QV_FUZZ_CHECK(write_file(package, data, size));
  std::string pattern = (scratch() / "run-XXXXXX").string();
  QV_FUZZ_CHECK(::mkdtemp(pattern.data()) != nullptr);
  const fs::path run(pattern);
  const fs::path destination = run / "unpack";
  QV_FUZZ_CHECK(fs::create_directory(destination));

  const auto extracted = quorvanta::sync::extract_update_archive(package, destination);
  if (!extracted) QV_FUZZ_CHECK(extracted.error().starts_with("tar extract failed: "));

  // Nothing beside the destination, in the run folder or the private one.
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(run, ec)) QV_FUZZ_CHECK(entry.path() == destination);
  QV_FUZZ_CHECK(!ec);
  for (const auto& entry : fs::directory_iterator(scratch(), ec)) {
    QV_FUZZ_CHECK(entry.path() == package || entry.path() == run);
  }
  check_tree(destination);
  // Folders unpacked without the owner's write bit cannot be emptied as they are.
  for (auto it = fs::recursive_directory_iterator(destination, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_directory() && !it->is_symlink()) ::chmod(it->path().c_str(), 0700);
  }
  fs::remove_all(run, ec);
  QV_FUZZ_CHECK(!ec);
  return 0;
}
