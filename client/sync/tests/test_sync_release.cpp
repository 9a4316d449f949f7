// Sync releases against the test cafe server's sync service: the chunked
// download with its faults, folder and single-file releases with their
// swaps, the refusals that leave the target untouched, and the report.
#include <gtest/gtest.h>

#include <asio/executor_work_guard.hpp>
#include <functional>

#include "quorvanta/sync/sync_targets.hpp"
#include "sync_release_fixture.hpp"

namespace quorvanta::sync::test {
namespace {

// Copies pattern_bytes(size) into a std::string, so that the same content can be handed to
// download and compared with what text_of reads back.
std::string repeated(std::size_t size) {
  const auto bytes = pattern_bytes(size);
  return std::string(bytes.begin(), bytes.end());
}

// Drives download_sync_file on its own, without a whole release, and reads back the chunk requests
// the fake sync service recorded.
class SyncDownloadTest : public SyncReleaseTest {
 protected:
  // Publishes one file, f.bin, under release sync-1 and downloads it into scratch_/stage/f.bin,
  // with the content's size as the expected size. The result is either the byte count written or
  // an error reason. The default chunk size of 65'536 is the unit that every offset in the tests
  // below is a multiple of.
  Expected<std::uint64_t, std::string> download(const std::string& content, std::uint32_t chunk_size = 65'536) {
    cs::ClientSyncManifestData manifest;
    manifest.release_id = "sync-1";
    link_->service.publish(manifest, {{"f.bin", bytes_of(content)}});
    return run(download_sync_file(sync_link().exchange, pool_.get_executor(), "sync-1", "f.bin",
                                  scratch_ / "stage" / "f.bin", content.size(), chunk_size));
  }
  // Lists the (offset, length) of each chunk request the service has recorded, in recorded order,
  // so that a test can compare the exact split.
  std::vector<std::pair<std::uint64_t, std::uint32_t>> asked() const {
    std::vector<std::pair<std::uint64_t, std::uint32_t>> out;
    for (const auto& r : link_->service.chunk_requests()) out.emplace_back(r.offset, r.length);
    return out;
  }
};

// An empty file needs no request at all, yet the staged file is still created. 65'537 bytes at
// 65'536 per chunk become one full chunk plus a one-byte chunk at offset 65'536.
TEST_F(SyncDownloadTest, SplitsIntoChunksWithAtMostFourInFlight) {
  const auto empty = download("");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, 0U);
  EXPECT_TRUE(asked().empty());
  EXPECT_TRUE(fs::exists(scratch_ / "stage" / "f.bin"));

