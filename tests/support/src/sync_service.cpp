/*
 * Fake server side of file sync. Tests publish releases, each a manifest plus file contents by
 * path, and answer() serves the three sync commands from them. It records chunk requests and
 * client reports for later checks. Every member access takes mutex_, so the test thread and the
 * thread calling answer can run together. changed_ wakes wait_for_reports when a report arrives.
 * An optional fault_for hook picks a ChunkFault for each chunk request to distort the reply.
 */
#include "quorvanta/test_support/sync_service.hpp"

#include <algorithm>

#include "quorvanta/types/codec.hpp"
#include "quorvanta/types/crypto/hash.hpp"

namespace quorvanta::test_support {

namespace {

// Success: an empty first field, a default status and the optional payload.
sync_types::ServerResponse sync_ok(std::optional<types::Bytes> payload) {
  return sync_types::ServerResponse{"", sync_types::ResponseStatus(), std::move(payload)};
}

// Every refusal uses code 404 with the message as its reason.
sync_types::ServerResponse sync_refusal(std::string message) {
  return sync_types::ServerResponse{"", sync_types::ResponseStatus(sync_types::ResponseError{404, std::move(message)}),
                                    std::nullopt};
}

}  // namespace

// Stored under the manifest's own release_id; publish_as lets a test choose another id. Publishing
// an id again replaces the old entry.
void SyncService::publish(sync_types::ClientSyncManifestData manifest, std::map<std::string, Bytes> contents) {
  const std::string id = manifest.release_id;
  publish_as(id, std::move(manifest), std::move(contents));
}

void SyncService::publish_as(const std::string& release_id, sync_types::ClientSyncManifestData manifest,
                             std::map<std::string, Bytes> contents) {
  std::lock_guard lock(mutex_);
  releases_[release_id] = Published{std::move(manifest), std::move(contents)};
}

// Size and hex SHA-256 of the content.
sync_types::ClientSyncEntry SyncService::file_entry(const std::string& path, const Bytes& content) {
  return sync_types::ClientSyncEntry{path, "file", content.size(),
                                     types::crypto::to_hex(types::crypto::sha256(content))};
}

// Any other command yields nullopt and is left to the caller.
std::optional<sync_types::ServerResponse> SyncService::answer(const sync_types::Command& command) {
  namespace commands = sync_types::commands;
  if (const auto* asked = command.get_if<commands::GetClientSyncManifest>()) {
    std::lock_guard lock(mutex_);
    const auto found = releases_.find(asked->value.release_id);
    if (found == releases_.end()) return sync_refusal("releaseNotFound");
    return sync_ok(types::encode_to_bytes(found->second.manifest));
  }
  if (const auto* chunk = command.get_if<commands::GetClientSyncChunk>()) {
    return chunk_answer(chunk->value);
  }
  if (const auto* report = command.get_if<commands::ClientSyncReport>()) {
    std::lock_guard lock(mutex_);
    reports_.push_back(report->value);
    changed_.notify_all();
    return sync_ok(std::nullopt);
  }
  return std::nullopt;
}

sync_types::ServerResponse SyncService::chunk_answer(const sync_types::ClientSyncChunkRequest& request) {
  // Logged before any lookup, so refused requests are recorded too.
  std::lock_guard lock(mutex_);
  chunk_requests_.push_back(request);
  const auto release = releases_.find(request.release_id);
  if (release == releases_.end()) return sync_refusal("releaseNotFound");
  const auto file = release->second.contents.find(request.relative_path);
  if (file == release->second.contents.end()) return sync_refusal("fileNotFound");
  const Bytes& content = file->second;
  // The hook runs with the lock held, so it must not call back into this service.
  const ChunkFault fault = fault_for ? fault_for(request) : ChunkFault::None;
  if (fault == ChunkFault::Refuse) return sync_refusal("chunkRefused");

  // An offset past the end gives an empty last chunk. For content of 10 bytes, offset 12 and
  // length 4, start is 10, length 0 and last is true.
  const std::uint64_t start = std::min<std::uint64_t>(request.offset, content.size());
  // For offset 6 and length 8 over 10 bytes, 4 bytes are sent and marked last.
  std::uint64_t length = std::min<std::uint64_t>(request.length, content.size() - start);
  bool last = start + length >= content.size();
  switch (fault) {
    // Short halves the length and clears last. LastTooEarly halves it but claims last. Empty sends
    // nothing and clears last.
    case ChunkFault::Short:
      length /= 2;
      last = false;
      break;
    case ChunkFault::LastTooEarly:
      length /= 2;
      last = true;
      break;
    case ChunkFault::Empty:
      length = 0;
      last = false;
      break;
    default: break;
  }
  sync_types::ClientSyncChunkData data;
  data.release_id = request.release_id;
  data.relative_path = fault == ChunkFault::WrongPath ? request.relative_path + ".other" : request.relative_path;
  // Reports the requested offset, not the clamped start. WrongOffset shifts it to where the next
  // chunk would begin.
  data.offset = fault == ChunkFault::WrongOffset ? request.offset + request.length : request.offset;
  data.total_size = content.size();
  const auto from = content.begin() + static_cast<std::ptrdiff_t>(start);
  data.data.assign(from, from + static_cast<std::ptrdiff_t>(length));
  // Oversize appends 16 extra bytes after the correct data; Corrupt flips the first byte when
  // there is one.
  if (fault == ChunkFault::Oversize) data.data.resize(data.data.size() + 16, 0x5a);
  if (fault == ChunkFault::Corrupt && !data.data.empty()) data.data[0] ^= 0xff;
  data.is_last = last;
  return sync_ok(types::encode_to_bytes(data));
}

std::vector<sync_types::ClientSyncChunkRequest> SyncService::chunk_requests() const {
  std::lock_guard lock(mutex_);
  return chunk_requests_;
}

std::vector<sync_types::ClientSyncReportData> SyncService::reports() const {
  std::lock_guard lock(mutex_);
  return reports_;
}

// Returns false on timeout, and true at once if enough reports have already arrived.
bool SyncService::wait_for_reports(std::size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return reports_.size() >= n; });
}

}  // namespace quorvanta::test_support
