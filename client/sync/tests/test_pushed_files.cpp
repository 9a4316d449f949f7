/*
 * Tests the receiving side of files pushed by the server. pushed_file_name reduces an incoming
 * name to a safe last component. receive_pushed_files downloads each FileInfo over a
 * FilePortServer into a "Quorvanta" folder under the downloads folder, reports each step through
 * send_status, and hands selected files to open_file. The fixture records reports and opener calls
 * under a mutex, because they come from the runtime's threads. It reads them once push has
 * returned. Separate tests cover removing stale hidden part files at start-up and finding the
 * downloads folder from the XDG user-dirs file.
 */
#include "quorvanta/sync/pushed_files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <set>
#include <stdexcept>
#include <vector>

#include "quorvanta/test_support/file_port_server.hpp"
#include "quorvanta/test_support/run.hpp"
#include "sync_fixture.hpp"

namespace quorvanta::sync {
namespace {

using namespace test;
using test_support::FilePortReply;
using test_support::FilePortServer;
using State = FileTransferState;

TEST(PushedFileName, KeepsOnlyTheLastComponent) {
  // Both separators are honoured, and trailing "/" or "/." is dropped. Anything that leaves no
  // usable name falls back to "download.bin": empty, ".", "..", a name ending in "..", an embedded
  // NUL, or a stray high byte. A leading dash is kept unchanged.
  const std::pair<std::string, std::string> cases[] = {
      {"report.pdf", "report.pdf"},
      {"../../reports/q1.pdf", "q1.pdf"},
      {"..\\..\\reports\\q2.pdf", "q2.pdf"},
      {"/etc/passwd", "passwd"},
      {"folder/", "folder"},
      {"a/./", "a"},
      {"", "download.bin"},
      {"/", "download.bin"},
      {".", "download.bin"},
      {"..", "download.bin"},
      {"a/..", "download.bin"},
      {std::string("a\0b", 3), "download.bin"},
      {"\xC3", "download.bin"},
      {"-rf", "-rf"},
  };
  for (const auto& c : cases) EXPECT_EQ(pushed_file_name(c.first), c.second) << c.first;
}

class PushedFilesTest : public ::testing::Test {
 protected:
  // Both send_status and open_file append to shared vectors under mutex_, because they can run on
  // other threads during a push. The opener returns opener_result_, which starts as success so the
  // files marked for opening reach Launched.
  PushedFileContext context() {
    PushedFileContext c;
    c.server_host = "127.0.0.1";
    c.file_port = server_.port();
    c.protocol_password = "pw";
    c.downloads_folder = downloads_.path();
    c.send_status = [this](FileTransferStatusData status) -> asio::awaitable<void> {
      std::lock_guard lock(mutex_);
      reports_.push_back(std::move(status));
      co_return;
    };
    c.open_file = [this](const std::string& path) -> Expected<void, std::string> {
      std::lock_guard lock(mutex_);
      opened_.push_back(path);
      return opener_result_;
    };
    // At 40 ms, a transfer lasting a few hundred milliseconds yields several Progress reports.
    c.progress_period = std::chrono::milliseconds(40);
    c.timings = FilePortTimings{};  // no test here waits for a limit: a loaded machine must not meet one
    return c;
  }

  // Each call builds and tears down its own runtime, so by the time push returns every report and
  // opener call has been recorded.
  void push(std::vector<FileInfo> files) {
    test_support::Runtime runtime(test_support::RuntimeOptions{2, 2});
    auto c = context();
    c.blocking_executor = runtime.blocking_executor();
    test_support::run_on(runtime, receive_pushed_files(std::move(c), std::move(files)));
  }

  // The states reported, Progress reports left out.
  std::vector<State> milestones() {
    std::lock_guard lock(mutex_);
    std::vector<State> states;
    for (const auto& r : reports_) {
      if (r.state != State::Progress) states.push_back(r.state);
    }
    return states;
  }
  // Callers use this only after a push that reported something; an empty reports_ has no back().
  FileTransferStatusData last_report() {
    std::lock_guard lock(mutex_);
    return reports_.back();
  }
  fs::path folder() const { return downloads_.path() / "Quorvanta"; }

