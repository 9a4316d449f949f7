#pragma once
// The pieces of the chunked download the release runner calls directly, so
// that the file work of one staged file takes as few trips to the blocking
// pool as it can: the staging file is created in the same job that examined
// the installed copy, and the digest of the finished file is taken from the
// bytes as they are written, not by reading the file back.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "quorvanta/base/expected.hpp"
#include "quorvanta/base/unique_fd.hpp"
#include "quorvanta/sync/sync_release.hpp"

namespace quorvanta::sync {

// Blocking: the staging file's parents, then the file itself, truncated.
// "syncStageParentCreateFailed:{}" or "syncStageCreateFailed:{}".
Expected<base::UniqueFd, std::string> create_staging_file(const std::filesystem::path& staging);

struct DownloadedFile {
  std::uint64_t written = 0;
  // With `digest_when_done`: the SHA-256 (lower-case hexadecimal) of the
  // bytes written, in offset order; absent when nothing was written.
  std::optional<Expected<std::string, std::string>> digest;
};

// download_sync_file into a staging file already created (`file`). When set,
// `then` runs in the job that finished the digest, right after it (the
// release runner prepares its next file there).
asio::awaitable<Expected<DownloadedFile, std::string>> download_into_staging_file(
    SyncExchange exchange, asio::any_io_executor blocking_executor, std::string release_id, std::string relative_path,
    base::UniqueFd file, std::uint64_t size, std::uint32_t chunk_size, bool digest_when_done,
    std::function<void()> then = nullptr);

}  // namespace quorvanta::sync
