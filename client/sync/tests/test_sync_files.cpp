// The sync file helpers, the target claims and release ordering, and the
// policy of where releases may write.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include "quorvanta/sync/sync_files.hpp"
#include "quorvanta/sync/sync_targets.hpp"
#include "quorvanta/types/crypto/hash.hpp"
#include "sync_fixture.hpp"

namespace quorvanta::sync {
namespace {

using namespace std::chrono_literals;
using test::ScratchFolder;
using test::write_file;

// Hex SHA-256 of bytes held in memory, used as the reference for the streamed file checksum.
std::string sha_of(const types::Bytes& bytes) {
  return types::crypto::to_hex(types::crypto::sha256(bytes));
}

// Repeated slashes and "." segments collapse, and surrounding whitespace and a trailing slash go.
// A backslash stays an ordinary character.
TEST(SyncRelativePath, SanitisesOrRefuses) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a//b/./c/", "a/b/c"},
      {"./a", "a"},
      {"  a/b \t", "a/b"},
      {"a\\b", "a\\b"},
      {"", ""},
      {"   ", ""},
      {"/etc/x", ""},
      {"a/../b", ""},
      {"..", ""},
      {".", ""},
      {"./", ""},
      {std::string("a\0b", 3), ""},
  };
  for (const auto& [input, want] : cases) {
    const auto got = sanitize_sync_relative_path(input);
    // An empty want means refusal, since no accepted input yields an empty path.
    if (want.empty()) {
      ASSERT_FALSE(got) << input;
      EXPECT_EQ(got.error(), "syncRelativePathInvalid") << input;
    } else {
      ASSERT_TRUE(got) << input;
      EXPECT_EQ(*got, want) << input;
    }
  }
}

TEST(SyncChecksum, StreamsBlocksToTheSameDigestAsWholeContent) {
  ScratchFolder scratch;
  // The sizes cover an empty file, exactly 65,536 bytes, one byte more, and a larger size that is
  // not a multiple of it.
  for (std::size_t size : {std::size_t{0}, std::size_t{65'536}, std::size_t{65'537}, std::size_t{200'003}}) {
    const auto content = test::pattern_bytes(size);
    const auto path = scratch / ("f" + std::to_string(size));
    write_file(path, std::string_view(reinterpret_cast<const char*>(content.data()), content.size()));
    const auto digest = checksum_file_sha256(path);
    ASSERT_TRUE(digest);
    EXPECT_EQ(*digest, sha_of(content)) << size;
  }
  // A missing file fails at open. A folder opens but fails on read, so each error has its own
  // prefix.
  const auto missing = checksum_file_sha256(scratch / "nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().rfind("syncFileOpenFailed:", 0), 0U);
  const auto folder = checksum_file_sha256(scratch.path());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().rfind("syncFileReadFailed:", 0), 0U);
}

TEST(SyncRename, RetriesThenReportsTheLabelAndSystemText) {
  ScratchFolder scratch;
  write_file(scratch / "a", "x");
  const auto start = std::chrono::steady_clock::now();
  // The destination's folder does not exist, so every attempt fails and the last system text
  // follows the label.
  const auto failed = rename_with_retry(scratch / "a", scratch / "missing" / "b", "syncTargetSwapFailed", 1ms);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "syncTargetSwapFailed:No such file or directory");
  EXPECT_GE(std::chrono::steady_clock::now() - start, 7ms);  // 7 pauses between 8 attempts
  // The label appears only in errors; here the rename succeeds on its own terms.
  ASSERT_TRUE(rename_with_retry(scratch / "a", scratch / "b", "label", 1ms));
  EXPECT_TRUE(fs::exists(scratch / "b"));
}

TEST(SyncRemove, RemovesEntriesButNeverFollowsLinks) {
  ScratchFolder scratch;
  const auto outside = scratch / "outside";
  fs::create_directories(outside);
  write_file(outside / "keep", "k");
  // A path that does not exist counts as removed.
  EXPECT_TRUE(remove_path_if_exists(scratch / "nothing"));

  // The link points to a target that does not exist.
  fs::create_symlink(scratch / "gone", scratch / "dangling");
  EXPECT_TRUE(remove_path_if_exists(scratch / "dangling"));
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(scratch / "dangling")));  // left as it was

  // The link is removed as a link; the folder it pointed to keeps its file.
  fs::create_directory_symlink(outside, scratch / "link");
  ASSERT_TRUE(remove_path_if_exists(scratch / "link"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(scratch / "link")));
  EXPECT_TRUE(fs::exists(outside / "keep"));

  const auto tree = scratch / "tree";
  fs::create_directories(tree / "sub");
  write_file(tree / "sub" / "f", "f");
  fs::create_directory_symlink(outside, tree / "sub" / "out");
  // Removing the tree removes the link inside it without entering the linked folder.
  ASSERT_TRUE(remove_path_if_exists(tree));
  EXPECT_FALSE(fs::exists(tree));
  EXPECT_TRUE(fs::exists(outside / "keep"));

  {
    write_file(scratch / "staged", "s");
    // The guard removes its path when it leaves scope, unless it was disarmed first.
    SyncStagePathGuard armed(scratch / "staged");
    write_file(scratch / "kept", "s");
    SyncStagePathGuard disarmed(scratch / "kept");
    disarmed.disarm();
  }
  EXPECT_FALSE(fs::exists(scratch / "staged"));
  EXPECT_TRUE(fs::exists(scratch / "kept"));
}

