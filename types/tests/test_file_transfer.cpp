/*
 * Pins the byte encoding of the client-server file transfer messages to golden bytes and checks
 * that malformed input is refused with the exact DecodeError. It also tests the download-header
 * helpers: the refusal text, the body deadline, the expected asset digest and the digest
 * comparison. Strings and vectors carry a length prefix, bools are 00 or 01, and optionals and
 * enums lead with a tag byte. Integers up to 250 take one byte, while larger ones take a marker
 * byte and a little-endian value. A seeded random round trip then covers every message type, and
 * the text form hides passwords.
 */
#include <gtest/gtest.h>

#include "golden_bytes.hpp"
#include "quorvanta/types/client_server/file_transfer.hpp"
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
  // Labels any failure inside the shared check with this case's name.
  SCOPED_TRACE(name);
  test::expect_golden(value, bytes);
}

// FileInfo's 300 is written FB 2C 01: marker FB, then 0x012C in little-endian order.
TEST(FileTransferGolden, ByteForms) {
  // The flag comes first.
  expect_golden(FileInfo{true, "a.txt", 300, "x"},
                {0x01, 0x05, 0x61, 0x2E, 0x74, 0x78, 0x74, 0xFB, 0x2C, 0x01, 0x01, 0x78}, "file info");
  expect_golden(SendFileData{}, {0x00}, "no files");
  // One empty file takes four bytes: the flag, the name length, size 0 and the checksum length.
  expect_golden(SendFileData{{FileInfo{false, "", 0, ""}}}, {0x01, 0x00, 0x00, 0x00, 0x00}, "one empty file");
  // Failed is written as the enum tag 04.
  expect_golden(FileTransferStatusData{"t", "f", FileTransferState::Failed, 1, 2, "e"},
                {0x01, 0x74, 0x01, 0x66, 0x04, 0x01, 0x02, 0x01, 0x65}, "failed status");
  expect_golden(FilePushData{"p", {9}, 1, 2, true, {"a"}}, {0x01, 0x70, 0x01, 0x09, 0x01, 0x02, 0x01, 0x01, 0x01, 0x61},
                "push");
  expect_golden(FilePushAckData{5, true, std::nullopt}, {0x05, 0x01, 0x00}, "ack without error ends in 00");
  expect_golden(FilePushAckData{5, false, "no"}, {0x05, 0x00, 0x01, 0x02, 0x6E, 0x6F}, "ack with error");
  // 251 is already too large for one byte, so it becomes FB FB 00. 65536 needs marker FC and four
  // little-endian bytes, 00 00 01 00.
  expect_golden(FilePullRequest{"p", 251, 65536}, {0x01, 0x70, 0xFB, 0xFB, 0x00, 0xFC, 0x00, 0x00, 0x01, 0x00}, "pull");
  expect_golden(FileDataChunk{{1, 2}, 0, 2, true}, {0x02, 0x01, 0x02, 0x00, 0x02, 0x01}, "chunk");
  // A modified time of -1 is written as the single byte 01.
  expect_golden(FileEntry{"n", "/n", false, 0, -1}, {0x01, 0x6E, 0x02, 0x2F, 0x6E, 0x00, 0x00, 0x01},
                "entry with modified -1");
  expect_golden(std::vector<FileEntry>{}, {0x00}, "empty listing");
  // An empty password still sends its length byte.
  expect_golden(FileDownloadRequest{"id", "push", ""}, {0x02, 0x69, 0x64, 0x04, 0x70, 0x75, 0x73, 0x68, 0x00},
                "download request");
  expect_golden(FileDownloadHeader{false, "abc", 0, "", ""}, {0x00, 0x03, 0x61, 0x62, 0x63, 0x00, 0x00, 0x00},
                "refusing header");
}

