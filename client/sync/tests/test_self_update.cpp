// The client's own update as a sync release: staging beside the executable,
// the marker, the exit once idle (and only with an updater that can start),
// and the updater's atomic exchange of the installation folder, interrupted
// at every step by a killed process, never writing through a link, and undone
// when the new client cannot start.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "quorvanta/sync/self_update.hpp"
#include "sync_release_fixture.hpp"

namespace quorvanta::sync::test {
namespace {

// Used as client_idle in self_options: each poll bumps the fixture's counter, and the client
// counts as idle from the third poll on. Polls 1 and 2 return false and poll 3 returns true, so an
// exit proves that two busy answers were waited through.
asio::awaitable<bool> idle_after_three(int* checks) {
  co_return ++*checks >= 3;
}

// Reports the caller's flag at each poll, so a test holds the client busy until it flips the flag.
asio::awaitable<bool> idle_when(const bool* idle) {
  co_return *idle;
}

// Each test starts with an installation folder holding the client, a nested lib/a and an unchanged
// b, and with an executable shell script beside it that serves as the updater.
class SelfUpdateTest : public SyncReleaseTest {
 protected:
  void SetUp() override {
    // The installation sits under the fixture root so the root can also hold the sibling
    // .app.vq-update-new folder that later tests look for.
    install_ = root() / "app";
    fs::create_directories(install_ / "lib");
    write_file(install_ / "quorvanta-client", "old client");
    write_file(install_ / "lib" / "a", "old a");
    // Every release in these tests publishes b with this same content, so b is the file that must
    // never be staged.
    write_file(install_ / "b", "same b");
    write_file(root() / "updater", "#!/bin/sh\n");
    // owner_all includes execute; the not-executable case in
    // AnUpdaterThatCannotStartLeavesTheClientRunning depends on this difference.
    fs::permissions(root() / "updater", fs::perms::owner_all);
  }

  // The installation, the running program and the updater all point into the fixture.
  // start_updater launches nothing; it only records the folder it was given, so an empty
  // updater_dir_ shows that no start was attempted.
  SyncRunOptions self_options() {
    auto o = options();
    o.install_dir = install_;
    o.program = install_ / "quorvanta-client";
    o.updater = root() / "updater";
    // Captures a pointer to the member, so each poll advances the fixture's own counter.
    o.client_idle = [counter = &idle_checks_] { return idle_after_three(counter); };
    o.start_updater = [this](const fs::path& dir) -> Expected<void, std::string> {
      updater_dir_ = dir;
      // An empty Expected is success, so the release goes on to the client's exit.
      return {};
    };
    return o;
  }

  // Publishes release sync-20. Tests vary the casing of kind ("Self_Update", "self_update",
  // "SELF_UPDATE"). Files land in install_, not in the target path given here.
  void publish_update(const Files& files, const std::string& kind = "Self_Update") {
    publish("sync-20", "relative/ignored", false, files, false, kind);
  }