TEST(SyncExtraFiles, CountsUnlistedRegularFilesInsideTheTarget) {
  ScratchFolder scratch;
  const auto target = scratch / "target";
  fs::create_directories(target / "sub");
  write_file(target / "a", "a");
  write_file(target / "b", "b");
  write_file(target / "sub" / "c", "c");
  fs::create_directories(scratch / "elsewhere");
  write_file(scratch / "elsewhere" / "x", "x");
  fs::create_symlink(target / "b", target / "link-to-file");
  fs::create_directory_symlink(scratch / "elsewhere", target / "link-out");

  // Only b is both unlisted and a regular file inside the target. Neither link is counted, and x,
  // reached through link-out, is not counted either.
  const auto counted = count_extra_files(target, {"a", "sub/c"});
  ASSERT_TRUE(counted);
  EXPECT_EQ(*counted, 1U);
  // With nothing listed, a, b and sub/c give 3. A target that is a file or is missing gives 0.
  EXPECT_EQ(*count_extra_files(target, {}), 3U);
  EXPECT_EQ(*count_extra_files(target / "a", {}), 0U);
  EXPECT_EQ(*count_extra_files(scratch / "missing", {}), 0U);

  // A name holding a backslash is compared as the listed paths are, with a slash.
  write_file(target / "d\\e", "e");
  // The backslash name matches when listed as "d/e" and counts as extra when listed as "d\\e".
  EXPECT_EQ(*count_extra_files(target, {"a", "b", "sub/c", "d/e"}), 0U);
  EXPECT_EQ(*count_extra_files(target, {"a", "b", "sub/c", "d\\e"}), 1U);
}

TEST(SyncTargetPolicy, AllowsOnlyUnderItsRootsAndNeverSystemOrOwnFolders) {
  SyncTargetPolicy policy;
  policy.home = "/home/player";
  policy.allowed_roots = {"/home/player", "/opt", "/srv/games"};
  policy.own_folders = {"/home/player/.local/share/quorvanta", "/opt/quorvanta"};
  // A path must lie strictly below an allowed root; a root itself, with or without a trailing
  // slash, is refused. Parents of roots, system folders, own folders with anything under them, a
  // folder holding an own folder, and relative paths are all refused.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"/home/player/Games/x", true},
      {"/opt/steam/lib", true},
      {"/srv/games/a.cfg", true},
      {"/", false},
      {"/home/player", false},
      {"/home/player/", false},
      {"/home", false},
      {"/opt", false},
      {"/srv/other", false},
      {"/etc/passwd", false},
      {"/usr/local/x", false},
      {"/lib64/x", false},
      {"/var/tmp/x", false},
      {"/proc/self", false},
      {"/opt/quorvanta", false},
      {"/opt/quorvanta/lib/a", false},
      {"/home/player/.local", false},  // would swap the client's data folder away
      {"relative/x", false},
  };
  for (const auto& [path, allowed] : cases) {
    const auto checked = check_sync_target_allowed(path, policy);
    EXPECT_EQ(checked.has_value(), allowed) << path;
    if (!checked) {
      EXPECT_EQ(checked.error(), "syncTargetNotAllowed");
    }
  }
  // As these cases show, "/" and spaces are dropped while letters, digits, "-" and "." are kept:
  // "../../etc/x y" becomes "....etcxy".
  EXPECT_EQ(safe_release_token("sync-7-a"), "sync-7-a");
  EXPECT_EQ(safe_release_token("../../etc/x y"), "....etcxy");
}

