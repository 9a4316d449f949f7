// Sync releases, self-update offers and game installation orders, with the
// checks a sync release and an update make on what the server sends.
//
// Release ids, target paths and relative paths here are data from the server.
// Nothing in this header builds a file system path from them; the sync runner
// that places files checks each path before it writes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quorvanta/types/codec_error.hpp"
#include "quorvanta/base/expected.hpp"
#include "quorvanta/types/record.hpp"

namespace quorvanta::types::client_server {

struct ClientSyncTriggerData {
  std::string release_id;
  QV_RECORD(ClientSyncTriggerData, release_id)
};

struct ClientSyncManifestRequest {
  std::string release_id;
  QV_RECORD(ClientSyncManifestRequest, release_id)
};

struct ClientSyncEntry {
  std::string relative_path;
  std::string kind;  // "file" (any letter case) marks a file to place
  std::uint64_t size = 0;
  std::string sha256;
  QV_RECORD(ClientSyncEntry, relative_path, kind, size, sha256)
};

struct ClientSyncManifestData {
  std::string release_id;
  std::string target_path;  // absolute, surrounding white space ignored
  bool target_is_dir = false;
  bool delete_extra = false;
  std::string kind;  // "self_update" (any letter case) or a file or directory sync
  std::uint32_t chunk_size = 0;
  std::vector<ClientSyncEntry> files;
  std::string reserved_text_1;
  std::string reserved_text_2;
  QV_RECORD(ClientSyncManifestData, release_id, target_path, target_is_dir, delete_extra, kind, chunk_size, files,
            reserved_text_1, reserved_text_2)
};

struct ClientSyncChunkRequest {
  std::string release_id;
  std::string relative_path;
  std::uint64_t offset = 0;
  std::uint32_t length = 0;
  QV_RECORD(ClientSyncChunkRequest, release_id, relative_path, offset, length)
};

struct ClientSyncChunkData {
  std::string release_id;
  std::string relative_path;
  std::uint64_t offset = 0;
  std::uint64_t total_size = 0;
  Bytes data;
  bool is_last = false;
  QV_RECORD(ClientSyncChunkData, release_id, relative_path, offset, total_size, data, is_last)
};

struct ClientSyncReportData {
  std::string release_id;
  std::string status;  // "success", "failed" or "skipped"
  std::optional<std::string> message;
  std::uint32_t added_files = 0;
  std::uint32_t updated_files = 0;
  std::uint32_t deleted_files = 0;
  std::uint64_t bytes_downloaded = 0;
  QV_RECORD(ClientSyncReportData, release_id, status, message, added_files, updated_files, deleted_files,
            bytes_downloaded)
};

struct ClientUpdateOffer {
  std::string version;
  std::string asset_id;
  std::string signature;  // carried, not checked
  std::string sha256;
  std::uint64_t file_size = 0;
  std::string artifact_kind;
  std::string bundle_filename;
  QV_RECORD(ClientUpdateOffer, version, asset_id, signature, sha256, file_size, artifact_kind, bundle_filename)
};

struct InstallGameData {
  std::string menu_app_id;
  std::string name;
  std::string store_platform;
  std::string install_uri;  // store address opened with the platform's handler
  QV_RECORD(InstallGameData, menu_app_id, name, store_platform, install_uri)
};

struct InstallGameAckData {
  std::string menu_app_id;
  std::string name;
  bool ok = false;
  std::optional<std::string> error_code;
  QV_RECORD(InstallGameAckData, menu_app_id, name, ok, error_code)
};

// ---------------------------------------------------------------------------
// Checks of a sync release. Each returns the failure text that ends the
// release, or nothing.

// Chunk requests ask for at least this many bytes at a time.
inline constexpr std::uint32_t kMinSyncChunkSize = 65'536;

bool is_self_update(const ClientSyncManifestData& manifest);
bool is_file_entry(const ClientSyncEntry& entry);

// The chunk size in use for a manifest.
std::uint32_t effective_chunk_size(const ClientSyncManifestData& manifest);

// The length of the next chunk request: the chunk size or the bytes still
// missing, whichever is smaller, and at least 1.
std::uint32_t chunk_request_length(std::uint32_t chunk_size, std::uint64_t bytes_missing);

// The manifest against the release asked for: "syncManifestReleaseMismatch",
// "syncTargetMustBeAbsolutePath" (not for a self-update) or
// "syncManifestFileModeInvalid".
std::optional<std::string> manifest_refusal(const ClientSyncManifestData& manifest,
                                            std::string_view requested_release_id);

// A chunk against its request: "syncChunkPathMismatch", "syncChunkOffsetMismatch"
// or "syncChunkEmpty".
std::optional<std::string> chunk_refusal(const ClientSyncChunkData& chunk, const ClientSyncChunkRequest& request);

// A file's bytes so far against its entry: "syncFileSizeMismatch" when more
// than `size` arrived, or fewer by the last chunk.
std::optional<std::string> file_size_refusal(std::uint64_t bytes_written, std::uint64_t size, bool last_chunk_seen);

// A placed file's digest against its entry, ignoring letter case:
// "syncStageChecksumMismatch", or "selfUpdateChecksumMismatch" for a self-update.
std::optional<std::string> file_digest_refusal(const ClientSyncEntry& entry, std::string_view computed_sha256,
                                               bool self_update);

// The manifest or chunk in a reply payload; a failure reads
// "syncManifestDecodeFailed:{}" or "syncChunkDecodeFailed:{}".
Expected<ClientSyncManifestData, std::string> decode_sync_manifest(std::span<const std::uint8_t> payload);
Expected<ClientSyncChunkData, std::string> decode_sync_chunk(std::span<const std::uint8_t> payload);
// The same decoding, the chunk's data taking over the payload's buffer (moved
// to its front in place) instead of a fresh copy: a download's chunks then
// reuse memory that is already there.
Expected<ClientSyncChunkData, std::string> take_sync_chunk(Bytes payload);

// What a release sends at its end: "success" with its counts, "skipped" for a
// release superseded by a newer one ("syncReleaseSuperseded"), "failed" with
// the failure's text; the last two with every count 0.
struct SyncCounts {
  std::uint32_t added_files = 0;
  std::uint32_t updated_files = 0;
  std::uint32_t deleted_files = 0;
  std::uint64_t bytes_downloaded = 0;
};
ClientSyncReportData sync_success_report(std::string release_id, const SyncCounts& counts);
ClientSyncReportData sync_failure_report(std::string release_id, std::string failure);

// ---------------------------------------------------------------------------
// Checks of an update offer.

// "empty asset_id" when the offer names no package.
std::optional<std::string> update_offer_refusal(const ClientUpdateOffer& offer);

// "sha256 mismatch: expected {offer}, got {computed}" when the downloaded
// package's digest differs, ignoring letter case.
std::optional<std::string> update_digest_refusal(const ClientUpdateOffer& offer, std::string_view computed_sha256);

}  // namespace quorvanta::types::client_server