  fs::path install_;
  // Counts idle polls. A new fixture is built for each test, so the count starts at zero.
  int idle_checks_ = 0;
  // The folder passed to start_updater; it stays empty unless the updater's start was requested.
  fs::path updater_dir_;
};

// Only lib/a changed and only lib/new is new, so updated and added are 1 each. bytes_downloaded is
// 10: 5 bytes for "new a" plus 5 for "added".
TEST_F(SelfUpdateTest, StagesChangedFilesWritesTheMarkerAndExitsOnceIdle) {
  publish_update({{"lib/a", "new a"}, {"b", "same b"}, {"lib/new", "added"}});
  const auto counts = run(run_client_sync_release(sync_link(), "sync-20", self_options()));
  ASSERT_TRUE(counts) << counts.error();
  EXPECT_EQ(counts->updated_files, 1U);
  EXPECT_EQ(counts->added_files, 1U);
  EXPECT_EQ(counts->bytes_downloaded, 10U);
  // Staging holds only the changed and added files, and tree() lists the lib folder as "lib/". b
  // is absent because its content already matches.
  EXPECT_EQ(tree(install_ / ".vq-update-staging"),
            (std::map<std::string, std::string>{{"lib/", ""}, {"lib/a", "new a"}, {"lib/new", "added"}}));
  const auto digest = [](std::string_view text) {
    return types::crypto::to_hex(types::crypto::sha256(bytes_of(text)));
  };
  // The marker is compared as exact text: pretty-printed JSON with keys in alphabetical order and
  // one entry per staged file carrying the hex SHA-256 of its content. This pins the format the
  // updater reads.
  const std::string want =
      "{\n  \"files\": [\n    {\n      \"relative_path\": \"lib/a\",\n      \"sha256\": \"" + digest("new a") +
      "\"\n    },\n    {\n      \"relative_path\": \"lib/new\",\n      \"sha256\": \"" + digest("added") +
      "\"\n    }\n  ],\n  \"install_dir\": \"" + install_.string() + "\",\n  \"staging_dir\": \"" +
      (install_ / ".vq-update-staging").string() + "\",\n  \"version\": \"sync-20\"\n}";
  EXPECT_EQ(text_of(install_ / ".vq-update-pending.json"), want);
  // The exit waited for an idle client, after starting the updater.
  EXPECT_EQ(exits_, 1);
  // Three polls match idle_after_three, so the exit came on the first idle answer and not before.
  EXPECT_EQ(idle_checks_, 3);
  EXPECT_EQ(updater_dir_, install_);
  // lib/a still reads "old a", so the release only stages; installing is left to the updater.
  EXPECT_EQ(text_of(install_ / "lib" / "a"), "old a");  // nothing installed while running
}

// While a staged update waits for the customer session to end, another
// self-update release is refused and the staged one stays as it is; once the
// exit task is done, the next release runs.
TEST_F(SelfUpdateTest, ASecondReleaseIsRefusedUntilTheFirstOnesExitIsDone) {
  // idle stays false, so the first release's exit task keeps polling and its staged update stays
  // pending while the second release arrives.
  bool idle = false;
  auto waiting = self_options();
  waiting.client_idle = [flag = &idle] { return idle_when(flag); };
  // Runs io_ one handler at a time only until this task's future is ready. Other work spawned by
  // the release, such as the exit task, stays queued rather than being driven to its end as
  // io_.run would.
  const auto run_until_done = [this](asio::awaitable<Expected<SyncCounts, std::string>> task) {
    auto future = asio::co_spawn(io_, std::move(task), asio::use_future);
    io_.restart();
    while (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready) io_.run_one();
    return future.get();
  };
  publish_update({{"lib/a", "new a"}});
  const auto first = run_until_done(run_client_sync_release(sync_link(), "sync-20", waiting));
  ASSERT_TRUE(first) << first.error();
  // Kept so the test can show that the refused release leaves the marker byte for byte.
  const std::string marker = text_of(install_ / ".vq-update-pending.json");

  publish("sync-22", "relative/ignored", false, {{"lib/a", "newer a"}}, false, "self_update");
  const auto second = run_until_done(run_client_sync_release(sync_link(), "sync-22", self_options()));
  // The first release's exit task is still waiting, so the second release is refused before it
  // touches the staging or the marker.
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "selfUpdateBusy");
  EXPECT_EQ(text_of(install_ / ".vq-update-staging" / "lib" / "a"), "new a");
  EXPECT_EQ(text_of(install_ / ".vq-update-pending.json"), marker);
  EXPECT_EQ(exits_, 0);

