/*
 * Unpacks a gzip-compressed tar file into a destination folder with libarchive, reading through
 * ArchiveReader and writing to disk through ArchiveWriter. Every entry passes check_entry before
 * anything of it is written. The first refused or failing entry ends extraction with an error and
 * leaves earlier entries on disk. Accepted entries are renamed to absolute paths under the
 * destination and lose any group or other write bits.
 */
#include "quorvanta/sync/update_archive.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include "quorvanta/sync/sync_files.hpp"

namespace quorvanta::sync {

namespace {

// Frees the handle on every return path, including the early error returns.
struct ArchiveReader {
  archive* handle = archive_read_new();
  ~ArchiveReader() { archive_read_free(handle); }
};

struct ArchiveWriter {
  archive* handle = archive_write_disk_new();
  ~ArchiveWriter() { archive_write_free(handle); }
};

std::string archive_error(archive* handle) {
  const char* text = archive_error_string(handle);
  return text != nullptr ? text : "unknown archive error";
}

// A link's target, taken from the link's own folder under the real
// destination, stays inside it. ".." may only lead the target: after a
// name, which may itself be a link, it would climb from wherever that link
// points.
bool link_stays_inside(const fs::path& destination, const std::string& link_path, const std::string& link_target) {
  // Empty or absolute targets are refused. ".." may lead a target ("../lib/x") but may not follow
  // a name ("a/../../x").
  if (link_target.empty() || link_target.front() == '/') return false;
  bool named = false;
  for (const auto& part : fs::path(link_target)) {
    if (part == "..") {
      if (named) return false;
    } else if (!part.empty() && part != ".") {
      named = true;
    }
  }
  const fs::path inside = destination.lexically_normal();
  // The lexical check then joins the link's own folder: "bin/tool" pointing to "../lib/tool" lands
  // inside, while a top-level link to "../x" lands outside.
  return path_is_within((inside / fs::path(link_path).parent_path() / link_target).lexically_normal(), inside);
}

// An entry's path must be relative without "..": the whole archive is refused otherwise.
Expected<void, std::string> check_entry(archive_entry* entry, const fs::path& destination) {
  const char* name = archive_entry_pathname(entry);
  if (name == nullptr) return unexpected(std::string("tar extract failed: entry without a name"));
  const std::string path(name);
  if (!sanitize_sync_relative_path(path) || path.front() == '/') {
    return unexpected("tar extract failed: unsafe path " + path);
  }
  // Devices, fifos and sockets are refused; only files, folders and symbolic links are extracted.
  const mode_t type = archive_entry_filetype(entry);
  if (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK) {
    return unexpected("tar extract failed: unsupported entry " + path);
  }
  if (archive_entry_hardlink(entry) != nullptr) return unexpected("tar extract failed: hard link " + path);
  // setuid, setgid and sticky bits refuse the whole archive rather than being cleared.
  if ((archive_entry_perm(entry) & (S_ISUID | S_ISGID | S_ISVTX)) != 0) {
    return unexpected("tar extract failed: setuid entry " + path);
  }
  if (type == AE_IFLNK) {
    const char* target = archive_entry_symlink(entry);
    // A link without a target is checked as an empty one, which is refused.
    if (!link_stays_inside(destination, path, target != nullptr ? target : "")) {
      return unexpected("tar extract failed: link leads out " + path);
    }
  }
  return {};
}

}  // namespace

Expected<void, std::string> extract_update_archive(const fs::path& archive_path, const fs::path& destination) {
  ArchiveReader reader;
  archive_read_support_filter_gzip(reader.handle);
  archive_read_support_format_tar(reader.handle);
  // 65,536 is the read block size in bytes.
  if (archive_read_open_filename(reader.handle, archive_path.c_str(), 65'536) != ARCHIVE_OK) {
    return unexpected("tar extract failed: " + archive_error(reader.handle));
  }
  ArchiveWriter writer;
  // Entries are written under the absolute destination (no chdir in a
  // threaded program), so the absolute-path guard is ours: check_entry
  // refuses absolute names before the destination is put in front.
  archive_write_disk_set_options(writer.handle, ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                    ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_NO_OVERWRITE);
  archive_entry* entry = nullptr;
  for (;;) {
    const int next = archive_read_next_header(reader.handle, &entry);
    if (next == ARCHIVE_EOF) break;
    if (next != ARCHIVE_OK) return unexpected("tar extract failed: " + archive_error(reader.handle));
    // The check runs before the path is rewritten, so the name tested is the one stored in the
    // archive.
    if (auto checked = check_entry(entry, destination); !checked) return checked;
    const std::string placed = (destination / archive_entry_pathname(entry)).string();
    archive_entry_set_pathname(entry, placed.c_str());
    // 0777 becomes 0755 and 0666 becomes 0644.
    archive_entry_set_perm(entry, archive_entry_perm(entry) & 0755);
    if (archive_write_header(writer.handle, entry) != ARCHIVE_OK) {
      return unexpected("tar extract failed: " + archive_error(writer.handle));
    }
    // Entries with no data, such as empty files, skip the block loop.
    if (archive_entry_size(entry) > 0) {
      const void* block = nullptr;
      std::size_t size = 0;
      la_int64_t offset = 0;
      for (;;) {
        const int read = archive_read_data_block(reader.handle, &block, &size, &offset);
        if (read == ARCHIVE_EOF) break;
        if (read != ARCHIVE_OK) return unexpected("tar extract failed: " + archive_error(reader.handle));
        // Each block is written at its archive offset, so the gaps between blocks of a sparse file
        // are kept.
        if (archive_write_data_block(writer.handle, block, size, offset) != ARCHIVE_OK) {
          return unexpected("tar extract failed: " + archive_error(writer.handle));
        }
      }
    }
    if (archive_write_finish_entry(writer.handle) != ARCHIVE_OK) {
      return unexpected("tar extract failed: " + archive_error(writer.handle));
    }
  }
  return {};
}

}  // namespace quorvanta::sync
