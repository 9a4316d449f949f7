// The client's own update as a sync release: staging beside the executable,
// the marker, the exit once idle, and the updater's atomic exchange of the
// installation folder, interrupted at every step by a killed child.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "quorvanta/sync/self_update.hpp"
#include "sync_release_fixture.hpp"

namespace quorvanta::sync::test {
namespace {

asio::awaitable<bool> idle_after_three(int* checks) {
  co_return ++*checks >= 3;
}

class SelfUpdateTest : public SyncReleaseTest {
 protected:
  void SetUp() override {
    install_ = root() / "app";
    fs::create_directories(install_ / "lib");
    write_file(install_ / "client", "old client");
    write_file(install_ / "lib" / "a", "old a");
    write_file(install_ / "b", "same b");
  }

  SyncRunOptions self_options() {
    auto o = options();
    o.install_dir = install_;
    o.client_idle = [counter = &idle_checks_] { return idle_after_three(counter); };
    o.start_updater = [this](const fs::path& dir) { updater_dir_ = dir; };
    return o;
  }

  void publish_update(const Files& files, const std::string& kind = "Self_Update") {
    publish("sync-20", "relative/ignored", false, files, false, kind);
  }

  fs::path install_;
  int idle_checks_ = 0;
  fs::path updater_dir_;
};

TEST_F(SelfUpdateTest, StagesChangedFilesWritesTheMarkerAndExitsOnceIdle) {
  publish_update({{"lib/a", "new a"}, {"b", "same b"}, {"lib/new", "added"}});
  const auto counts = run(run_client_sync_release(sync_link(), "sync-20", self_options()));
  ASSERT_TRUE(counts) << counts.error();
  EXPECT_EQ(counts->updated_files, 1U);
  EXPECT_EQ(counts->added_files, 1U);
  EXPECT_EQ(counts->bytes_downloaded, 10U);
  EXPECT_EQ(tree(install_ / ".vq-update-staging"),
            (std::map<std::string, std::string>{{"lib/", ""}, {"lib/a", "new a"}, {"lib/new", "added"}}));
  const auto digest = [](std::string_view text) {
    return types::crypto::to_hex(types::crypto::sha256(bytes_of(text)));
  };
  const std::string want =
      "{\n  \"files\": [\n    {\n      \"relative_path\": \"lib/a\",\n      \"sha256\": \"" + digest("new a") +
      "\"\n    },\n    {\n      \"relative_path\": \"lib/new\",\n      \"sha256\": \"" + digest("added") +
      "\"\n    }\n  ],\n  \"install_dir\": \"" + install_.string() + "\",\n  \"staging_dir\": \"" +
      (install_ / ".vq-update-staging").string() + "\",\n  \"version\": \"sync-20\"\n}";
  EXPECT_EQ(text_of(install_ / ".vq-update-pending.json"), want);
  // The exit waited for an idle client, after starting the updater.
  EXPECT_EQ(exits_, 1);
  EXPECT_EQ(idle_checks_, 3);
  EXPECT_EQ(updater_dir_, install_);
  EXPECT_EQ(text_of(install_ / "lib" / "a"), "old a");  // nothing installed while running
}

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
    auto manifest = manifest_of("sync-21", "/x", false, c.files, false, "SELF_UPDATE");
    manifest.files.push_back(cs::ClientSyncEntry{"somedir", "directory", 0, ""});
    if (c.change) c.change(manifest);
    link_->service.publish(manifest, contents_of(c.files));
    const auto got = run(run_client_sync_release(sync_link(c.authenticated), "sync-21", self_options()));
    if (c.reason.empty()) {
      ASSERT_TRUE(got) << c.name;
      EXPECT_EQ(got->added_files + got->updated_files + got->deleted_files + got->bytes_downloaded, 0U) << c.name;
    } else {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error(), c.reason) << c.name;
    }
    EXPECT_FALSE(fs::exists(install_ / ".vq-update-pending.json")) << c.name;
    if (c.name != "climbing entry") {
      EXPECT_FALSE(fs::exists(install_ / ".vq-update-staging")) << c.name;
    }
    EXPECT_FALSE(fs::exists(root() / "outside")) << c.name;
    EXPECT_EQ(exits_, 0) << c.name;
  }
}