  // With the flag set, the queued exit task's next poll sees an idle client; io_.run drains it.
  idle = true;
  io_.run();  // the first release's exit task ends the client
  EXPECT_EQ(exits_, 1);
  // With the first exit done, the same sync-22 release is accepted and restages over the first
  // one.
  const auto third = run(run_client_sync_release(sync_link(), "sync-22", self_options()));
  ASSERT_TRUE(third) << third.error();
  EXPECT_EQ(text_of(install_ / ".vq-update-staging" / "lib" / "a"), "newer a");
}

// Every case publishes sync-21 and must end with no marker, no exit and nothing written to
// root()/outside.
TEST_F(SelfUpdateTest, RefusesOrStopsWithoutMarkerOrExit) {
  struct Case {
    std::string name;
    Files files;
    bool authenticated;
    std::function<void(cs::ClientSyncManifestData&)> change;
    std::string reason;  // empty: succeeds with nothing to do
  };
  const std::vector<Case> cases = {
      {"all current", {{"lib/a", "old a"}, {"b", "same b"}}, true, {}, ""},
      {"unauthenticated link", {{"lib/a", "new a"}}, false, {}, "selfUpdateLinkUnauthenticated"},
      {"wrong digest",
       {{"lib/a", "new a"}},
       true,
       [](auto& m) { m.files[0].sha256 = std::string(64, 'a'); },
       "selfUpdateChecksumMismatch"},
      {"climbing entry",
       {{"lib/a", "new a"}},
       true,
       [](auto& m) { m.files[0].relative_path = "../outside"; },
       "syncRelativePathInvalid"},
  };
  for (const auto& c : cases) {
    // The manifest is built first so that change can edit it before publishing. The appended
    // directory entry has no digest, and in the all-current case it must add nothing to the
    // counts.
    auto manifest = manifest_of("sync-21", "/x", false, c.files, false, "SELF_UPDATE");
    manifest.files.push_back(cs::ClientSyncEntry{"somedir", "directory", 0, ""});
    if (c.change) c.change(manifest);
    // contents_of still serves the true bytes, so in the wrong-digest case the served content no
    // longer matches the edited digest.
    link_->service.publish(manifest, contents_of(c.files));
    const auto got = run(run_client_sync_release(sync_link(c.authenticated), "sync-21", self_options()));
    if (c.reason.empty()) {
      ASSERT_TRUE(got) << c.name;
      // Summing the counters checks that all of them are zero at once.
      EXPECT_EQ(got->added_files + got->updated_files + got->deleted_files + got->bytes_downloaded, 0U) << c.name;
    } else {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error(), c.reason) << c.name;
    }
    EXPECT_FALSE(fs::exists(install_ / ".vq-update-pending.json")) << c.name;
    // For the climbing entry only the marker, the exit and the outside path are checked.
    if (c.name != "climbing entry") {
      EXPECT_FALSE(fs::exists(install_ / ".vq-update-staging")) << c.name;
    }
    // "../outside" taken from install_ would be root()/outside.
    EXPECT_FALSE(fs::exists(root() / "outside")) << c.name;
    EXPECT_EQ(exits_, 0) << c.name;
  }
}

