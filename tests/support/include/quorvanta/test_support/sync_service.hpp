// The test cafe server's sync service: published releases (manifest and file
// contents) answered chunk by chunk, with scripted faults, and the reports
// the client sends back.
//
//   test_support::SyncService sync;
//   sync.publish(manifest, {{"a.txt", bytes_of("hello")}});
//   sync.fault_for = [](const ClientSyncChunkRequest& r) { return r.offset ? ChunkFault::Short : ChunkFault::None; };
//   server.on_request = [&](const ClientServerData& d) { return sync.answer(d.command); };
//
// `answer` is thread-safe; it returns none for commands that are not sync
// requests.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "quorvanta/test_support/waits.hpp"
#include "quorvanta/types/client_server/command.hpp"
#include "quorvanta/types/client_server/response.hpp"

namespace quorvanta::test_support {

namespace sync_types = types::client_server;

// A deliberate fault in one chunk answer.
enum class ChunkFault {
  None,
  WrongOffset,   // the answer names the next offset
  WrongPath,     // the answer names another file
  Short,         // half the bytes asked for, not marked last
  LastTooEarly,  // half the bytes, marked last
  Empty,         // no bytes, not marked last
  Oversize,      // the bytes asked for plus 16 more
  Corrupt,       // the first byte flipped (the digest then differs)
  Refuse,        // an error response "chunkRefused"
};

class SyncService {
 public:
  using Bytes = types::Bytes;
  // Publishes (or replaces) a release; entries' sizes and digests are the
  // caller's, so a test can publish wrong ones.
  void publish(sync_types::ClientSyncManifestData manifest, std::map<std::string, Bytes> contents);
  // The same, answered when `release_id` is asked for whatever the manifest says.
  void publish_as(const std::string& release_id, sync_types::ClientSyncManifestData manifest,
                  std::map<std::string, Bytes> contents);
  // The manifest and contents with sizes and digests computed from the contents.
  static sync_types::ClientSyncEntry file_entry(const std::string& path, const Bytes& content);

  // The answer to a sync request (manifest, chunk, report); none otherwise.
  std::optional<sync_types::ServerResponse> answer(const sync_types::Command& command);

  std::function<ChunkFault(const sync_types::ClientSyncChunkRequest&)> fault_for;

  std::vector<sync_types::ClientSyncChunkRequest> chunk_requests() const;
  std::vector<sync_types::ClientSyncReportData> reports() const;
  // Waits (real time) until n reports have arrived.
  bool wait_for_reports(std::size_t n, std::chrono::milliseconds limit = kLeastWait) const;

 private:
  struct Published {
    sync_types::ClientSyncManifestData manifest;
    std::map<std::string, Bytes> contents;
  };
  sync_types::ServerResponse chunk_answer(const sync_types::ClientSyncChunkRequest& request);

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::map<std::string, Published> releases_;
  std::vector<sync_types::ClientSyncChunkRequest> chunk_requests_;
  std::vector<sync_types::ClientSyncReportData> reports_;
};

}  // namespace quorvanta::test_support