TEST(SyncReleaseOrder, ParsesSequencesAndDecidesWhichIsNewer) {
  // The lowercase "sync-" prefix is followed by decimal digits that end at "-" or at the end of
  // the id; a leading "+" is accepted. UINT64_MAX parses, while one more overflows and is refused.
  // Wrong case, no digits, a minus sign and trailing letters are refused too.
  const std::vector<std::pair<std::string, std::optional<std::uint64_t>>> sequences = {
      {"sync-12-abc", 12}, {"sync-12", 12},
      {"sync-+5-x", 5},    {"sync-18446744073709551615", UINT64_MAX},
      {"SYNC-12-x", {}},   {"sync-", {}},
      {"sync--1", {}},     {"sync-12a-x", {}},
      {"release-3", {}},   {"sync-18446744073709551616-x", {}},
  };
  for (const auto& [id, want] : sequences) EXPECT_EQ(parse_sync_release_sequence(id), want) << id;

  struct Case {
    std::string recorded, candidate;
    bool proceeds;
  };
  // When both ids parse, only a higher sequence proceeds; sync-10-a after sync-10-b does not. An
  // unparsable record lets a parsable id proceed, but not the other way round. Two unparsable ids
  // follow text order here, and an identical id proceeds.
  const std::vector<Case> cases = {
      {"sync-9-b", "sync-10-a", true}, {"sync-10-b", "sync-10-a", false}, {"manual-x", "sync-1-a", true},
      {"sync-1-a", "zzz", false},      {"beta", "alpha", false},          {"beta", "gamma", true},
      {"beta", "beta", true},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Each case gets its own key, since the recorded release persists between calls.
    const std::string key = "/order/case-" + std::to_string(n++);
    ASSERT_TRUE(mark_latest_sync_release(key, c.recorded));
    EXPECT_EQ(mark_latest_sync_release(key, c.candidate), c.proceeds) << c.recorded << " then " << c.candidate;
    EXPECT_EQ(is_latest_sync_release(key, c.candidate), c.proceeds);
    // After a refusal the recorded id stays latest. After a candidate proceeds, the old id stops
    // being latest unless the two are identical.
    EXPECT_EQ(is_latest_sync_release(key, c.recorded), !c.proceeds || c.recorded == c.candidate);
  }
}

TEST(SyncReleaseOrder, ForgetsOneKeyBeyondItsBound) {
  // Eight more keys than the bound are marked; afterward at most the bound are remembered, and the
  // last key marked is among them.
  for (std::size_t i = 0; i < kMaxRecordedSyncTargets + 8; ++i) {
    ASSERT_TRUE(mark_latest_sync_release("/bound/" + std::to_string(i), "sync-1"));
  }
  std::size_t remembered = 0;
  for (std::size_t i = 0; i < kMaxRecordedSyncTargets + 8; ++i) {
    remembered += is_latest_sync_release("/bound/" + std::to_string(i), "sync-1") ? 1 : 0;
  }
  EXPECT_LE(remembered, kMaxRecordedSyncTargets);
  EXPECT_TRUE(is_latest_sync_release("/bound/" + std::to_string(kMaxRecordedSyncTargets + 7), "sync-1"));
}

TEST(SyncTargetKey, SharesOneKeyAcrossLinkedSpellings) {
  ScratchFolder scratch;
  // The scratch path is canonicalised so the expected text matches even when the scratch folder
  // itself lies behind a link.
  const auto real = fs::canonical(scratch.path()) / "real";
  fs::create_directories(real);
  fs::create_directory_symlink(real, scratch / "via");
  const auto through_link = normalize_sync_target_lock_key(scratch / "via" / "new.cfg");
  EXPECT_EQ(through_link, (real / "new.cfg").string());
  EXPECT_EQ(normalize_sync_target_lock_key(real / "new.cfg"), through_link);
  // A path that does not exist comes back unchanged.
  EXPECT_EQ(normalize_sync_target_lock_key("/no/such/place/x"), "/no/such/place/x");
}

// Turns a waited claim into "claimed" or its error text. The guard is dropped when the coroutine
// returns, so a successful claim is released at once.
asio::awaitable<std::string> claim_outcome(std::string key) {
  auto claim = co_await acquire_client_sync_target_guard(std::move(key), 2ms, 20ms);
  co_return claim ? std::string("claimed") : claim.error();
}

TEST(SyncTargetClaim, OneHolderAtATimeAndWaitersGiveUpAtTheLimit) {
  const std::string key = "/claims/one";
  // try_acquire does not wait: a second attempt on a held key fails at once with syncTargetBusy.
  auto first = ClientSyncTargetGuard::try_acquire(key);
  ASSERT_TRUE(first);
  const auto busy = ClientSyncTargetGuard::try_acquire(key);
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error(), "syncTargetBusy");

  asio::io_context io;
  // The first guard is still held, so this waiter gives up with syncTargetBusyTimeout.
  auto waited = asio::co_spawn(io, claim_outcome(key), asio::use_future);
  io.run();
  EXPECT_EQ(waited.get(), "syncTargetBusyTimeout");

  // Released: the next waiter takes it.
  { auto released = std::move(*first); }
  // run returned when it ran out of work, so the context must be restarted before it runs again.
  io.restart();
  auto next = asio::co_spawn(io, claim_outcome(key), asio::use_future);
  io.run();
  EXPECT_EQ(next.get(), "claimed");
  // The guard from this call dies at the end of the statement, so the key is free again afterward.
  EXPECT_TRUE(ClientSyncTargetGuard::try_acquire(key));
}

}  // namespace
}  // namespace quorvanta::sync