// Runs the updater in a process of its own that kills itself right after
// `step`; the installation folder must then hold the old or the new version,
// whole.
int apply_in_child(const fs::path& install, const std::string& kill_after) {
  // The updater program's path comes in at build time. Its arguments are the installation folder
  // and the step after which the child kills itself; an empty step runs the updater to its end.
  const std::string program = QV_APPLY_STAGED_UPDATE_PATH;
  const std::string folder = install.string();
  // posix_spawn takes non-const char* pointers. The strings outlive the call, and nullptr ends the
  // list as argv requires.
  std::vector<char*> argv{const_cast<char*>(program.c_str()), const_cast<char*>(folder.c_str()),
                          const_cast<char*>(kill_after.c_str()), nullptr};
  pid_t child = -1;
  // Returns -1 if the spawn itself fails; otherwise it returns the raw waitpid status for the W*
  // macros.
  if (::posix_spawn(&child, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  // waitpid is retried when a signal interrupts it, so the status returned is the one from the
  // child's end.
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// For each kill point, and then for a full run (the "" step), the installation is rebuilt, two
// changes are staged and the updater runs in a child process.
TEST_F(SelfUpdateTest, UpdaterExchangesTheFolderWholeEvenWhenKilledBetweenSteps) {
  const std::map<std::string, std::string> old_version{
      {"b", "same b"}, {"quorvanta-client", "old client"}, {"lib/", ""}, {"lib/a", "old a"}};
  const std::map<std::string, std::string> new_version{
      {"b", "same b"}, {"quorvanta-client", "new client"}, {"lib/", ""}, {"lib/a", "new a"}};
  for (const std::string step : {"verified", "built", "exchanged", ""}) {
    fs::remove_all(install_);
    // Calling SetUp again restores the starting installation after remove_all.
    SetUp();
    fs::remove_all(install_ / ".vq-update-staging");
    publish_update({{"lib/a", "new a"}, {"quorvanta-client", "new client"}});
    auto o = self_options();
    // This run only stages the update; the exchange happens in the child.
    ASSERT_TRUE(run(run_client_sync_release(sync_link(), "sync-20", o)));

    const int status = apply_in_child(install_, step);
    if (!step.empty()) {
      // A named step must end with the child killed by a signal, not with a normal exit.
      ASSERT_TRUE(WIFSIGNALED(status)) << step;
      auto seen = tree(install_);
      // The marker and the staging entries are left out, so only the installed files are compared.
      seen.erase(".vq-update-pending.json");
      for (auto it = seen.begin(); it != seen.end();) {
        // rfind(prefix, 0) == 0 tests for a starting prefix. erase returns the next iterator,
        // which keeps the loop valid.
        it = it->first.rfind(".vq-update-staging", 0) == 0 ? seen.erase(it) : std::next(it);
      }
      // Killed after "exchanged", the folder already holds the new version. Killed after
      // "verified" or "built", it still holds the old one.
      EXPECT_EQ(seen, step == "exchanged" ? new_version : old_version) << step;
      // The next run (the updater started again) completes what is pending.
      const auto resumed = apply_staged_self_update(install_);
      ASSERT_TRUE(resumed) << step << ": " << resumed.error();
    } else {
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // The whole tree must equal new_version, so the marker and the staging folder are gone too.
    EXPECT_EQ(tree(install_), new_version) << step;
    // The sibling build folder, named after the installation folder "app", must not be left under
    // the root.
    EXPECT_EQ(tree(root()).count(".app.vq-update-new/"), 0U) << step;
    EXPECT_TRUE(fs::status(install_ / "quorvanta-client").permissions() != fs::perms::none);
  }
}

TEST_F(SelfUpdateTest, UpdaterRefusesAMarkerThatDoesNotMatchItsFiles) {
  publish_update({{"lib/a", "new a"}});
  ASSERT_TRUE(run(run_client_sync_release(sync_link(), "sync-20", self_options())));
  // Overwriting the staged file makes its digest differ from the one in the marker, and the
  // installed lib/a keeps its old text.
  write_file(install_ / ".vq-update-staging" / "lib" / "a", "tampered");
  const auto tampered = apply_staged_self_update(install_);
  ASSERT_FALSE(tampered);
  EXPECT_EQ(tampered.error(), "selfUpdateChecksumMismatch");
  EXPECT_EQ(text_of(install_ / "lib" / "a"), "old a");

  fs::remove(install_ / ".vq-update-staging" / "lib" / "a");
  // The staged file is replaced by a symbolic link. It is refused by name as an invalid staged
  // file rather than read through.
  fs::create_symlink(root() / "elsewhere", install_ / ".vq-update-staging" / "lib" / "a");
  const auto linked = apply_staged_self_update(install_);
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error(), "updaterStagedFileInvalid:lib/a");

  // Without a marker there is nothing pending: the call succeeds with 0.
  fs::remove(install_ / ".vq-update-pending.json");
  const auto nothing = apply_staged_self_update(install_);
  ASSERT_TRUE(nothing);
  EXPECT_EQ(*nothing, 0U);
}

// A marker cut at any length, a staged file cut at any length, or a marker
// that never got its final name: nothing is installed and the folder keeps
// the old version whole.
TEST_F(SelfUpdateTest, CutOrHalfWrittenMarkerInstallsNothing) {
  const std::map<std::string, std::string> old_version{
      {"b", "same b"}, {"quorvanta-client", "old client"}, {"lib/", ""}, {"lib/a", "old a"}};
  // The text is long, so the staged file can be cut at many lengths.
  const std::string staged_text = "new a, long enough to be cut in many places";
  publish_update({{"lib/a", staged_text}});
  ASSERT_TRUE(run(run_client_sync_release(sync_link(), "sync-20", self_options())));
  const fs::path marker = install_ / ".vq-update-pending.json";
  const fs::path staged = install_ / ".vq-update-staging" / "lib" / "a";
  const std::string good = text_of(marker);
  // Drops every path containing ".vq-update-". That covers the marker, the staging folder and any
  // "..vq-update-pending.json.tmp-" leftover, leaving only installed files.
  const auto installed = [this] {
    auto seen = tree(install_);
    for (auto it = seen.begin(); it != seen.end();) {
      it = it->first.find(".vq-update-") != std::string::npos ? seen.erase(it) : std::next(it);
    }
    return seen;
  };

  struct Cut {
    fs::path file;
    std::string whole;
    std::string reason_prefix;
  };
  // The marker and the staged file are cut in turn at every length from 0 up to one byte short of
  // whole. Marker cuts must fail with "updaterMarkerInvalid:" and staged-file cuts with a checksum
  // mismatch.
  for (const Cut& cut : {Cut{marker, good, "updaterMarkerInvalid:"}, Cut{staged, staged_text, "selfUpdateChecksumMismatch"}}) {
    for (std::size_t length = 0; length < cut.whole.size(); ++length) {
      write_file(cut.file, cut.whole.substr(0, length));
      const auto applied = apply_staged_self_update(install_);
      ASSERT_FALSE(applied) << cut.file << " " << length;
      EXPECT_TRUE(applied.error().starts_with(cut.reason_prefix)) << length << ": " << applied.error();
      EXPECT_EQ(installed(), old_version) << length;
    }
    // The file is restored whole, so the next Cut starts from a valid marker and staging pair.
    write_file(cut.file, cut.whole);
  }
  EXPECT_EQ(tree(root()).count(".app.vq-update-new/"), 0U);

  // Killed after the marker's temporary file was written but before its
  // rename: nothing is pending, and the leftover goes with the next staging
  // instead of into the installed folder.
  fs::rename(marker, install_ / "..vq-update-pending.json.tmp-Ab12Cd");
  const auto nothing = apply_staged_self_update(install_);
  ASSERT_TRUE(nothing) << nothing.error();
  EXPECT_EQ(*nothing, 0U);
  EXPECT_EQ(installed(), old_version);
  // Staging the same release again clears the leftover temporary file.
  ASSERT_TRUE(run(run_client_sync_release(sync_link(), "sync-20", self_options())));
  EXPECT_FALSE(fs::exists(install_ / "..vq-update-pending.json.tmp-Ab12Cd"));
  // One left by a later staging that died is not carried into the new version.
  write_file(install_ / "..vq-update-pending.json.tmp-Ef34Gh", good.substr(0, 9));
  const auto applied = apply_staged_self_update(install_);
  ASSERT_TRUE(applied) << applied.error();
  auto expected = old_version;
  expected["lib/a"] = staged_text;
  // The tree is compared whole, so the leftover did not survive into the installed version.
  EXPECT_EQ(tree(install_), expected);
}

// Checks where a release may stage: a declared installation that does not hold the running program
// is refused, as is a shared system folder; with no folder declared, the program's own folder is
// used.
TEST_F(SelfUpdateTest, OnlyTheClientsOwnInstallationIsStaged) {
  fs::create_directories(root() / "elsewhere");
  write_file(root() / "elsewhere" / "quorvanta-client", "another copy");
  struct Case {
    std::string name;
    fs::path install_dir;
    fs::path program;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"program elsewhere", install_, root() / "elsewhere" / "quorvanta-client",
       install_.string() + " does not hold the running quorvanta-client"},
      {"system folder", "/usr/bin", install_ / "quorvanta-client", "/usr/bin is a shared system folder"},
      {"program's folder not given", {}, root() / "elsewhere" / "quorvanta-client", ""},
  };
  for (const auto& c : cases) {
    publish_update({{"lib/a", "new a"}});
    auto o = self_options();
    o.install_dir = c.install_dir;
    o.program = c.program;
    const auto got = run(run_client_sync_release(sync_link(), "sync-20", o));
    if (c.reason.empty()) {
      // The program's own folder is its installation: staged there.
      ASSERT_TRUE(got) << c.name << ": " << got.error();
      // With install_dir empty, the program's folder root()/elsewhere becomes the installation, so
      // the marker appears there.
      EXPECT_TRUE(fs::exists(root() / "elsewhere" / ".vq-update-pending.json")) << c.name;
      continue;
    }
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error(), "selfUpdateInstallDirRefused:" + c.reason) << c.name;
    // No chunk was requested, so the folder is refused before anything is downloaded.
    EXPECT_TRUE(link_->service.chunk_requests().empty()) << c.name;
    EXPECT_FALSE(fs::exists(install_ / ".vq-update-staging")) << c.name;
    EXPECT_FALSE(fs::exists(install_ / ".vq-update-pending.json")) << c.name;
    EXPECT_EQ(exits_, 0) << c.name;
  }
}

TEST_F(SelfUpdateTest, AnUpdaterThatCannotStartLeavesTheClientRunning) {
  fs::create_directories(root() / "updater-folder");
  write_file(root() / "not-executable", "#!/bin/sh\n");
  // Read and write only; without execute permission the updater cannot be started.
  fs::permissions(root() / "not-executable", fs::perms::owner_read | fs::perms::owner_write);
  struct Case {
    fs::path updater;
    std::string reason;
  };
  // Each expected reason is the path followed by the system's error text, or by "not a regular
  // file" for a folder.
  const std::vector<Case> cases = {
      {root() / "missing", (root() / "missing").string() + ": No such file or directory"},
      {root() / "not-executable", (root() / "not-executable").string() + ": Permission denied"},
      {root() / "updater-folder", (root() / "updater-folder").string() + ": not a regular file"},
  };
  for (const auto& c : cases) {
    publish_update({{"lib/a", "new a"}});
    auto o = self_options();
    o.updater = c.updater;
    const auto got = run(run_client_sync_release(sync_link(), "sync-20", o));
    // The updater check comes after staging, so the staging folder and the marker remain for the
    // next release to replace.
    ASSERT_FALSE(got) << c.updater;
    EXPECT_EQ(got.error(), "selfUpdateUpdaterUnavailable:" + c.reason);
    // The staged update waits for the next release to replace it.
    EXPECT_EQ(text_of(install_ / ".vq-update-staging" / "lib" / "a"), "new a");
    EXPECT_TRUE(fs::exists(install_ / ".vq-update-pending.json"));
    EXPECT_EQ(exits_, 0);
    // start_updater was never called.
    EXPECT_TRUE(updater_dir_.empty());
  }

  // Found, but its start fails when the client is about to end: it stays.
  publish_update({{"lib/a", "newer a"}});
  auto o = self_options();
  // The updater is found, but its start fails. The release still succeeds, the client does not
  // exit, and the newer staging stays.
  o.start_updater = [this](const fs::path& dir) -> Expected<void, std::string> {
    updater_dir_ = dir;
    return unexpected(std::string("spawn failed: quorvanta-updater: fork failed"));
  };
  const auto got = run(run_client_sync_release(sync_link(), "sync-20", o));
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(updater_dir_, install_);
  EXPECT_EQ(exits_, 0);
  EXPECT_EQ(text_of(install_ / ".vq-update-staging" / "lib" / "a"), "newer a");
}

TEST_F(SelfUpdateTest, TheUpdaterNeverWritesThroughALink) {
  fs::create_directories(root() / "outside");
  write_file(root() / "outside" / "a", "outside a");
  const auto outside = tree(root() / "outside");
  fs::remove_all(install_ / "lib");
  // The installation's lib folder is replaced by a link to a folder outside the installation.
  fs::create_directory_symlink(root() / "outside", install_ / "lib");
  publish_update({{"lib/a", "new a"}});
  ASSERT_TRUE(run(run_client_sync_release(sync_link(), "sync-20", self_options())));
  const auto installed = tree(install_);
  const auto applied = apply_staged_self_update(install_);
  ASSERT_FALSE(applied);
  // The build stops at lib with the system's error text after "updaterBuildFailed:lib: ". The
  // outside folder and the installation stay unchanged, and no build folder is left.
  EXPECT_TRUE(applied.error().starts_with("updaterBuildFailed:lib: ")) << applied.error();
  EXPECT_EQ(tree(root() / "outside"), outside);
  EXPECT_EQ(tree(install_), installed);
  EXPECT_FALSE(fs::exists(root() / ".app.vq-update-new"));

  // A linked folder in the staging folder is not read through either, even
  // when what lies behind it has the listed digest.
  fs::remove(install_ / "lib");
  fs::create_directories(install_ / "lib");
  // outside/a now has exactly the digest the marker lists for lib/a.
  write_file(root() / "outside" / "a", "new a");
  fs::remove_all(install_ / ".vq-update-staging" / "lib");
  fs::create_directory_symlink(root() / "outside", install_ / ".vq-update-staging" / "lib");
  const auto linked = apply_staged_self_update(install_);
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error(), "updaterStagedFileInvalid:lib/a");
  // The installed lib stays empty, so nothing read through the link was installed.
  EXPECT_TRUE(fs::is_empty(install_ / "lib"));
}

