// Whole-file reads and crash-safe whole-file writes for the local stores.
//
// A write goes to a temporary sibling (created 0600, exclusive), is flushed to
// the disk, renamed over the target and the folder entry flushed too: after a
// crash the target holds either the old or the new content, never a mix.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "quorvanta/base/expected.hpp"

namespace quorvanta::stores {

struct ReadError {
  bool not_found = false;
  std::string message;
};

// The whole file, refusing one larger than `max_size` ("file too large").
Expected<std::string, ReadError> read_whole_file(const std::filesystem::path& path, std::size_t max_size);

// Test seam: called after the temporary file is complete and flushed, before
// the rename. Returning false stops there, as a crash at that point would
// (the temporary file is left behind).
using BeforeRename = std::function<bool(const std::filesystem::path& temporary)>;

// Writes `bytes` to `target` through a temporary sibling and a rename; the
// result has exactly `mode`. The error text is the system's.
Expected<void, std::string> write_file_atomically(const std::filesystem::path& target, std::string_view bytes,
                                                  mode_t mode, const BeforeRename& before_rename = {});

// Creates `dir` and its missing parents with `mode` (existing folders are left
// as they are). The error text is the system's.
Expected<void, std::string> create_folders(const std::filesystem::path& dir, mode_t mode);

// Deletes temporary siblings of `target` left behind by a crash mid-write.
void remove_stale_temporaries(const std::filesystem::path& target);

}  // namespace quorvanta::stores
