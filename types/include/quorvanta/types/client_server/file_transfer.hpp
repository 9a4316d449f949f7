// Files the server sends to the client, piecewise transfers and directory
// listings, and the two records of the file-port download. The file names and
// paths in them are data from the server: whoever writes a file from them
// checks the path first.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvanta/types/record.hpp"

namespace quorvanta::types::client_server {

// One file the server sends; its bytes come over the file port.
struct FileInfo {
  bool run = false;  // open with the default handler once it has arrived
  std::string file_name;
  std::uint64_t file_size = 0;  // as announced
  std::string asset_id;         // file-port id, and the transfer_id of the status reports

  QV_RECORD(FileInfo, run, file_name, file_size, asset_id)
};

struct SendFileData {
  std::vector<FileInfo> files;

  QV_RECORD(SendFileData, files)
};

enum class FileTransferState : std::uint32_t { Started, Progress, Arrived, Launched, Failed };
QV_ENUM_NAMES(FileTransferState, Started, Progress, Arrived, Launched, Failed)

// A progress report of one sent file.
struct FileTransferStatusData {
  std::string transfer_id;
  std::string file_name;
  FileTransferState state = FileTransferState::Started;
  std::uint64_t received = 0;
  std::uint64_t total = 0;
  std::string error;  // why, for Failed; empty otherwise

  QV_RECORD(FileTransferStatusData, transfer_id, file_name, state, received, total, error)
};

struct FilePushData {
  std::string path;
  Bytes data;
  std::uint64_t offset = 0;
  std::uint64_t total_size = 0;
  bool is_last = false;
  std::vector<std::string> batch_files;

  QV_RECORD(FilePushData, path, data, offset, total_size, is_last, batch_files)
};

struct FilePushAckData {
  std::uint64_t offset = 0;
  bool success = false;
  std::optional<std::string> error;

  QV_RECORD(FilePushAckData, offset, success, error)
};

struct FilePullRequest {
  std::string path;
  std::uint64_t offset = 0;
  std::uint32_t chunk_size = 0;

  QV_RECORD(FilePullRequest, path, offset, chunk_size)
};

struct FileDataChunk {
  Bytes data;
  std::uint64_t offset = 0;
  std::uint64_t total_size = 0;
  bool is_last = false;

  QV_RECORD(FileDataChunk, data, offset, total_size, is_last)
};

struct FileEntry {
  std::string name;
  std::string path;
  bool is_dir = false;
  std::uint64_t size = 0;
  std::int64_t modified = 0;

  QV_RECORD(FileEntry, name, path, is_dir, size, modified)
};

// The only message the client writes on the file port. `password` is the
// protocol password, sent unchanged.
struct FileDownloadRequest {
  std::string asset_id;
  std::string kind;  // "update", "push", "menu" or "background"
  std::string password;

  static constexpr std::string_view type_name = "FileDownloadRequest";
  static constexpr auto fields() {
    return std::make_tuple(field("asset_id", &FileDownloadRequest::asset_id), field("kind", &FileDownloadRequest::kind),
                           field("password", &FileDownloadRequest::password).secret());
  }
  friend bool operator==(const FileDownloadRequest&, const FileDownloadRequest&) = default;
};

// The server's answer on the file port, before the file's bytes.
struct FileDownloadHeader {
  bool ok = false;
  std::string error;
  std::uint64_t size = 0;  // file bytes that follow
  std::string mime;
  std::string checksum;  // SHA-256 of the file bytes, hexadecimal

  QV_RECORD(FileDownloadHeader, ok, error, size, mime, checksum)
};

// The largest file the file port delivers: 500 MiB.
inline constexpr std::uint64_t kMaxDownloadBytes = 524'288'000;

// Why a download announced by `header` cannot go on, in the order the checks
// apply: "server error: {error}", "server returned empty asset", or
// "asset too large: {size} bytes (max 500 MB)". Empty when the body may be read.
std::optional<std::string> download_header_refusal(const FileDownloadHeader& header);

// Seconds the whole body of `size` bytes may take to arrive: 30, plus one per
// whole MiB.
std::uint64_t download_body_deadline_secs(std::uint64_t size);

// The SHA-256 a downloaded menu or background asset must have: from the asset id when the part before its last period
// is 64 hexadecimal characters, else from `checksum` trimmed of white space when that is 64 hexadecimal characters,
// else none (the file is kept unchecked).
std::optional<std::string> expected_asset_sha256(std::string_view asset_id, std::string_view checksum);

// Whether two hexadecimal digests are equal, ignoring ASCII letter case.
bool same_digest(std::string_view a, std::string_view b);

}  // namespace quorvanta::types::client_server