  FilePortServer server_;
  ScratchFolder downloads_;
  std::mutex mutex_;
  std::vector<FileTransferStatusData> reports_;
  std::vector<std::string> opened_;
  Expected<void, std::string> opener_result_;
};

TEST_F(PushedFilesTest, ArrivesAndIsOpenedThroughTheOpener) {
  server_.on_request([](const FileDownloadRequest&) { return FilePortReply::file(pattern_bytes(3'000)); });
  // With true as the first FileInfo field, the file goes on to the opener after it arrives. Files
  // with false stop at Arrived.
  push({FileInfo{true, "../../reports/q1.pdf", 3'000, "asset-7"}});

  EXPECT_EQ(milestones(), (std::vector<State>{State::Started, State::Arrived, State::Launched}));
  const auto last = last_report();
  EXPECT_EQ(last.transfer_id, "asset-7");
  // The report keeps the name exactly as received, but the stored file is named by its last
  // component only.
  EXPECT_EQ(last.file_name, "../../reports/q1.pdf");  // as received
  EXPECT_EQ(last.received, 3'000U);
  EXPECT_EQ(last.total, 3'000U);
  const fs::path stored = folder() / "q1.pdf";
  EXPECT_EQ(read_file(stored), pattern_bytes(3'000));
  EXPECT_EQ(opened_, std::vector<std::string>{stored.string()});
  struct stat info {};
  ASSERT_EQ(::stat(stored.c_str(), &info), 0);
  // The mask 0111 covers every execute bit, so none may be set.
  EXPECT_EQ(info.st_mode & 0111, 0U) << "a pushed file is never made executable";
  EXPECT_EQ(server_.requests().at(0), (FileDownloadRequest{"asset-7", "push", "pw"}));
  // Only the file itself is left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder()), fs::directory_iterator()), 1);
}

TEST_F(PushedFilesTest, EachFileEndsInItsOwnLastState) {
  server_.on_request([](const FileDownloadRequest& request) {
    if (request.asset_id == "cut") {
      auto reply = FilePortReply::file(pattern_bytes(70'000));
      reply.header.size = 100'000;
      return reply;
    }
    if (request.asset_id == "refused") return FilePortReply::refuse("gone");
    return FilePortReply::file(types::Bytes(10, static_cast<std::uint8_t>(request.asset_id[0])));
  });
  // The files are handled in order and each ends in one state. "cut" delivers 70,000 of 100,000
  // bytes. "refused" fails before any byte arrives. The second "a.txt" is filled with 's', the
  // first letter of "second", so its content shows which copy won.
  push({FileInfo{false, "a.txt", 10, "kept"}, FileInfo{true, "b.bin", 100'000, "cut"},
        FileInfo{true, "c.bin", 5, "refused"}, FileInfo{false, "a.txt", 10, "second"}});

  std::vector<FileTransferStatusData> finals;
  for (const auto& r : reports_) {
    if (r.state == State::Arrived || r.state == State::Failed || r.state == State::Launched) finals.push_back(r);
  }
  // There are exactly four finals, one per file, so the two failed files marked for opening never
  // reach the opener.
  ASSERT_EQ(finals.size(), 4U);
  EXPECT_EQ(finals[0].state, State::Arrived);
  EXPECT_EQ(finals[1].state, State::Failed);
  EXPECT_EQ(finals[1].received, 70'000U);
  EXPECT_EQ(finals[1].error, "connection closed prematurely, 30000 bytes remaining");
  EXPECT_EQ(finals[2].state, State::Failed);
  EXPECT_EQ(finals[2].received, 0U);
  EXPECT_EQ(finals[2].error, "server error: gone");
  EXPECT_EQ(finals[3].state, State::Arrived);
  // Nothing opened, no partial file, and the second "a.txt" replaced the first.
  EXPECT_TRUE(opened_.empty());
  EXPECT_FALSE(fs::exists(folder() / "b.bin"));
  EXPECT_FALSE(fs::exists(folder() / "c.bin"));
  EXPECT_EQ(read_file(folder() / "a.txt"), types::Bytes(10, 's'));
  EXPECT_EQ(std::distance(fs::directory_iterator(folder()), fs::directory_iterator()), 1);
}

TEST_F(PushedFilesTest, NamesUpToTheFileNameLimitArrive) {
  server_.on_request([](const FileDownloadRequest&) { return FilePortReply::file(pattern_bytes(5'000)); });
  // The 255-byte name is sent behind "dir/", so it also checks that the longest allowed name
  // survives prefix stripping.
  const std::string long_name = std::string(246, 'n') + ".bin";  // 250 bytes
  const std::string longest = std::string(251, 'x') + ".iso";    // 255 bytes, NAME_MAX
  push({FileInfo{false, long_name, 5'000, "long"}, FileInfo{false, "dir/" + longest, 5'000, "longest"}});

  EXPECT_EQ(milestones(), (std::vector<State>{State::Started, State::Arrived, State::Started, State::Arrived}));
  EXPECT_EQ(read_file(folder() / long_name), pattern_bytes(5'000));
  EXPECT_EQ(read_file(folder() / longest), pattern_bytes(5'000));
  EXPECT_EQ(std::distance(fs::directory_iterator(folder()), fs::directory_iterator()), 2);
}

TEST_F(PushedFilesTest, OpenerFailuresAreReported) {
  server_.on_request([](const FileDownloadRequest&) { return FilePortReply::file(pattern_bytes(4)); });
  opener_result_ = unexpected(std::string("open failed: no handler"));
  push({FileInfo{true, "x.pdf", 4, "x"}});
  EXPECT_EQ(milestones(), (std::vector<State>{State::Started, State::Arrived, State::Failed}));
  EXPECT_EQ(last_report().error, "open failed: no handler");
  EXPECT_EQ(last_report().received, 4U);

  // The first push has finished, so the reports can be cleared without the lock before the second
  // run.
  reports_.clear();
  test_support::Runtime runtime(test_support::RuntimeOptions{2, 2});
  auto c = context();
  c.blocking_executor = runtime.blocking_executor();
  // An opener that throws must become a Failed report whose text carries the "spawn: " prefix and
  // the exception's message.
  c.open_file = [](const std::string&) -> Expected<void, std::string> { throw std::runtime_error("pool gone"); };
  test_support::run_on(runtime, receive_pushed_files(std::move(c), {FileInfo{true, "y.pdf", 4, "y"}}));
  EXPECT_EQ(last_report().state, State::Failed);
  EXPECT_EQ(last_report().error, "spawn: pool gone");
}

TEST_F(PushedFilesTest, ProgressIsReportedWhileTheCountMoves) {
  server_.on_request([](const FileDownloadRequest&) {
    // Ten chunks of 4,000 bytes, 25 ms apart, take about 225 ms. With a 40 ms period this gives at
    // least two Progress reports.
    auto reply = FilePortReply::file(pattern_bytes(40'000));
    reply.chunk = 4'000;
    reply.between_chunks = std::chrono::milliseconds(25);
    return reply;
  });
  push({FileInfo{false, "slow.bin", 40'000, "slow"}});
  std::vector<std::uint64_t> counts;
  for (const auto& r : reports_) {
    if (r.state == State::Progress) counts.push_back(r.received);
  }
  ASSERT_GE(counts.size(), 2U);
  // Equal counts would mean a report was sent while nothing moved; strictly rising counts show
  // those are skipped.
  for (std::size_t i = 1; i < counts.size(); ++i) EXPECT_GT(counts[i], counts[i - 1]) << "unchanged counts are skipped";
  EXPECT_EQ(milestones().back(), State::Arrived);
}

TEST_F(PushedFilesTest, FolderThatIsNotOursIsRefused) {
  // A link planted where the folder should be, and a file in its place.
  ScratchFolder elsewhere;
  // The folder's place is taken by a link to another scratch folder. The push must fail on the
  // destination before downloading anything.
  fs::create_symlink(elsewhere.path(), folder());
  push({FileInfo{false, "a.txt", 1, "a"}});
  EXPECT_EQ(milestones(), (std::vector<State>{State::Started, State::Failed}));
  EXPECT_TRUE(last_report().error.starts_with("destDir: ")) << last_report().error;
  EXPECT_EQ(last_report().received, 0U);
  EXPECT_TRUE(fs::is_empty(elsewhere.path()));
  // No request reached the server, so the refusal happens before the download starts.
  EXPECT_TRUE(server_.requests().empty());
}

// The hidden files of transfers a crash ended go at start-up; nothing else
// in the folder does, and no link is followed, not even the folder's own.
TEST(StalePushedFileParts, OnlyLeftoversOfTheExactFormGo) {
  ScratchFolder downloads;
  ScratchFolder elsewhere;
  const fs::path folder = downloads / "Quorvanta";
  fs::create_directories(folder);
  fs::create_directories(elsewhere / "dir");
  write_file(elsewhere / "target.part", "not ours to remove");
  const auto listing = [](const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
    return names;
  };

  // Only hidden regular files named ".quorvanta-push-<digits>-<digits>.part" are removed. Every
  // kept name breaks one part of that form: no dot, extra suffix, a missing, empty or non-digit
  // number, upper case, or three numbers. Also kept are a link, a link to a folder, a real folder,
  // and a name carrying this process's own id.
  const std::vector<std::string> leftovers = {".quorvanta-push-4242-1.part", ".quorvanta-push-1-17.part"};
  const std::set<std::string> kept = {
      "quorvanta-push-4242-1.part",       ".quorvanta-push-4242-1.part.txt", ".quorvanta-push-4242.part",
      ".quorvanta-push--1.part",          ".quorvanta-push-42a-1.part",      ".Quorvanta-push-4242-1.part",
      ".quorvanta-push-4242-1-2.part",    ".quorvanta-push-4242-.part",      "report.pdf",
      ".quorvanta-push-4242-5.part",      ".quorvanta-push-4242-6.part",     ".quorvanta-push-4242-7.part",
      ".quorvanta-push-" + std::to_string(::getpid()) + "-3.part",  // a transfer of this process
  };
  for (const auto& name : leftovers) write_file(folder / name, "half");
  for (const auto& name : kept) {
    if (name == ".quorvanta-push-4242-5.part") {
      // This link points at a file outside the folder that matches the .part form; neither the
      // link nor its target may be touched.
      fs::create_symlink(elsewhere / "target.part", folder / name);
    } else if (name == ".quorvanta-push-4242-6.part") {
      fs::create_directory_symlink(elsewhere / "dir", folder / name);
    } else if (name == ".quorvanta-push-4242-7.part") {
      fs::create_directories(folder / name);
      write_file(folder / name / "inside", "x");
    } else {
      write_file(folder / name, "kept");
    }
  }
  cleanup_stale_pushed_file_parts(downloads.path());
  EXPECT_EQ(listing(folder), kept);
  EXPECT_EQ(text_of_file(elsewhere / "target.part"), "not ours to remove");
  EXPECT_TRUE(fs::exists(folder / ".quorvanta-push-4242-7.part" / "inside"));

  // A link where the folder should be is not followed.
  ScratchFolder other_downloads;
  write_file(elsewhere / ".quorvanta-push-4242-1.part", "behind a link");
  // Here "Quorvanta" itself is a link to the folder that holds a matching leftover, and cleanup
  // must not reach through it.
  fs::create_directory_symlink(elsewhere.path(), other_downloads / "Quorvanta");
  cleanup_stale_pushed_file_parts(other_downloads.path());
  EXPECT_EQ(text_of_file(elsewhere / ".quorvanta-push-4242-1.part"), "behind a link");
}

TEST(UserDownloadsFolder, ReadsTheUserDirsFile) {
  ScratchFolder config;
  // The file names the folder as "$HOME/Fetched". With HOME set to /home/someone, the expected
  // result shows $HOME being expanded.
  write_file(config / "user-dirs.dirs", "# written by xdg-user-dirs-update\nXDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n");
  const char* old_home = std::getenv("HOME");
  // HOME is saved and restored because the test changes the process-wide environment, which other
  // tests in the same binary can read.
  const std::string saved_home = old_home ? old_home : "";
  ::setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
  ::setenv("HOME", "/home/someone", 1);
  EXPECT_EQ(user_downloads_folder(), fs::path("/home/someone/Fetched"));
  ::unsetenv("XDG_CONFIG_HOME");
  ::setenv("HOME", saved_home.c_str(), 1);
}

}  // namespace
}  // namespace quorvanta::sync