// Runs the updater in a child that kills itself right after `step`; the
// installation folder must then hold the old or the new version, whole.
int apply_in_child(const fs::path& install, const std::string& kill_after) {
  const pid_t child = ::fork();
  if (child == 0) {
    const auto applied = apply_staged_self_update(install, [&](std::string_view step) {
      if (step == kill_after) ::raise(SIGKILL);
    });
    ::_exit(applied ? 0 : 3);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return status;
}

TEST_F(SelfUpdateTest, UpdaterExchangesTheFolderWholeEvenWhenKilledBetweenSteps) {
  const std::map<std::string, std::string> old_version{
      {"b", "same b"}, {"client", "old client"}, {"lib/", ""}, {"lib/a", "old a"}};
  const std::map<std::string, std::string> new_version{
      {"b", "same b"}, {"client", "new client"}, {"lib/", ""}, {"lib/a", "new a"}};
  for (const std::string step : {"verified", "built", "exchanged", ""}) {
    fs::remove_all(install_);
    SetUp();
    fs::remove_all(install_ / ".vq-update-staging");
    publish_update({{"lib/a", "new a"}, {"client", "new client"}});
    auto o = self_options();
    ASSERT_TRUE(run(run_client_sync_release(sync_link(), "sync-20", o)));

    const int status = apply_in_child(install_, step);
    if (!step.empty()) {
      ASSERT_TRUE(WIFSIGNALED(status)) << step;
      auto seen = tree(install_);
      seen.erase(".vq-update-pending.json");
      for (auto it = seen.begin(); it != seen.end();) {
        it = it->first.rfind(".vq-update-staging", 0) == 0 ? seen.erase(it) : std::next(it);
      }
      EXPECT_EQ(seen, step == "exchanged" ? new_version : old_version) << step;
      // The next run (the updater started again) completes what is pending.
      const auto resumed = apply_staged_self_update(install_);
      ASSERT_TRUE(resumed) << step << ": " << resumed.error();
    } else {
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_EQ(tree(install_), new_version) << step;
    EXPECT_EQ(tree(root()).count(".app.vq-update-new/"), 0U) << step;
    EXPECT_TRUE(fs::status(install_ / "client").permissions() != fs::perms::none);
  }
}

TEST_F(SelfUpdateTest, UpdaterRefusesAMarkerThatDoesNotMatchItsFiles) {
  publish_update({{"lib/a", "new a"}});
  ASSERT_TRUE(run(run_client_sync_release(sync_link(), "sync-20", self_options())));
  write_file(install_ / ".vq-update-staging" / "lib" / "a", "tampered");
  const auto tampered = apply_staged_self_update(install_);
  ASSERT_FALSE(tampered);
  EXPECT_EQ(tampered.error(), "selfUpdateChecksumMismatch");
  EXPECT_EQ(text_of(install_ / "lib" / "a"), "old a");

  fs::remove(install_ / ".vq-update-staging" / "lib" / "a");
  fs::create_symlink(root() / "elsewhere", install_ / ".vq-update-staging" / "lib" / "a");
  const auto linked = apply_staged_self_update(install_);
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error(), "updaterStagedFileInvalid:lib/a");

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
      {"b", "same b"}, {"client", "old client"}, {"lib/", ""}, {"lib/a", "old a"}};
  const std::string staged_text = "new a, long enough to be cut in many places";
  publish_update({{"lib/a", staged_text}});
  ASSERT_TRUE(run(run_client_sync_release(sync_link(), "sync-20", self_options())));
  const fs::path marker = install_ / ".vq-update-pending.json";
  const fs::path staged = install_ / ".vq-update-staging" / "lib" / "a";
  const std::string good = text_of(marker);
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
  for (const Cut& cut : {Cut{marker, good, "updaterMarkerInvalid:"}, Cut{staged, staged_text, "selfUpdateChecksumMismatch"}}) {
    for (std::size_t length = 0; length < cut.whole.size(); ++length) {
      write_file(cut.file, cut.whole.substr(0, length));
      const auto applied = apply_staged_self_update(install_);
      ASSERT_FALSE(applied) << cut.file << " " << length;
      EXPECT_TRUE(applied.error().starts_with(cut.reason_prefix)) << length << ": " << applied.error();
      EXPECT_EQ(installed(), old_version) << length;
    }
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
  ASSERT_TRUE(run(run_client_sync_release(sync_link(), "sync-20", self_options())));
  EXPECT_FALSE(fs::exists(install_ / "..vq-update-pending.json.tmp-Ab12Cd"));
  // One left by a later staging that died is not carried into the new version.
  write_file(install_ / "..vq-update-pending.json.tmp-Ef34Gh", good.substr(0, 9));
  const auto applied = apply_staged_self_update(install_);
  ASSERT_TRUE(applied) << applied.error();
  auto expected = old_version;
  expected["lib/a"] = staged_text;
  EXPECT_EQ(tree(install_), expected);
}

}  // namespace
}  // namespace quorvanta::sync::test
