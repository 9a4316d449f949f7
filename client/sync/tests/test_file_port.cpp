/*
 * Tests download_asset_via_file_port_with_header against a local FilePortServer whose replies each
 * test scripts through on_request. The fixture's download helper sends a request to the loopback
 * server, streams the body into a path in a scratch folder, and returns the parsed header or the
 * error text. Tests that reach a time limit first switch to the scaled timings, so stalls end in
 * milliseconds. The cases pin the exact error texts, when an existing destination survives, when a
 * partial file is deleted, and how the body limit grows with size.
 */
#include "quorvanta/sync/file_port.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include <algorithm>
#include <future>
#include <vector>

#include "quorvanta/test_support/file_port_server.hpp"
#include "quorvanta/test_support/run.hpp"
#include "quorvanta/test_support/unserved_port.hpp"
#include "sync_fixture.hpp"

namespace quorvanta::sync {
namespace {

using namespace test;
using test_support::FilePortReply;
using test_support::FilePortServer;

class FilePortTest : public ::testing::Test {
 protected:
  // Host and port can be overridden so the connection tests can aim at a port with no listener.
  // The request always carries the texts "menu" and "secret", and the timings are read from
  // timings_ at call time, so a test must change timings_ before calling.
  Expected<FileDownloadHeader, std::string> download(const std::string& id, const fs::path& destination,
                                                     DownloadProgress progress = {}, std::string host = "127.0.0.1",
                                                     std::optional<std::uint16_t> port = std::nullopt) {
    return test_support::run(download_asset_via_file_port_with_header(
        std::move(host), port.value_or(server_.port()), FileDownloadRequest{id, "menu", "secret"}, destination,
        std::move(progress), timings_));
  }

