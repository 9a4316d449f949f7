/*
 * Holds the checks and helpers for a client file-sync run. Decoders turn manifest and chunk
 * payloads into records. Refusal functions return a camel-case failure code, or nullopt when the
 * input is acceptable. The caller feeds those codes into sync_failure_report, while
 * sync_success_report carries the counts of a completed run. Self-update offers have their own
 * asset and digest checks.
 */
#include "quorvanta/types/client_server/sync_update.hpp"

#include <algorithm>

#include "ascii_text.hpp"
#include "quorvanta/types/codec.hpp"

namespace quorvanta::types::client_server {

bool is_self_update(const ClientSyncManifestData& manifest) {
  return ascii::equals_ignoring_case(manifest.kind, "self_update");
}

bool is_file_entry(const ClientSyncEntry& entry) {
  return ascii::equals_ignoring_case(entry.kind, "file");
}

// A manifest chunk size of 0, or any size below kMinSyncChunkSize, is raised to that minimum.
std::uint32_t effective_chunk_size(const ClientSyncManifestData& manifest) {
  return std::max(manifest.chunk_size, kMinSyncChunkSize);
}

// With a chunk size of 65536 and 1000 bytes missing, this requests 1000. With 0 bytes missing it
// still requests 1, never 0.
std::uint32_t chunk_request_length(std::uint32_t chunk_size, std::uint64_t bytes_missing) {
  const std::uint64_t length = std::min<std::uint64_t>(chunk_size, bytes_missing);
  return static_cast<std::uint32_t>(std::max<std::uint64_t>(length, 1));
}

std::optional<std::string> manifest_refusal(const ClientSyncManifestData& manifest,
                                            std::string_view requested_release_id) {
  // The release is checked first, so a mismatched release reports only this code even if other
  // checks would also fail.
  if (manifest.release_id != requested_release_id) return std::string("syncManifestReleaseMismatch");
  // Self updates skip the target path check.
  if (!is_self_update(manifest)) {
    const std::string_view target = trim_white_space(manifest.target_path);
    // The path is trimmed first, so "  /opt" passes and "opt/x" is refused.
    if (target.empty() || target.front() != '/') return std::string("syncTargetMustBeAbsolutePath");
  }
  // When the target is not a directory, exactly one entry must be of kind "file", matched
  // case-insensitively. Entries of other kinds do not count toward that one.
  if (!manifest.target_is_dir && std::count_if(manifest.files.begin(), manifest.files.end(), is_file_entry) != 1) {
    return std::string("syncManifestFileModeInvalid");
  }
  return std::nullopt;
}

std::optional<std::string> chunk_refusal(const ClientSyncChunkData& chunk, const ClientSyncChunkRequest& request) {
  if (chunk.relative_path != request.relative_path) return std::string("syncChunkPathMismatch");
  if (chunk.offset != request.offset) return std::string("syncChunkOffsetMismatch");
  // Empty data is accepted only on the chunk marked last.
  if (chunk.data.empty() && !chunk.is_last) return std::string("syncChunkEmpty");
  return std::nullopt;
}

std::optional<std::string> file_size_refusal(std::uint64_t bytes_written, std::uint64_t size, bool last_chunk_seen) {
  // For a size of 100: 120 bytes written is a mismatch at once; 80 bytes written is fine until the
  // last chunk is seen, and a mismatch after that.
  if (bytes_written > size || (last_chunk_seen && bytes_written < size)) return std::string("syncFileSizeMismatch");
  return std::nullopt;
}

std::optional<std::string> file_digest_refusal(const ClientSyncEntry& entry, std::string_view computed_sha256,
                                               bool self_update) {
  // The digests are compared without regard to case, so upper- and lower-case hex both match.
  if (ascii::equals_ignoring_case(entry.sha256, computed_sha256)) return std::nullopt;
  return std::string(self_update ? "selfUpdateChecksumMismatch" : "syncStageChecksumMismatch");
}

namespace {

template <class T>
Expected<T, std::string> decode_payload(std::span<const std::uint8_t> payload, std::string_view failure) {
  auto decoded = decode_from_bytes<T>(payload);
  // The failure prefix is joined directly to the decoder's description, with no space after the
  // colon.
  if (!decoded) return unexpected(std::string(failure) + decoded.error().describe());
  return std::move(decoded->value);
}

}  // namespace

Expected<ClientSyncManifestData, std::string> decode_sync_manifest(std::span<const std::uint8_t> payload) {
  return decode_payload<ClientSyncManifestData>(payload, "syncManifestDecodeFailed:");
}

Expected<ClientSyncChunkData, std::string> decode_sync_chunk(std::span<const std::uint8_t> payload) {
  return decode_payload<ClientSyncChunkData>(payload, "syncChunkDecodeFailed:");
}

// Uses the same approach as take_server_response: the payload buffer is taken over and reused as
// the chunk data.
Expected<ClientSyncChunkData, std::string> take_sync_chunk(Bytes payload) {
  // The fields in wire order, as the record's own decoding reads them, except
  // that the data is only located here.
  ClientSyncChunkData chunk;
  Reader reader(payload);
  std::uint64_t length = 0;
  const std::uint8_t* data = nullptr;
  DecodeStatus status = decode_value(reader, chunk.release_id);
  if (status) status = decode_value(reader, chunk.relative_path);
  if (status) status = decode_value(reader, chunk.offset);
  if (status) status = decode_value(reader, chunk.total_size);
  if (status) status = reader.varint(IntegerType::U64, length);
  if (status) status = reader.take(length, data);
  if (status) status = decode_value(reader, chunk.is_last);
  if (!status) return unexpected("syncChunkDecodeFailed:" + status.error().describe());
  // Shifts the data bytes to the front and keeps exactly the decoded length; the is_last byte that
  // followed the data is dropped.
  const auto start = static_cast<std::ptrdiff_t>(data - payload.data());
  payload.erase(payload.begin(), payload.begin() + start);
  payload.resize(static_cast<std::size_t>(length));
  chunk.data = std::move(payload);
  return chunk;
}

ClientSyncReportData sync_success_report(std::string release_id, const SyncCounts& counts) {
  return ClientSyncReportData{
      std::move(release_id),  "success", std::nullopt, counts.added_files, counts.updated_files, counts.deleted_files,
      counts.bytes_downloaded};
}

ClientSyncReportData sync_failure_report(std::string release_id, std::string failure) {
  // Only this exact code marks the report "skipped"; every other failure is "failed". Both carry
  // zero counts.
  const bool superseded = failure == "syncReleaseSuperseded";
  return ClientSyncReportData{std::move(release_id), superseded ? "skipped" : "failed", std::move(failure), 0, 0, 0, 0};
}

std::optional<std::string> update_offer_refusal(const ClientUpdateOffer& offer) {
  // An asset id made only of white space counts as empty.
  if (trim_white_space(offer.asset_id).empty()) return std::string("empty asset_id");
  return std::nullopt;
}

std::optional<std::string> update_digest_refusal(const ClientUpdateOffer& offer, std::string_view computed_sha256) {
  if (ascii::equals_ignoring_case(offer.sha256, computed_sha256)) return std::nullopt;
  // The message quotes both digests as given, without changing their case.
  return "sha256 mismatch: expected " + offer.sha256 + ", got " + std::string(computed_sha256);
}

}  // namespace quorvanta::types::client_server
