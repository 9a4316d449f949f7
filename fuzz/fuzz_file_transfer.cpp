// What the server sends for files: the file port's header, the chunks and
// manifests of a sync release, and the relative paths and digests inside
// them. The first byte picks the reader:
//   0  a file-port header (at most the 4096 bytes the port reads): round
//      trip, and the refusal that matches its fields
//   1  a sync chunk, then the request it answers: round trip, the payload
//      reader agrees with the record reader, and the refusal is the first
//      mismatch
//   2  a sync manifest: round trip, and every relative path in it sanitized
//   3  a relative path and a digest text
// A sanitized relative path is never absolute, has no "..", "." or empty
// part and no NUL, and every part of it is a part of the path given.
#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "fuzz_round_trip.hpp"
#include "quorvanta/sync/sync_files.hpp"
#include "quorvanta/types/client_server/file_transfer.hpp"
#include "quorvanta/types/client_server/sync_update.hpp"

namespace {

using namespace quorvanta::types;
using namespace quorvanta::types::client_server;
using quorvanta::fuzz::check_binary;

// The largest header the file port reads.
constexpr std::size_t kMaxFileHeaderBytes = 4'096;

std::vector<std::string_view> parts_of(std::string_view path) {
  std::vector<std::string_view> parts;
  while (true) {
    const auto slash = path.find('/');
    parts.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) return parts;
    path.remove_prefix(slash + 1);
  }
}

void check_relative_path(std::string_view path) {
  const auto sanitized = quorvanta::sync::sanitize_sync_relative_path(path);
  if (!sanitized) {
    QV_FUZZ_CHECK(sanitized.error() == "syncRelativePathInvalid");
    return;
  }
  QV_FUZZ_CHECK(!sanitized->empty() && sanitized->front() != '/');
  QV_FUZZ_CHECK(sanitized->find('\0') == std::string::npos);
  QV_FUZZ_CHECK(path.find('\0') == std::string_view::npos);
  const auto given = parts_of(path);
  for (const auto part : parts_of(*sanitized)) {
    QV_FUZZ_CHECK(!part.empty() && part != "." && part != "..");
    QV_FUZZ_CHECK(std::any_of(given.begin(), given.end(),
                              [&](std::string_view g) { return g.find(part) != std::string_view::npos; }));
  }
  // Sanitizing again changes nothing, unless a part at either end keeps
  // white space that the second pass trims away ("./ a" gives " a", "a /"
  // gives "a ").
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  if (!blank(sanitized->front()) && !blank(sanitized->back())) {
    const auto again = quorvanta::sync::sanitize_sync_relative_path(*sanitized);
    QV_FUZZ_CHECK(again.has_value() && *again == *sanitized);
  }
}

void check_header(std::span<const std::uint8_t> bytes) {
  bytes = bytes.first(std::min(bytes.size(), kMaxFileHeaderBytes));
  check_binary<FileDownloadHeader>(bytes);
  const auto decoded = decode_from_bytes<FileDownloadHeader>(bytes);
  if (!decoded) return;
  const FileDownloadHeader& header = decoded->value;
  const auto refusal = download_header_refusal(header);
  if (!header.ok) {
    QV_FUZZ_CHECK(refusal == "server error: " + header.error);
  } else if (header.size == 0) {
    QV_FUZZ_CHECK(refusal == "server returned empty asset");
  } else if (header.size > kMaxDownloadBytes) {
    QV_FUZZ_CHECK(refusal && refusal->starts_with("asset too large: "));
  } else {
    QV_FUZZ_CHECK(!refusal);
    QV_FUZZ_CHECK(download_body_deadline_secs(header.size) <= 30 + 500);
  }
  const auto digest = expected_asset_sha256(header.mime, header.checksum);
  if (digest) {
    QV_FUZZ_CHECK(digest->size() == 64);
    QV_FUZZ_CHECK(same_digest(*digest, *digest));
  }
}

void check_chunk(std::span<const std::uint8_t> bytes) {
  check_binary<ClientSyncChunkData>(bytes);
  const auto decoded = decode_from_bytes<ClientSyncChunkData>(bytes);
  const auto payload = decode_sync_chunk(bytes);
  QV_FUZZ_CHECK(payload.has_value() == decoded.has_value());
  if (!decoded) {
    QV_FUZZ_CHECK(payload.error().starts_with("syncChunkDecodeFailed:"));
    return;
  }
  const auto request = decode_from_bytes<ClientSyncChunkRequest>(bytes.subspan(decoded->consumed));
  if (!request) return;
  const ClientSyncChunkData& chunk = decoded->value;
  const ClientSyncChunkRequest& asked = request->value;
  const auto refusal = chunk_refusal(chunk, asked);
  if (chunk.relative_path != asked.relative_path) {
    QV_FUZZ_CHECK(refusal == "syncChunkPathMismatch");
  } else if (chunk.offset != asked.offset) {
    QV_FUZZ_CHECK(refusal == "syncChunkOffsetMismatch");
  } else if (chunk.data.empty() && !chunk.is_last) {
    QV_FUZZ_CHECK(refusal == "syncChunkEmpty");
  } else {
    QV_FUZZ_CHECK(!refusal);
  }
  const std::uint32_t length = chunk_request_length(asked.length, chunk.total_size);
  QV_FUZZ_CHECK(length >= 1 && (length <= asked.length || asked.length == 0) &&
                (length <= chunk.total_size || length == 1));
}

void check_manifest(std::span<const std::uint8_t> bytes) {
  check_binary<ClientSyncManifestData>(bytes);
  const auto manifest = decode_sync_manifest(bytes);
  if (!manifest) {
    QV_FUZZ_CHECK(manifest.error().starts_with("syncManifestDecodeFailed:"));
    return;
  }
  (void)manifest_refusal(*manifest, manifest->release_id);
  QV_FUZZ_CHECK(manifest_refusal(*manifest, manifest->release_id + "x") == "syncManifestReleaseMismatch");
  QV_FUZZ_CHECK(effective_chunk_size(*manifest) > 0);
  for (const auto& entry : manifest->files) check_relative_path(entry.relative_path);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::span<const std::uint8_t> bytes(data + 1, size - 1);
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 4) {
    case 0: check_header(bytes); break;
    case 1: check_chunk(bytes); break;
    case 2: check_manifest(bytes); break;
    default: {
      const auto newline = text.find('\n');
      check_relative_path(text.substr(0, newline));
      if (newline != std::string_view::npos) {
        const auto digest = expected_asset_sha256(text.substr(0, newline), text.substr(newline + 1));
        if (digest) QV_FUZZ_CHECK(digest->size() == 64 && same_digest(*digest, *digest));
      }
      break;
    }
  }
  return 0;
}
