/*
 * Covers the messages that sync files and offer updates between client and server: their byte
 * forms, the inputs they refuse, and the checks applied to manifests, chunks, file sizes, digests
 * and update offers. Chunks are read two ways, by the copying decoder and by the taking reader,
 * and the tests hold both to the same fields and the same failure texts. Report builders, text
 * forms and random round trips close the file.
 */
#include <gtest/gtest.h>

#include "golden_bytes.hpp"
#include "quorvanta/types/client_server/sync_update.hpp"
#include "quorvanta/types/codec.hpp"
#include "quorvanta/types/text_form.hpp"
#include "record_testing.hpp"

namespace quorvanta::types::client_server {
namespace {

using test::decode_err;
using test::decode_ok;

// Names the case in any failure of the shared golden check.
template <class T>
void expect_golden(const T& value, const Bytes& bytes, const char* name) {
  // Labels any failure from the shared check with the case name, because the byte arrays alone do
  // not show which message broke.
  SCOPED_TRACE(name);
  test::expect_golden(value, bytes);
}

// Every manifest built here carries release id "r1", so checks run with "r1" get past the release
// test and reach the rule under test.
ClientSyncManifestData manifest(std::string kind, std::string target, bool is_dir, std::vector<ClientSyncEntry> files) {
  ClientSyncManifestData m;
  m.release_id = "r1";
  m.target_path = std::move(target);
  m.target_is_dir = is_dir;
  m.kind = std::move(kind);
  m.files = std::move(files);
  return m;
}

TEST(SyncUpdateGolden, ByteForms) {
  expect_golden(ClientSyncTriggerData{"r"}, {0x01, 0x72}, "trigger");
  expect_golden(ClientSyncManifestRequest{"r"}, {0x01, 0x72}, "manifest request");
  ClientSyncManifestData m = manifest("dir", "/a", true, {ClientSyncEntry{"f", "file", 300, "ab"}});
  m.delete_extra = true;
  m.chunk_size = 65536;
  m.reserved_text_2 = "z";
  // Two bool bytes follow "/a" before the kind "dir". The chunk size 65536 needs FC and four
  // little-endian bytes. Unsigned sizes are not zigzagged: 300 is FB 2C 01. The single file entry
  // follows its count byte 01, then a zero byte, then "z" with its length.
  expect_golden(m,
                {0x02, 0x72, 0x31, 0x02, 0x2F, 0x61, 0x01, 0x01, 0x03, 0x64, 0x69, 0x72, 0xFC, 0x00, 0x00, 0x01, 0x00,
                 0x01, 0x01, 0x66, 0x04, 0x66, 0x69, 0x6C, 0x65, 0xFB, 0x2C, 0x01, 0x02, 0x61, 0x62, 0x00, 0x01, 0x7A},
                "manifest");
  // Offset 0 is a single byte, while a length of 1000 needs FB and two bytes, E8 03.
  expect_golden(ClientSyncChunkRequest{"r", "f", 0, 1000}, {0x01, 0x72, 0x01, 0x66, 0x00, 0xFB, 0xE8, 0x03},
                "chunk request");
  // The data is length-prefixed (02 07 08), and the record ends with the bool byte of is_last.
  expect_golden(ClientSyncChunkData{"r", "f", 2, 4, {7, 8}, true},
                {0x01, 0x72, 0x01, 0x66, 0x02, 0x04, 0x02, 0x07, 0x08, 0x01}, "chunk");
  // A success carries no message: its option is the single byte 00.
  expect_golden(sync_success_report("r", {1, 2, 3, 4}),
                {0x01, 0x72, 0x07, 0x73, 0x75, 0x63, 0x63, 0x65, 0x73, 0x73, 0x00, 0x01, 0x02, 0x03, 0x04},
                "success report");
  // Each empty string is one zero length byte, so only "5", "a" and the integer 1 add content.
  expect_golden(ClientUpdateOffer{"5", "a", "", "", 1, "", ""}, {0x01, 0x35, 0x01, 0x61, 0x00, 0x00, 0x01, 0x00, 0x00},
                "update offer");
  expect_golden(InstallGameData{"m", "n", "steam", "u"},
                {0x01, 0x6D, 0x01, 0x6E, 0x05, 0x73, 0x74, 0x65, 0x61, 0x6D, 0x01, 0x75}, "install");
  // A success ends with 01 00.
  expect_golden(InstallGameAckData{"m", "n", true, std::nullopt}, {0x01, 0x6D, 0x01, 0x6E, 0x01, 0x00}, "ack");
}

// Each input is empty strings and zero numbers up to the byte under test: 02 or 03 where a bool is
// read, 02 or 05 where an option's presence byte is read, and FF as a one-byte path that is not
// UTF-8.
TEST(SyncUpdateRead, RefusedInputs) {
  EXPECT_EQ(decode_err<ClientSyncManifestData>({0x00, 0x00, 0x02}), DecodeError::invalid_bool(2));
  EXPECT_EQ(decode_err<ClientSyncManifestData>({0x00, 0x00, 0x00, 0x03}), DecodeError::invalid_bool(3));
  EXPECT_EQ(decode_err<ClientSyncChunkData>({0x00, 0x00, 0x00, 0x00, 0x00, 0x02}), DecodeError::invalid_bool(2));
  EXPECT_EQ(decode_err<ClientSyncReportData>({0x00, 0x00, 0x02}), DecodeError::unexpected_variant("Option", 1, 2));
  EXPECT_EQ(decode_err<InstallGameAckData>({0x00, 0x00, 0x01, 0x05}), DecodeError::unexpected_variant("Option", 1, 5));
  EXPECT_EQ(decode_err<ClientSyncEntry>({0x01, 0xFF}), DecodeError::invalid_utf8(0));

  // The named decoders turn a codec error into a message code, a colon and the error's own
  // description, here for input that ends just after "r".
  const Bytes cut{0x01, 0x72};
  EXPECT_EQ(decode_sync_manifest(cut).error(), "syncManifestDecodeFailed:" + DecodeError::unexpected_end(1).describe());
  EXPECT_EQ(decode_sync_chunk(cut).error(), "syncChunkDecodeFailed:" + DecodeError::unexpected_end(1).describe());
  // Six bytes make the smallest chunk with is_last set; the trailing EE is left unread and does
  // not cause a failure.
  const Bytes chunk_with_trailing{0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0xEE};
  auto chunk = decode_sync_chunk(chunk_with_trailing);
  ASSERT_TRUE(chunk);
  EXPECT_TRUE(chunk->is_last);
}

// Taking the payload's buffer reads exactly what the copying decoder reads:
// the same fields, the same data, trailing bytes ignored, and for every
// truncation or bad byte the same failure text.
TEST(SyncUpdateRead, TakingChunkMatchesCopyingDecoder) {
  // The data of 70000 bytes, above 65535, needs the four-byte length form. The offset 1<<40
  // exceeds 32 bits and needs the widest form. Multiplying by 13 keeps the bytes from repeating in
  // short runs.
  Bytes big(70'000);
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 13 + 5);
  const std::vector<ClientSyncChunkData> chunks{
      {"rel-1", "dir/a.bin", 0, 3, {1, 2, 3}, true},
      {"", "x", 300, 70'300, big, false},
      {"r", "empty", 1ull << 40, 0, {}, true},
  };
  for (const auto& chunk : chunks) {
    SCOPED_TRACE(chunk.relative_path);
    Bytes encoded = encode_to_bytes(chunk);
    encoded.push_back(0xEE);  // trailing bytes are not read
    auto taken = take_sync_chunk(encoded);
    ASSERT_TRUE(taken) << taken.error();
    EXPECT_EQ(taken->release_id, chunk.release_id);
    EXPECT_EQ(taken->relative_path, chunk.relative_path);
    EXPECT_EQ(taken->offset, chunk.offset);
    EXPECT_EQ(taken->total_size, chunk.total_size);
    EXPECT_EQ(taken->data, chunk.data);
    EXPECT_EQ(taken->is_last, chunk.is_last);
    // Only the small records are cut byte by byte, to keep the loop short; their truncations
    // already hit every field of the layout.
    if (chunk.data.size() > 100) continue;  // the cuts of the small records cover every field
    // The encoding ends with one extra byte, so cut + 1 < size gives every proper prefix of the
    // record itself, from empty up to one byte short.
    for (std::size_t cut = 0; cut + 1 < encoded.size(); ++cut) {
      const Bytes prefix(encoded.begin(), encoded.begin() + static_cast<std::ptrdiff_t>(cut));
      const auto copied = decode_sync_chunk(prefix);
      const auto moved = take_sync_chunk(prefix);
      // Both readers must fail on the same prefixes, and with the same text, so callers can switch
      // between them without changing behaviour.
      ASSERT_EQ(copied.has_value(), moved.has_value()) << "cut " << cut;
      if (!copied) {
        EXPECT_EQ(moved.error(), copied.error()) << "cut " << cut;
      }
    }
  }
  // Two bad bytes that truncation cannot reach: an is_last of 2, and a one-byte path FF that is
  // not UTF-8.
  const Bytes bad_last{0x00, 0x00, 0x00, 0x00, 0x00, 0x02};
  EXPECT_EQ(take_sync_chunk(bad_last).error(), decode_sync_chunk(bad_last).error());
  const Bytes bad_path{0x00, 0x01, 0xFF, 0x00, 0x00, 0x00, 0x01};
  EXPECT_EQ(take_sync_chunk(bad_path).error(), decode_sync_chunk(bad_path).error());
}

// A manifest chunk size below 65536, including 0, is raised to 65536, and larger sizes are kept. A
// request asks for the chunk size or the bytes left, whichever is smaller, but never 0: nothing
// left still asks for 1.
TEST(SyncChecks, ChunkSizes) {
  struct Case {
    std::uint32_t manifest_chunk;
    std::uint32_t in_use;
  };
  for (const Case c : {Case{0, 65536}, Case{1000, 65536}, Case{65536, 65536}, Case{1'000'000, 1'000'000}}) {
    ClientSyncManifestData m;
    m.chunk_size = c.manifest_chunk;
    EXPECT_EQ(effective_chunk_size(m), c.in_use) << c.manifest_chunk;
  }
  EXPECT_EQ(chunk_request_length(65536, 10), 10U);
  EXPECT_EQ(chunk_request_length(65536, 1ULL << 40), 65536U);
  EXPECT_EQ(chunk_request_length(65536, 0), 1U);
}

// The target path is trimmed before the absolute-path test, so the padded "/opt/games" passes and
// the blank one fails. The kind "File" counts as a file, since the pair file and "File" fails as
// two files. A file target needs exactly one file entry. Self update skips the target check, and
// its kind matches without regard to case but needs the underscore.
TEST(SyncChecks, Manifest) {
  const ClientSyncEntry file{"a", "file", 1, ""};
  const ClientSyncEntry capital_file{"b", "File", 1, ""};
  const ClientSyncEntry folder{"c", "dir", 0, ""};
  struct Case {
    const char* name;
    ClientSyncManifestData manifest;
    std::optional<std::string> refusal;
  };
  const Case cases[] = {
      {"directory sync", manifest("dir", " /opt/games \n", true, {file, folder, capital_file}), std::nullopt},
      {"one file", manifest("file", "/opt/x.bin", false, {folder, file}), std::nullopt},
      {"relative target", manifest("dir", "opt/games", true, {file}), "syncTargetMustBeAbsolutePath"},
      {"empty target", manifest("dir", "  ", true, {file}), "syncTargetMustBeAbsolutePath"},
      {"self update needs no target", manifest("SELF_UPDATE", "", true, {file}), std::nullopt},
      {"two files for a file target", manifest("file", "/x", false, {file, capital_file}),
       "syncManifestFileModeInvalid"},
      {"no file for a file target", manifest("file", "/x", false, {folder}), "syncManifestFileModeInvalid"},
  };
  for (const auto& c : cases) EXPECT_EQ(manifest_refusal(c.manifest, "r1"), c.refusal) << c.name;
  EXPECT_EQ(manifest_refusal(manifest("dir", "/x", true, {}), "r2"), "syncManifestReleaseMismatch");
  EXPECT_TRUE(is_self_update(manifest("Self_Update", "", true, {})));
  EXPECT_FALSE(is_self_update(manifest("self-update", "", true, {})));
}

// The chunk must match the request's path and offset. Its release id and total size are not
// compared. Empty data is refused unless the chunk is the last one.
TEST(SyncChecks, ChunksSizesAndDigests) {
  const ClientSyncChunkRequest request{"r", "f", 10, 5};
  struct Case {
    ClientSyncChunkData chunk;
    std::optional<std::string> refusal;
  };
  const Case cases[] = {
      {{"other", "f", 10, 99, {1}, false}, std::nullopt},  // the chunk's release id is the server's business
      {{"r", "g", 10, 0, {1}, false}, "syncChunkPathMismatch"},
      {{"r", "f", 11, 0, {1}, false}, "syncChunkOffsetMismatch"},
      {{"r", "f", 10, 0, {}, false}, "syncChunkEmpty"},
      {{"r", "f", 10, 0, {}, true}, std::nullopt},  // an empty last chunk ends the file
  };
  for (const auto& c : cases) EXPECT_EQ(chunk_refusal(c.chunk, request), c.refusal) << to_text_form(c.chunk);

  // A size above the second argument always fails; a shorter size fails only when the third
  // argument is true.
  EXPECT_EQ(file_size_refusal(5, 10, false), std::nullopt);
  EXPECT_EQ(file_size_refusal(10, 10, true), std::nullopt);
  EXPECT_EQ(file_size_refusal(11, 10, false), "syncFileSizeMismatch");
  EXPECT_EQ(file_size_refusal(9, 10, true), "syncFileSizeMismatch");

  // Hex digests compare without regard to case, and the flag chooses between the sync and the
  // self-update refusal code.
  const ClientSyncEntry entry{"f", "file", 1, "ABCDEF"};
  EXPECT_EQ(file_digest_refusal(entry, "abcdef", false), std::nullopt);
  EXPECT_EQ(file_digest_refusal(entry, "abcdee", false), "syncStageChecksumMismatch");
  EXPECT_EQ(file_digest_refusal(entry, "abcdee", true), "selfUpdateChecksumMismatch");
}

// The code syncReleaseSuperseded makes a "skipped" report and other codes a "failed" one. All four
// counts are zero and only success carries them.
TEST(SyncChecks, Reports) {
  const auto skipped = sync_failure_report("r", "syncReleaseSuperseded");
  EXPECT_EQ(skipped, (ClientSyncReportData{"r", "skipped", "syncReleaseSuperseded", 0, 0, 0, 0}));
  const auto failed = sync_failure_report("r", "syncChunkEmpty");
  EXPECT_EQ(failed, (ClientSyncReportData{"r", "failed", "syncChunkEmpty", 0, 0, 0, 0}));
  EXPECT_EQ(sync_success_report("r", {1, 2, 3, 4}), (ClientSyncReportData{"r", "success", std::nullopt, 1, 2, 3, 4}));
}

TEST(UpdateOfferChecks, AssetAndDigest) {
  // An asset id of only whitespace counts as empty. The digest comparison ignores case, and a
  // mismatch message shows both digests as given.
  ClientUpdateOffer offer{"5.0.16", " \t", "", "ABC123", 3, "pkg", "q.pkg"};
  EXPECT_EQ(update_offer_refusal(offer), "empty asset_id");
  offer.asset_id = "u1";
  EXPECT_EQ(update_offer_refusal(offer), std::nullopt);
  EXPECT_EQ(update_digest_refusal(offer, "abc123"), std::nullopt);
  EXPECT_EQ(update_digest_refusal(offer, "abc124"), "sha256 mismatch: expected ABC123, got abc124");
}

// Present options print as Some(...) around the quoted string.
TEST(SyncUpdateTextForm, NameAndFields) {
  EXPECT_EQ(to_text_form(InstallGameAckData{"m", "n", false, "e"}),
            R"(InstallGameAckData { menu_app_id: "m", name: "n", ok: false, error_code: Some("e") })");
  EXPECT_EQ(to_text_form(ClientSyncTriggerData{"r"}), R"(ClientSyncTriggerData { release_id: "r" })");
}

TEST(SyncUpdateProperty, RandomRoundTrips) {
  // A fixed seed makes any failing random value repeat on every run.
  test::random_round_trips<ClientSyncTriggerData, ClientSyncManifestRequest, ClientSyncManifestData,
                           ClientSyncChunkRequest, ClientSyncChunkData, ClientSyncReportData, ClientUpdateOffer,
                           InstallGameData, InstallGameAckData>(0x5CA1E, 200);
}

}  // namespace
}  // namespace quorvanta::types::client_server