  const std::string odd = repeated(65'537);
  ASSERT_EQ(*download(odd), 65'537U);
  EXPECT_EQ((asked()), (std::vector<std::pair<std::uint64_t, std::uint32_t>>{{0, 65'536}, {65'536, 1}}));
  EXPECT_EQ(text_of(scratch_ / "stage" / "f.bin"), odd);

  // A fresh link, so that the request list and the in-flight peak measured for the MiB download do
  // not include the earlier downloads.
  link_ = std::make_shared<FakeLink>();
  const std::string mib = repeated(1'048'576);
  ASSERT_EQ(*download(mib), 1'048'576U);
  // 1'048'576 / 65'536 = 16 chunks, yet the link never saw more than four requests waiting at
  // once.
  EXPECT_EQ(asked().size(), 16U);
  EXPECT_EQ(link_->max_in_flight, 4U);
  EXPECT_EQ(text_of(scratch_ / "stage" / "f.bin"), mib);
}

TEST_F(SyncDownloadTest, WritesAnswersArrivingOutOfOrderInOffsetOrder) {
  // The fake link hands back answers in this offset order, so chunk 0 arrives last. The content is
  // 196'603 bytes: chunks at 0, 65'536 and 131'072, the last one 65'531 bytes long. The file can
  // only match if each piece is written at its own offset, not in arrival order.
  link_->release_order = {65'536, 131'072, 0};
  const std::string content = repeated(3 * 65'536 - 5);
  ASSERT_EQ(*download(content), content.size());
  EXPECT_EQ(text_of(scratch_ / "stage" / "f.bin"), content);
}

TEST_F(SyncDownloadTest, RefusesFaultyChunks) {
  struct Case {
    ChunkFault fault;
    std::uint64_t at_offset;
    std::string reason;
  };
  // Each fault is injected only at the case's offset, into content of 3 * 65'536 - 7 = 196'601
  // bytes (three chunks). Oversize hits the last chunk, at 131'072, and LastTooEarly hits the
  // middle one; both surface as a size mismatch rather than as a chunk error.
  const std::vector<Case> cases = {
      {ChunkFault::WrongOffset, 65'536, "syncChunkOffsetMismatch"},
      {ChunkFault::WrongPath, 0, "syncChunkPathMismatch"},
      {ChunkFault::Empty, 65'536, "syncChunkEmpty"},
      {ChunkFault::Short, 0, "syncChunkPipelineEmpty"},  // a gap nothing fills
      {ChunkFault::LastTooEarly, 65'536, "syncFileSizeMismatch"},
      {ChunkFault::Oversize, 131'072, "syncFileSizeMismatch"},
      {ChunkFault::Refuse, 65'536, "chunkRefused"},
  };
  for (const auto& c : cases) {
    // A fresh link for each case, so that neither the fault hook nor the recorded requests carry
    // over from the previous case.
    link_ = std::make_shared<FakeLink>();
    link_->service.fault_for = [c](const cs::ClientSyncChunkRequest& request) {
      return request.offset == c.at_offset ? c.fault : ChunkFault::None;
    };
    const auto got = download(repeated(3 * 65'536 - 7));
    // The fault is streamed as a number, so that a failure names the case it came from.
    ASSERT_FALSE(got) << static_cast<int>(c.fault);
    EXPECT_EQ(got.error(), c.reason) << static_cast<int>(c.fault);
  }
}

TEST_F(SyncDownloadTest, AFailedFileLeavesNoChunkRequestInFlight) {
  // Chunk 0 is refused while the answers to chunks 1 to 3 are held back (a
  // fourth offset that is never asked for keeps them held).
  link_->release_order = {65'536, 131'072, 196'608, 1};
  link_->service.fault_for = [](const cs::ClientSyncChunkRequest& request) {
    return request.offset == 0 ? ChunkFault::Refuse : ChunkFault::None;
  };
  const std::string content = repeated(8 * 65'536);
  cs::ClientSyncManifestData manifest;
  manifest.release_id = "sync-1";
  link_->service.publish(manifest, {{"f.bin", bytes_of(content)}});
  // Spawned with use_future so that the test can step io_ one handler at a time and stop the
  // moment the result is ready. The held answers would otherwise keep io_.run from returning.
  auto future = asio::co_spawn(io_,
                               download_sync_file(sync_link().exchange, pool_.get_executor(), "sync-1", "f.bin",
                                                  scratch_ / "stage" / "f.bin", content.size(), 65'536),
                               asio::use_future);
  // The fixture's earlier runs may have left io_ stopped, and it must be restarted before it can
  // run again.
  io_.restart();
  while (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready) io_.run_one();
  const auto got = future.get();
  // Read before the held requests are cancelled, so this is what the failed download itself left
  // waiting.
  const std::size_t left_waiting = link_->in_flight;
  // Ends what the download left behind, so that the test ends either way.
  for (auto& held : link_->held) held.second->cancel();
  // Runs the completions of the cancelled requests, so that nothing is still queued on io_ when
  // the fixture is torn down.
  io_.run();

  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "chunkRefused");
  EXPECT_EQ(left_waiting, 0U);
  EXPECT_EQ(link_->service.chunk_requests().size(), 4U);
}

// Pieces are written on the blocking pool while later chunks are fetched; a
// write that fails still ends the download with the write's reason, with no
// request left waiting on the link and no write of its own still running.
TEST_F(SyncDownloadTest, AFailedWriteEndsTheDownloadWithNothingLeftRunning) {
  const fs::path full = "/dev/full";  // every write fails: no space left
  // Without /dev/full there is no write that reliably fails, so the test is skipped rather than
  // passed.
  if (!fs::exists(full)) GTEST_SKIP() << "no /dev/full here";
  // Twelve chunks, three windows of four, so that writes on the pool overlap fetches still in
  // flight when the first write fails.
  const std::string content = repeated(12 * 65'536);
  cs::ClientSyncManifestData manifest;
  manifest.release_id = "sync-1";
  link_->service.publish(manifest, {{"f.bin", bytes_of(content)}});
  auto future = asio::co_spawn(io_,
                               download_sync_file(sync_link().exchange, pool_.get_executor(), "sync-1", "f.bin", full,
                                                  content.size(), 65'536),
                               asio::use_future);
  io_.restart();
  while (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready) io_.run_one();
  const auto got = future.get();
  const std::size_t left_waiting = link_->in_flight;
  // Lets anything still queued finish before the fixture goes away.
  io_.run();

  ASSERT_FALSE(got);
  // rfind at position 0 checks for a prefix only; the write's own reason after the colon varies by
  // platform.
  EXPECT_EQ(got.error().rfind("syncStageWriteFailed:", 0), 0U) << got.error();
  EXPECT_EQ(left_waiting, 0U);
}

// On POSIX a backslash is an ordinary name character, so sub\c is one file in the target folder,
// not a file c in a folder sub. Both listed files already match, so nothing is downloaded, and
// only the unlisted gone is deleted.
TEST_F(SyncReleaseTest, AFolderReleaseComparesBackslashEntriesAsListed) {
  const fs::path target = root() / "pack";
  fs::create_directories(target);
  write_file(target / "a", "a");
  write_file(target / "sub\\c", "c");  // one name holding a backslash
  write_file(target / "gone", "x");
  publish("sync-6", target, true, {{"a", "a"}, {"sub\\c", "c"}}, true);
  const auto counts = release("sync-6", options());
  ASSERT_TRUE(counts) << counts.error();
  EXPECT_EQ(counts->deleted_files, 1U);
  EXPECT_EQ(counts->bytes_downloaded, 0U);
  EXPECT_EQ(tree(target), (std::map<std::string, std::string>{{"a", "a"}, {"sub\\c", "c"}}));
}

// app.cfg is a link leading out of the target and alias.cfg a link to real.cfg inside it. The two
// links count as updated and are replaced by plain files. real.cfg already matches and is reused.
// 4 + 3 bytes are "same" and "new".
TEST_F(SyncReleaseTest, ALinkedFileInTheTargetIsUpdatedNeverWrittenThrough) {
  const fs::path target = root() / "pack";
  const fs::path outside = root() / "private";
  fs::create_directories(outside);
  fs::create_directories(target);
  write_file(outside / "app.cfg", "same");
  write_file(target / "real.cfg", "same");
  fs::create_symlink(outside / "app.cfg", target / "app.cfg");
  fs::create_symlink(target / "real.cfg", target / "alias.cfg");
  publish("sync-7", target, true, {{"app.cfg", "same"}, {"alias.cfg", "new"}, {"real.cfg", "same"}});
  const auto counts = release("sync-7", options());
  ASSERT_TRUE(counts) << counts.error();
  EXPECT_EQ(counts->added_files, 0U);
  EXPECT_EQ(counts->updated_files, 2U);
  // The file behind the link that leads out is fetched, not copied from there.
  EXPECT_EQ(counts->bytes_downloaded, 4U + 3U);
  EXPECT_EQ(tree(target),
            (std::map<std::string, std::string>{{"alias.cfg", "new"}, {"app.cfg", "same"}, {"real.cfg", "same"}}));
  // The file behind the outer link is unchanged, so the update replaced the link instead of
  // writing through it.
  EXPECT_EQ(text_of(outside / "app.cfg"), "same");
}

// Single-file mode with a target under folders that do not exist yet. Neither refusal may create
// those folders or request a chunk.
TEST_F(SyncReleaseTest, ABadSingleFileManifestCreatesNothing) {
  const fs::path target = root() / "new" / "deeper" / "app.cfg";
  const std::vector<std::pair<Files, std::string>> cases = {
      {{}, "syncManifestFileEntryMissing"},
      {{{"app.cfg", "v1"}, {"other.cfg", "v2"}}, "syncManifestFileModeInvalid"},
  };
  for (const auto& c : cases) {
    publish("sync-9", target, false, c.first);
    const auto got = release("sync-9", options());
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), c.second);
    // root() stays empty, so not even new/deeper was created before the manifest was refused.
    EXPECT_TRUE(fs::is_empty(root())) << c.second;
    EXPECT_TRUE(link_->service.chunk_requests().empty());
  }
}

// a.txt matches and is reused. b.txt changes, sub/c.txt is new, and old/x is unlisted and deleted.
// The bytes are 6 for "after!" and 8 for "new file".
TEST_F(SyncReleaseTest, FolderReleaseReusesUnchangedFilesAndSwapsTheWholeFolder) {
  const fs::path target = root() / "games" / "pack";
  fs::create_directories(target / "old");
  write_file(target / "a.txt", "same");
  write_file(target / "b.txt", "before");
  write_file(target / "old" / "x", "unlisted");
  publish("sync-3-a", target, true, {{"a.txt", "same"}, {"b.txt", "after!"}, {"sub/c.txt", "new file"}}, true);

  const auto counts = release("sync-3-a", options());
  ASSERT_TRUE(counts) << counts.error();
  EXPECT_EQ(counts->added_files, 1U);
  EXPECT_EQ(counts->updated_files, 1U);
  EXPECT_EQ(counts->deleted_files, 1U);
  EXPECT_EQ(counts->bytes_downloaded, 6U + 8U);
  const std::map<std::string, std::string> want{
      {"a.txt", "same"}, {"b.txt", "after!"}, {"sub/", ""}, {"sub/c.txt", "new file"}};
  EXPECT_EQ(tree(target), want);
  // The parent's tree is the target's entries, each under pack/, plus pack/ itself: five entries,
  // and nothing else beside the target.
  EXPECT_EQ(tree(target.parent_path()).size(), want.size() + 1);  // no stage or backup left beside it

  // The same release again finds everything current and downloads nothing.
  const auto requests = link_->service.chunk_requests().size();
  const auto again = release("sync-3-a", options());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->bytes_downloaded, 0U);
  EXPECT_EQ(link_->service.chunk_requests().size(), requests);
  EXPECT_EQ(tree(target), want);
}

TEST_F(SyncReleaseTest, SingleFileReleaseReplacesTheFileThroughItsStagingName) {
  const fs::path target = root() / "cfg" / "app.cfg";
  publish("sync-7-a", target, false, {{"app.cfg", "v2"}});
  const auto added = release("sync-7-a", options());
  ASSERT_TRUE(added) << added.error();
  EXPECT_EQ(added->added_files, 1U);
  EXPECT_EQ(text_of(target), "v2");

  // A single-file release asks for its one chunk by the entry's own name, not by the target path.
  const auto chunks = link_->service.chunk_requests();
  ASSERT_EQ(chunks.size(), 1U);
  EXPECT_EQ(chunks[0].relative_path, "app.cfg");
  write_file(target, "v1");
  publish("sync-8-a", target, false, {{"app.cfg", "v2"}});
  const auto updated = release("sync-8-a", options());
  ASSERT_TRUE(updated);
  EXPECT_EQ(updated->updated_files, 1U);
  EXPECT_EQ(text_of(target), "v2");
  EXPECT_EQ(tree(target.parent_path()), (std::map<std::string, std::string>{{"app.cfg", "v2"}}));
}

TEST_F(SyncReleaseTest, RefusedReleasesLeaveTheTargetAsItWas) {
  const fs::path target = root() / "pack";
  struct Case {
    std::string name;
    std::function<void(cs::ClientSyncManifestData&)> change;
    std::string reason;
  };
  // Each case changes one thing in an otherwise valid two-file folder manifest. Every case must
  // fail and leave only the old pack/a.txt.
  const std::vector<Case> cases = {
      {"other release id", [](auto& m) { m.release_id = "sync-99"; }, "syncManifestReleaseMismatch"},
      {"relative target", [](auto& m) { m.target_path = "Games/x"; }, "syncTargetMustBeAbsolutePath"},
      {"system folder", [](auto& m) { m.target_path = "/etc/quorvanta-test"; }, "syncTargetNotAllowed"},
      {"climbing target", [&](auto& m) { m.target_path = (target / ".." / ".." / "x").string(); },
       "syncTargetNotAllowed"},
      {"entry climbing out", [](auto& m) { m.files[1].relative_path = "../escape.txt"; }, "syncRelativePathInvalid"},
      {"absolute entry", [](auto& m) { m.files[1].relative_path = "/tmp/escape.txt"; }, "syncRelativePathInvalid"},
      {"wrong digest", [](auto& m) { m.files[1].sha256 = std::string(64, '0'); }, "syncStageChecksumMismatch"},
      // Found once the next file's staging file was already made.
      {"wrong digest before another file", [](auto& m) { m.files[0].sha256 = std::string(64, '0'); },
       "syncStageChecksumMismatch"},
      {"single file, two entries", [](auto& m) { m.target_is_dir = false; }, "syncManifestFileModeInvalid"},
      {"single file, no entry",
       [](auto& m) {
         // Single-file mode whose only entry is of kind directory, so there is no file entry to
         // install.
         m.target_is_dir = false;
         m.files = {cs::ClientSyncEntry{"d", "directory", 0, ""}};
       },
       "syncManifestFileEntryMissing"},
  };
  const Files files{{"a.txt", "new a"}, {"b.txt", "new b"}};
  for (const auto& c : cases) {
    // The target is rebuilt for each case, so that a case which wrongly wrote something cannot
    // hide the next case's result.
    fs::remove_all(target);
    fs::create_directories(target);
    write_file(target / "a.txt", "old a");
    auto manifest = manifest_of("sync-5", target, true, files);
    c.change(manifest);
    // Published under sync-5 whatever release id the change set, so that the other-release-id case
    // reaches the client's own id check.
    link_->service.publish_as("sync-5", manifest, contents_of(files));
    const auto got = release("sync-5", options());
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error(), c.reason) << c.name;
    // Checked from root(), not from the target, so that a staging or backup entry left beside pack
    // also shows up as a difference.
    EXPECT_EQ(tree(root()), (std::map<std::string, std::string>{{"pack/", ""}, {"pack/a.txt", "old a"}})) << c.name;
  }
}

// A directory link inside the target leads to a private folder that holds exactly the listed
// content.
TEST_F(SyncReleaseTest, LinksInsideTheTargetAreNeverReadThrough) {
  const fs::path target = root() / "pack";
  const fs::path outside = root() / "private";
  fs::create_directories(outside);
  write_file(outside / "secret", "the secret");
  fs::create_directories(target);
  fs::create_directory_symlink(outside, target / "link");
  publish("sync-4", target, true, {{"link/secret", "the secret"}});
  const auto counts = release("sync-4", options());
  ASSERT_TRUE(counts) << counts.error();
  // Present behind the link, but fetched from the server rather than copied
  // from there.
  EXPECT_EQ(counts->updated_files, 1U);
  // Ten bytes, the length of "the secret": the content is fetched even though an identical file is
  // reachable through the link. The link is then replaced by a real folder, and the private file
  // is left as it was.
  EXPECT_EQ(counts->bytes_downloaded, 10U);
  EXPECT_FALSE(fs::is_symlink(target / "link"));
  EXPECT_EQ(text_of(outside / "secret"), "the secret");
}

TEST_F(SyncReleaseTest, AnOlderReleaseIsSkippedAndEveryOutcomeIsReported) {
  const fs::path target = root() / "ordered";
  publish("sync-2-a", target, true, {{"a", "x"}});
  // Marks sync-9-z as the newest release seen for this target. sync-2-a is then older and is
  // skipped. sync-10-a is newer, so release ids are compared by their number, 10 > 9, not as text,
  // where sync-10 would sort before sync-9.
  ASSERT_TRUE(mark_latest_sync_release(normalize_sync_target_lock_key(target), "sync-9-z"));
  run(run_sync_release_and_report(sync_link(), "sync-2-a", options()));
  publish("sync-10-a", target, true, {{"a", "x"}});
  run(run_sync_release_and_report(sync_link(), "sync-10-a", options()));
  const auto reports = link_->service.reports();
  ASSERT_EQ(reports.size(), 2U);
  EXPECT_EQ(reports[0], cs::sync_failure_report("sync-2-a", "syncReleaseSuperseded"));
  EXPECT_EQ(reports[0].status, "skipped");
  EXPECT_EQ(reports[1], cs::sync_success_report("sync-10-a", SyncCounts{1, 0, 0, 1}));
  // The installed file lands inside the target folder, and nothing is written beside it in the
  // parent.
  EXPECT_FALSE(fs::exists(target.parent_path() / "a"));
  EXPECT_EQ(text_of(target / "a"), "x");
}

// A blocking pool that the test runs by hand on its own thread, newest job
// first: an order a busy pool may well take (of a piece's write and its
// digest, handed over together, the digest runs first), made repeatable.
class NewestFirstPool {
 public:
  // A minimal Asio executor: execute only queues the job on the pool, and jobs run only when
  // run_newest is called.
  class Executor {
   public:
    explicit Executor(NewestFirstPool* pool) noexcept : pool_(pool) {}
    template <class F>
    void execute(F&& job) const {
      // Asio's jobs may be move-only; std::function wants a copyable one.
      auto held = std::make_shared<std::decay_t<F>>(std::forward<F>(job));
      pool_->jobs_.emplace_back([held] { std::move(*held)(); });
    }
    // The pool's own execution_context answers the context query, which Asio requires of every
    // executor.
    asio::execution_context& query(asio::execution::context_t) const noexcept { return pool_->context_; }
    // Declaring blocking.never tells Asio that execute never runs a job inline, which holds
    // because execute only queues it.
    static constexpr asio::execution::blocking_t query(asio::execution::blocking_t) noexcept {
      return asio::execution::blocking.never;
    }
    // The executor already never blocks, so requiring never-blocking returns it unchanged.
    Executor require(asio::execution::blocking_t::never_t) const noexcept { return *this; }
    // Executors are equal when they share a pool, as Asio's executor concept requires.
    friend bool operator==(const Executor& a, const Executor& b) noexcept { return a.pool_ == b.pool_; }
    friend bool operator!=(const Executor& a, const Executor& b) noexcept { return a.pool_ != b.pool_; }

   private:
    NewestFirstPool* pool_;
  };

  Executor get_executor() noexcept { return Executor(this); }

  // Runs the most recently queued job and returns false once the queue is empty. The job is moved
  // out and popped before it runs, because a job may queue further jobs into jobs_ while it runs.
  bool run_newest() {
    if (jobs_.empty()) return false;
    auto job = std::move(jobs_.back());
    jobs_.pop_back();
    job();
    return true;
  }

 private:
  asio::execution_context context_;
  std::vector<std::function<void()>> jobs_;
};

class SyncReleaseNewestFirstTest : public SyncReleaseTest {
 protected:
  // The release with its file work on the hand-run pool: the pool's newest
  // job runs whenever nothing else is ready, until nothing is left anywhere.
  Expected<SyncCounts, std::string> release_newest_first(const std::string& id) {
    // The release's file work goes to the hand-run pool, while its coroutine and the fake link
    // stay on io_.
    auto o = options();
    o.blocking_executor = pool_by_hand_.get_executor();
    auto future = asio::co_spawn(io_, run_client_sync_release(sync_link(), id, std::move(o)), asio::use_future);
    io_.restart();
    // Keeps io_ from stopping while its own queue is empty but a pool job is about to post back to
    // it. Without the guard, a stopped io_ would run nothing more.
    auto busy = asio::make_work_guard(io_);
    // io_ handlers that are ready always run first. Only when none is ready does one pool job run,
    // newest first. The loop ends when both are empty.
    while (io_.poll_one() > 0 || pool_by_hand_.run_newest()) {
    }
    busy.reset();
    // A release still unfinished once everything is drained would block forever on get, so it
    // becomes an error instead.
    if (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      return unexpected(std::string("the release never ended"));
    }
    return future.get();
  }

  NewestFirstPool pool_by_hand_;
};

// A manifest that names one path twice, a large file and then a short one:
// the later entry wins, and the staged file holds exactly the bytes its
// digest was taken from, whichever order the pool runs the file work in.
// The second run finds the short file installed and copies it instead.
TEST_F(SyncReleaseNewestFirstTest, APathNamedTwiceLeavesTheLaterEntryWhole) {
  // 2 MiB + 4'321 bytes: large enough for several chunk windows, while the later entry is short.
  const std::string large = repeated(2 * 1024 * 1024 + 4'321);
  struct Case {
    std::string first;
    std::string second;
    std::string later;  // the second entry's content
  };
  // Named twice alike, the server has one content for both: the later, short
  // entry asks for its first bytes only.
  const std::vector<Case> cases = {
      {"a", "a", large.substr(0, 1'000)},
      {"a", "./a", "the later entry, short"},
  };
  // Gives each case its own release id (sync-40, sync-41) and its own target folder.
  int n = 0;
  for (const auto& c : cases) {
    const std::string id = "sync-" + std::to_string(40 + n++);
    const fs::path target = root() / ("twice-" + id);
    cs::ClientSyncManifestData manifest = manifest_of(id, target, true, {});
    manifest.files = {SyncService::file_entry(c.first, bytes_of(large)),
                      SyncService::file_entry(c.second, bytes_of(c.later))};
    // When both entries name the same text, the server holds one content, the large one. The short
    // entry is then served its first 1'000 bytes.
    std::map<std::string, types::Bytes> contents{{c.first, bytes_of(large)}};
    if (c.second != c.first) contents[c.second] = bytes_of(c.later);
    link_->service.publish(manifest, contents);
    // The second run starts from the installed short file, so it takes the copy path rather than
    // the download.
    for (const int run_number : {1, 2}) {
      const auto counts = release_newest_first(id);
      ASSERT_TRUE(counts) << c.second << " run " << run_number << ": " << counts.error();
      const auto installed = tree(target);
      // An empty string when a is missing, so that the check below fails instead of at() throwing.
      const std::string held = installed.count("a") != 0 ? installed.at("a") : std::string();
      EXPECT_EQ(installed.size(), 1U) << c.second << " run " << run_number;
      // Compared whole, reported by size: the content runs to megabytes.
      EXPECT_TRUE(held == c.later) << c.second << " run " << run_number << ": " << held.size()
                                   << " bytes installed, the later entry has " << c.later.size();
    }
  }
}

TEST(SyncSwap, RollsBackWhenTheNewContentCannotBeMovedIn) {
  ScratchFolder scratch;
  const auto target = scratch / "t";
  const auto backup = scratch / "backup";
  fs::create_directories(target);
  write_file(target / "f", "old");
  // A stage that does not exist cannot be moved in. The error carries the system's reason, and the
  // target is moved back from the backup, which is then gone.
  const auto failed = swap_sync_stage(scratch / "missing-stage", target, backup, true, std::chrono::milliseconds(1));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "syncTargetSwapFailed:No such file or directory");
  EXPECT_EQ(text_of(target / "f"), "old");
  EXPECT_FALSE(fs::exists(backup));

  fs::create_directories(scratch / "stage");
  write_file(scratch / "stage" / "f", "new");
  // With a real stage, the swap succeeds and leaves neither the backup nor the stage behind.
  ASSERT_TRUE(swap_sync_stage(scratch / "stage", target, backup, true, std::chrono::milliseconds(1)));
  EXPECT_EQ(text_of(target / "f"), "new");
  EXPECT_FALSE(fs::exists(backup));
  EXPECT_FALSE(fs::exists(scratch / "stage"));
}

}  // namespace
}  // namespace quorvanta::sync::test
