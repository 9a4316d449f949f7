// The update package's archive walk, apart from the download and the
// installer's coroutines: it needs libarchive and nothing else of the program.
#pragma once

#include <filesystem>
#include <string>

#include "quorvanta/base/expected.hpp"

namespace quorvanta::sync {

// Unpacks a .tar.gz into `destination` (an empty folder): only regular
// files, folders and links that stay inside; no owners, no setuid, setgid or
// sticky bits. Anything else refuses the whole archive: "tar extract failed: {}".
Expected<void, std::string> extract_update_archive(const std::filesystem::path& archive,
                                                   const std::filesystem::path& destination);

}  // namespace quorvanta::sync