TEST(FileTransferRead, RefusedInputs) {
  // Tag 5 lies past the last allowed FileTransferState tag, 4.
  EXPECT_EQ(decode_err<FileTransferStatusData>({0x00, 0x00, 0x05}),
            DecodeError::unexpected_variant("FileTransferState", 4, 5));
  EXPECT_EQ(decode_err<FileInfo>({0x02}), DecodeError::invalid_bool(2));
  EXPECT_EQ(decode_err<FileDownloadHeader>({0x02}), DecodeError::invalid_bool(2));
  // An Option tag of 2 is neither None (00) nor Some (01).
  EXPECT_EQ(decode_err<FilePushAckData>({0x00, 0x01, 0x02}), DecodeError::unexpected_variant("Option", 1, 2));
  EXPECT_EQ(decode_err<FileEntry>({0x00, 0x00, 0x07}), DecodeError::invalid_bool(7));
  EXPECT_EQ(decode_err<FileDataChunk>({0x00, 0x00, 0x00, 0x09}), DecodeError::invalid_bool(9));
  // The string claims one byte, but 0xC3 is a UTF-8 lead byte with no continuation.
  EXPECT_EQ(decode_err<FilePushData>({0x01, 0xC3}), DecodeError::invalid_utf8(0));
  // Two files need at least eight bytes; four remain.
  EXPECT_EQ(decode_err<SendFileData>({0x02, 0x00, 0x00, 0x00, 0x00}), DecodeError::unexpected_end(4));
  // A U32 field refuses marker FD, which announces a U64.
  EXPECT_EQ(decode_err<FilePullRequest>({0x00, 0x00, 0xFD}),
            DecodeError::invalid_integer_type(IntegerType::U32, IntegerType::U64));

  // Bytes after the header are the file's, not the header's.
  const Bytes with_body{0x01, 0x00, 0x02, 0x00, 0x00, 0xAA, 0xBB};
  // The flag, the empty refusal, size 2 and two empty strings make 5 bytes, so AA BB are left for
  // the file body.
  auto header = decode_from_bytes<FileDownloadHeader>(with_body);
  ASSERT_TRUE(header);
  EXPECT_EQ(header->consumed, 5U);
}

TEST(FileDownloadHeaderChecks, InTheirOrder) {
  struct Case {
    FileDownloadHeader header;
    std::optional<std::string> refusal;
  };
  // The checks run in a fixed order. A refusal comes first and quotes the server's text, even when
  // empty. A size of 0 comes next, then the limit: 524288000 bytes (500 MiB) passes and one byte
  // more is refused.
  const Case cases[] = {
      // A refusal wins over an empty size.
      {{false, "abc", 0, "", ""}, "server error: abc"},
      {{false, "", 10, "", ""}, "server error: "},
      {{true, "", 0, "", ""}, "server returned empty asset"},
      {{true, "", 524'288'000, "", ""}, std::nullopt},
      {{true, "", 524'288'001, "", ""}, "asset too large: 524288001 bytes (max 500 MB)"},
      {{true, "", 1, "image/png", ""}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(download_header_refusal(c.header), c.refusal) << to_text_form(c.header);
  // The cases show 30 seconds below one MiB and 35 seconds at 5 MiB.
  EXPECT_EQ(download_body_deadline_secs(0), 30U);
  EXPECT_EQ(download_body_deadline_secs((1U << 20) - 1), 30U);
  EXPECT_EQ(download_body_deadline_secs(5U << 20), 35U);
}

TEST(FileDownloadHeaderChecks, ExpectedAssetDigest) {
  const std::string a(64, 'a');
  const std::string b = std::string(63, 'B') + "0";
  struct Case {
    std::string asset_id;
    std::string checksum;
    std::optional<std::string> expected;
  };
  // A 64-hex stem before the id's last period is preferred. Otherwise the trimmed checksum is used
  // if it is exactly 64 hex characters, in either case; anything else gives no digest.
  const Case cases[] = {
      {a + ".png", b, a},                       // the id's own digest wins
      {a + ".tar.gz", b, b},                    // only the part before the last period counts
      {a, b, b},                                // no period: no digest in the id
      {"logo.png", " \t" + b + "\n", b},        // trimmed checksum
      {"logo.png", b.substr(1), std::nullopt},  // 63 characters
      {"logo.png", std::string(63, 'a') + "g", std::nullopt},
      {"logo.png", "", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(expected_asset_sha256(c.asset_id, c.checksum), c.expected) << c.asset_id;
  // Digests compare without regard to case, but they must have the same length.
  EXPECT_TRUE(same_digest("ABCdef", "abcDEF"));
  EXPECT_FALSE(same_digest("abc", "abd"));
  EXPECT_FALSE(same_digest("abc", "abcd"));
}

TEST(FileTransferTextForm, PasswordNeverPrints) {
  // The password prints as "***" whatever its value, so logging a request cannot reveal it.
  const std::string text = to_text_form(FileDownloadRequest{"id", "update", "hunter2"});
  EXPECT_EQ(text, R"(FileDownloadRequest { asset_id: "id", kind: "update", password: "***" })");
  EXPECT_EQ(
      to_text_form(FileTransferStatusData{"t", "f", FileTransferState::Arrived, 2, 2, ""}),
      R"(FileTransferStatusData { transfer_id: "t", file_name: "f", state: Arrived, received: 2, total: 2, error: "" })");
}

TEST(FileTransferProperty, RandomRoundTrips) {
  // A fixed seed makes the 200 random values per type the same on every run.
  test::random_round_trips<SendFileData, FileTransferStatusData, FilePushData, FilePushAckData, FilePullRequest,
                           FileDataChunk, FileEntry, FileDownloadRequest, FileDownloadHeader>(0xF11E, 200);
}

}  // namespace
}  // namespace quorvanta::types::client_server