  // The defaults, so that a loaded machine meets no limit; the tests of the
  // limits themselves shorten them.
  FilePortTimings timings_;
  FilePortServer server_;
  ScratchFolder folder_;
};

TEST_F(FilePortTest, StreamsTheBodyIntoTheFileAndReturnsTheHeader) {
  // At 200,000 bytes the body needs many reads, so progress is reported more than once before it
  // reaches the full size.
  const auto body = pattern_bytes(200'000);
  server_.on_request([&](const FileDownloadRequest&) { return FilePortReply::file(body, "image/png", "abc"); });
  std::vector<std::uint64_t> progress;
  auto header = download("pic.png", folder_ / "pic.png", [&](std::uint64_t n) { progress.push_back(n); });

  ASSERT_TRUE(header) << header.error();
  EXPECT_EQ(header->size, 200'000U);
  EXPECT_EQ(header->mime, "image/png");
  EXPECT_EQ(header->checksum, "abc");
  EXPECT_EQ(read_file(folder_ / "pic.png"), body);
  ASSERT_FALSE(progress.empty());
  // Progress counts are running totals: they never go down and they end at exactly the header's
  // size.
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  EXPECT_EQ(progress.back(), 200'000U);
  // The request carries the three texts, the password in clear.
  ASSERT_EQ(server_.requests().size(), 1U);
  EXPECT_EQ(server_.requests()[0], (FileDownloadRequest{"pic.png", "menu", "secret"}));
}

TEST_F(FilePortTest, HeaderFailuresLeaveAnyExistingFileUntouched) {
  // The stall cases below need a timeout that fires quickly, so the scaled limits replace the
  // defaults.
  timings_ = scaled_timings();
  struct Case {
    const char* name;
    FilePortReply reply;
    // Prefix matching is used where the rest of the text comes from the decoder or the socket and
    // is not fixed.
    std::string error;  // exact, or a prefix when it ends in ": "
  };
  auto with = [](auto change) {
    FilePortReply reply = FilePortReply::file(pattern_bytes(10));
    change(reply);
    return reply;
  };
  // Each case except the first starts from a valid 10-byte file reply and breaks one thing.
  // Example: 524,288,001 is 500 × 1,048,576 plus one, one byte over the limit. A header length of
  // 4,097 is one past the 4,096 that the next test accepts.
  const Case cases[] = {
      {"refused", FilePortReply::refuse("no such asset"), "server error: no such asset"},
      {"refused with a size", with([](auto& r) { r.header.ok = false;
                                         // The header is refused even though it still carries a
                                         // size of 10, so the error text comes from the header and
                                         // the body is never read.
                                         r.header.error = "x"; }), "server error: x"},
      {"empty", with([](auto& r) { r.header.size = 0; }), "server returned empty asset"},
      {"over 500 MiB", with([](auto& r) { r.header.size = 524'288'001; }),
       "asset too large: 524288001 bytes (max 500 MB)"},
      {"header over 4096", with([](auto& r) { r.header_length = 4'097; }), "header too large"},
      {"header length 0", with([](auto& r) { r.header_length = 0; }), "decode header: "},
      {"header cut short", with([](auto& r) { r.header_length = 2; }), "decode header: "},
      {"closed inside the length", with([](auto& r) { r.close_before_header = true; }), "read header len: "},
      {"no header length", with([](auto& r) { r.stall_before_header = true; }), "header read timeout"},
      {"header stalls", with([](auto& r) { r.stall_inside_header = true; }), "header body read timeout"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.on_request([&](const FileDownloadRequest&) { return c.reply; });
    const auto destination = folder_ / "kept.bin";
    // Rewritten on every pass, so each case starts with the same three-byte file that must survive
    // the failure.
    write_file(destination, "old");
    auto header = download("kept.bin", destination);
    ASSERT_FALSE(header);
    if (c.error.ends_with(": ")) {
      EXPECT_TRUE(header.error().starts_with(c.error)) << header.error();
    } else {
      EXPECT_EQ(header.error(), c.error);
    }
    EXPECT_EQ(read_file(destination), (types::Bytes{'o', 'l', 'd'}));
  }
}

// This is the boundary that matches the 4,097 failure above: a header length of exactly 4,096 is
// accepted. The 100 padding bytes inside the declared length must not leak into the body, which
// must still equal the five pattern bytes.
TEST_F(FilePortTest, HeaderOfExactly4096BytesWithTrailingBytesIsRead) {
  auto reply = FilePortReply::file(pattern_bytes(5), "video/mp4");
  reply.header_padding = types::Bytes(100, 0xEE);
  reply.header_length = 4'096;
  server_.on_request([&](const FileDownloadRequest&) { return reply; });
  auto header = download("v.mp4", folder_ / "v.mp4");
  ASSERT_TRUE(header) << header.error();
  EXPECT_EQ(header->mime, "video/mp4");
  EXPECT_EQ(read_file(folder_ / "v.mp4"), pattern_bytes(5));
}

TEST_F(FilePortTest, BodyFailuresDeleteThePartialFile) {
  timings_ = scaled_timings();
  struct Case {
    const char* name;
    FilePortReply reply;
    std::string error;
    std::uint64_t last_progress;
  };
  // The header promises 100,000 bytes but only 70,000 are sent, so the expected text reports
  // 100,000 − 70,000 = 30,000 remaining.
  auto truncated = FilePortReply::file(pattern_bytes(70'000));
  truncated.header.size = 100'000;
  auto stalled = FilePortReply::file(pattern_bytes(70'000));
  stalled.header.size = 100'000;
  stalled.stall_after_body = true;
  // One hundred chunks of 1,000 bytes, 30 ms apart, take about 3 s. The scaled limit for a body
  // under 1 MiB is 300 ms, so this reply times out partway through.
  auto slow = FilePortReply::file(pattern_bytes(100'000));
  slow.chunk = 1'000;
  slow.between_chunks = std::chrono::milliseconds(30);
  const Case cases[] = {
      {"closed after 70,000 of 100,000", truncated, "connection closed prematurely, 30000 bytes remaining", 70'000},
      {"stalled after 70,000", stalled, "transfer timeout after 30s for part.bin (100000 bytes)", 70'000},
      {"too slow", slow, "transfer timeout after 30s for part.bin (100000 bytes)", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.on_request([&](const FileDownloadRequest&) { return c.reply; });
    std::uint64_t last = 0;
    auto header = download("part.bin", folder_ / "part.bin", [&](std::uint64_t n) { last = n; });
    ASSERT_FALSE(header);
    EXPECT_EQ(header.error(), c.error);
    EXPECT_FALSE(fs::exists(folder_ / "part.bin"));
    // A last_progress of 0 marks the slow case. Where it stops depends on timing, so the test only
    // requires that it stopped short of the full 100,000.
    if (c.last_progress > 0) {
      EXPECT_EQ(last, c.last_progress);
    } else {
      EXPECT_LT(last, 100'000U);
    }
  }
}

TEST_F(FilePortTest, ExistingFileIsReplacedOnlyByACompleteDownload) {
  const auto destination = folder_ / "a.bin";
  // The old file is 300,000 bytes and the new one is 10. An exact 10-byte result shows the file
  // was replaced, not overwritten in place with the old tail left behind.
  write_file(destination, std::string(300'000, 'x'));
  server_.on_request([](const FileDownloadRequest&) { return FilePortReply::file(pattern_bytes(10)); });
  ASSERT_TRUE(download("a.bin", destination));
  EXPECT_EQ(read_file(destination), pattern_bytes(10));
}

TEST_F(FilePortTest, SymbolicLinkAtTheDestinationIsNotWrittenThrough) {
  const auto outside = folder_ / "outside.txt";
  write_file(outside, "precious");
  fs::create_symlink(outside, folder_ / "link.bin");
  server_.on_request([](const FileDownloadRequest&) { return FilePortReply::file(pattern_bytes(10)); });
  // The link points at a file holding "precious". The download must fail when it creates the
  // destination, and the target must keep its content.
  auto header = download("link.bin", folder_ / "link.bin");
  ASSERT_FALSE(header);
  EXPECT_TRUE(header.error().starts_with("create file: ")) << header.error();
  EXPECT_EQ(read_file(outside), (types::Bytes{'p', 'r', 'e', 'c', 'i', 'o', 'u', 's'}));
}

TEST_F(FilePortTest, ConnectionFailuresNameTheirCause) {
  // A port nobody listens on, and port 0, both fail at the connection.
  const test_support::UnservedPort unserved;
  // A port of 0 here means no loopback port could be reserved. The loop would then test port 0
  // twice, so the test stops instead.
  ASSERT_NE(unserved.port(), 0) << "no loopback port could be held";
  for (std::uint16_t port : {unserved.port(), std::uint16_t{0}}) {
    auto header = download("x", folder_ / "x", {}, "127.0.0.1", port);
    ASSERT_FALSE(header);
    EXPECT_TRUE(header.error().starts_with("file_port connect failed: ")) << header.error();
    EXPECT_FALSE(fs::exists(folder_ / "x"));
  }
}

TEST(FilePortIpv6, LiteralHostIsUsedAsGiven) {
  // The server is built with true and the host is the literal "::1", so the address is used
  // without a name lookup. Default timings are kept.
  FilePortServer server(true);
  server.on_request([](const FileDownloadRequest&) { return FilePortReply::file(pattern_bytes(1'000)); });
  ScratchFolder folder;
  auto header = test_support::run(download_asset_via_file_port_with_header(
      "::1", server.port(), FileDownloadRequest{"six", "background", "p"}, folder / "six", {}, FilePortTimings{}));
  ASSERT_TRUE(header) << header.error();
  EXPECT_EQ(read_file(folder / "six"), pattern_bytes(1'000));
}

TEST_F(FilePortTest, ConcurrentDownloadsUseConnectionsOfTheirOwn) {
  // Each body is 20,000 bytes filled with the first letter of its asset id. It is sent as four
  // 5,000-byte chunks with 20 ms pauses, so each download lasts at least 60 ms and the six can
  // overlap.
  server_.on_request([](const FileDownloadRequest& request) {
    auto reply = FilePortReply::file(types::Bytes(20'000, static_cast<std::uint8_t>(request.asset_id[0])));
    reply.chunk = 5'000;
    reply.between_chunks = std::chrono::milliseconds(20);
    return reply;
  });
  // Six downloads started together on one runtime.
  test_support::Runtime runtime(test_support::RuntimeOptions{4, 4});
  std::vector<std::future<std::optional<Expected<FileDownloadHeader, std::string>>>> futures;
  // Letters 'a' to 'f' give six downloads, each with its own destination file.
  for (char c = 'a'; c < 'g'; ++c) {
    auto job = async::detail::into_optional(download_asset_via_file_port_with_header(
        "127.0.0.1", server_.port(), FileDownloadRequest{std::string(1, c), "menu", "p"}, folder_ / std::string(1, c),
        {}, FilePortTimings{}));
    futures.push_back(asio::co_spawn(runtime.executor(), std::move(job), asio::use_future));
  }
  for (std::size_t i = 0; i < futures.size(); ++i) {
    auto result = futures[i].get();
    // An empty optional means the job produced no result; "none" is printed instead of an error
    // text.
    ASSERT_TRUE(result && *result) << (result ? result->error() : "none");
    const char c = static_cast<char>('a' + i);
    EXPECT_EQ(read_file(folder_ / std::string(1, c)), types::Bytes(20'000, static_cast<std::uint8_t>(c)));
  }
  // Six connections show that no connection was shared, and at least two open at once shows the
  // downloads really ran together.
  EXPECT_EQ(server_.connections(), 6U);
  EXPECT_GE(server_.most_at_once(), 2U);
}

TEST(FilePortLimits, BodyLimitGrowsByWholeMebibytes) {
  const FilePortTimings real;
  // The limit is 30 s plus 1 s per whole mebibyte. 1,048,575 bytes is still 0 MiB (30 s) and
  // 1,048,576 is 1 MiB (31 s). 524,288,000 bytes is 500 MiB, giving 30 + 500 = 530 s.
  EXPECT_EQ(body_time_limit(1'048'575, real), std::chrono::seconds(30));
  EXPECT_EQ(body_time_limit(1'048'576, real), std::chrono::seconds(31));
  EXPECT_EQ(body_time_limit(524'288'000, real), std::chrono::seconds(530));
}

}  // namespace
}  // namespace quorvanta::sync