TEST_F(SelfUpdateTest, TheOldVersionStaysUntilTheNewClientRunsAndReturnsWhenItCannot) {
  const std::map<std::string, std::string> old_version{
      {"b", "same b"}, {"quorvanta-client", "old client"}, {"lib/", ""}, {"lib/a", "old a"}};
  const std::map<std::string, std::string> new_version{
      {"b", "same b"}, {"quorvanta-client", "new client"}, {"lib/", ""}, {"lib/a", "old a"}};
  // During the start check, this sibling folder holds the replaced old version.
  const fs::path previous = root() / ".app.vq-update-new";
  // The installation is not reset between rounds, so the true round begins from the old version
  // that the false round restored.
  for (const bool starts : {false, true}) {
    SCOPED_TRACE(starts);
    publish_update({{"quorvanta-client", "new client"}});
    ASSERT_TRUE(run(run_client_sync_release(sync_link(), "sync-20", self_options())));
    std::vector<std::string> seen_at_start;
    // The third argument is a start check that runs after the exchange; its failure makes the
    // updater return the old version.
    const auto applied = apply_staged_self_update(install_, {}, [&]() -> Expected<void, std::string> {
      seen_at_start = {text_of(install_ / "quorvanta-client"), text_of(previous / "quorvanta-client")};
      if (!starts) return unexpected(std::string("cannot start quorvanta-client: Exec format error"));
      return {};
    });
    // At start time the installation already holds the new client, and the sibling folder holds
    // the old one.
    EXPECT_EQ(seen_at_start, (std::vector<std::string>{"new client", "old client"}));
    // In both outcomes the sibling folder is removed afterward.
    EXPECT_FALSE(fs::exists(previous));
    auto seen = tree(install_);
    for (auto it = seen.begin(); it != seen.end();) {
      it = it->first.find(".vq-update-") != std::string::npos ? seen.erase(it) : std::next(it);
    }
    if (starts) {
      ASSERT_TRUE(applied) << applied.error();
      // The tree is compared whole, so a successful start also leaves no marker or staging behind.
      EXPECT_EQ(tree(install_), new_version);
    } else {
      ASSERT_FALSE(applied);
      EXPECT_EQ(applied.error(), "updaterClientStartFailed:cannot start quorvanta-client: Exec format error");
      // The old version is back, its staged update still pending.
      EXPECT_EQ(seen, old_version);
      // After the rollback the marker stays, so the update is still pending.
      EXPECT_TRUE(fs::exists(install_ / ".vq-update-pending.json"));
    }
  }
}

}  // namespace
}  // namespace quorvanta::sync::test
