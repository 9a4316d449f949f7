// ClientSyncTrigger: the engine hands the release to the runner with an
// exchange on its current link, and the release runs against the test cafe
// server's sync service over loopback, reporting its outcome.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "engine_fixture.hpp"
#include "quorvanta/async/task.hpp"
#include "quorvanta/engine/server_commands.hpp"
#include "quorvanta/sync/sync_release.hpp"
#include "quorvanta/test_support/sync_service.hpp"
#include "quorvanta/types/crypto/hash.hpp"

namespace quorvanta::engine::testing {
namespace {

using test_support::ChunkFault;
using test_support::SyncService;

types::Bytes bytes_of(std::string_view text) {
  return types::Bytes(text.begin(), text.end());
}

std::string text_of(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class SyncTriggerTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    root_ = std::filesystem::canonical(config_dir_);
    auto env = environment();
    env.start_client_sync = [this](ClientSyncStart start) {
      ++starts_;
      sync::SyncRunOptions options;
      options.blocking_executor = runtime_.blocking_executor();
      options.policy.allowed_roots = {root_};
      options.policy.home = "/nonexistent-home";
      options.install_dir = root_ / "install";
      options.client_idle = std::move(start.client_idle);
      options.exit_process = [] {};
      options.fs_retry_pause = 1ms;
      sync::SyncLink link{std::move(start.exchange), start.link_authenticated};
      async::spawn(runtime_.executor(),
                   sync::run_sync_release_and_report(std::move(link), std::move(start.release_id), std::move(options)),
                   [](std::exception_ptr) {});
    };
    handle_ = Client::new_shared(env);
  }

  void serve_sync() {
    server_->script([service = service_](ScriptedServer& s) {
      s.on_request = [service](const cs::ClientServerData& data) -> std::optional<cs::ServerResponse> {
        auto answer = service->answer(data.command);
        return answer ? answer : std::optional<cs::ServerResponse>(ok_response(data.id));
      };
    });
  }

  void publish(const std::string& id, const std::string& kind,
               const std::vector<std::pair<std::string, std::string>>& files) {
    cs::ClientSyncManifestData manifest;
    manifest.release_id = id;
    manifest.target_path = (root_ / "games").string();
    manifest.target_is_dir = true;
    manifest.kind = kind;
    std::map<std::string, types::Bytes> contents;
    for (const auto& file : files) {
      manifest.files.push_back(SyncService::file_entry(file.first, bytes_of(file.second)));
      contents[file.first] = bytes_of(file.second);
    }
    service_->publish(std::move(manifest), std::move(contents));
  }

  void trigger(const std::string& id) {
    run([](ClientHandle handle, std::string release) -> asio::awaitable<void> {
      auto client = co_await handle->lock();
      CommandContext context(*client, handle, "request-1");
      cs::Command command = cs::commands::ClientSyncTrigger{cs::ClientSyncTriggerData{std::move(release)}};
      co_await dispatch_server_command(context, command);
    }(handle_, id));
  }

  std::shared_ptr<SyncService> service_ = std::make_shared<SyncService>();
  std::filesystem::path root_;
  std::atomic<int> starts_{0};
};

TEST_F(SyncTriggerTest, ReleasesRunOverTheLinkAndReportTheirOutcome) {
  connect();
  serve_sync();
  const std::string big(200'000, 'z');
  publish("sync-1-a", "folder", {{"a.txt", "alpha"}, {"data/big.bin", big}});
  trigger("sync-1-a");
  ASSERT_TRUE(service_->wait_for_reports(1));
  EXPECT_EQ(service_->reports()[0],
            cs::sync_success_report("sync-1-a", types::client_server::SyncCounts{2, 0, 0, 200'005}));
  EXPECT_EQ(text_of(root_ / "games" / "a.txt"), "alpha");
  EXPECT_EQ(text_of(root_ / "games" / "data" / "big.bin"), big);
  EXPECT_EQ(server_->received_of<cs::commands::GetClientSyncChunk>().size(), 5U);  // 1 + 4 chunks of 64 KiB

  service_->fault_for = [](const cs::ClientSyncChunkRequest& request) {
    return request.offset == 65'536 ? ChunkFault::Corrupt : ChunkFault::None;
  };
  publish("sync-2-a", "folder", {{"a.txt", "alpha"}, {"data/big.bin", std::string(200'000, 'y')}});
  trigger("sync-2-a");
  ASSERT_TRUE(service_->wait_for_reports(2));
  EXPECT_EQ(service_->reports()[1], cs::sync_failure_report("sync-2-a", "syncStageChecksumMismatch"));
  EXPECT_EQ(text_of(root_ / "games" / "data" / "big.bin"), big);

  // This link's frames are not authenticated: no client code is staged from it.
  publish("sync-3-a", "self_update", {{"client", "new build"}});
  trigger("sync-3-a");
  ASSERT_TRUE(service_->wait_for_reports(3));
  EXPECT_EQ(service_->reports()[2], cs::sync_failure_report("sync-3-a", "selfUpdateLinkUnauthenticated"));
  EXPECT_FALSE(std::filesystem::exists(root_ / "install" / ".vq-update-staging"));
}

// A release from the server that names one path twice, a large file and
// then a short one under the same or another spelling: the later entry is
// what gets installed, exactly, in every run.
TEST_F(SyncTriggerTest, APathNamedTwiceInstallsTheLaterEntry) {
  connect();
  serve_sync();
  std::string large(2 * 1024 * 1024 + 777, '\0');
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>((i * 131) >> 3);
  struct Case {
    std::string first;
    std::string second;
    std::string later;  // named twice alike, the server has one content: the later entry is its start
  };
  const std::vector<Case> cases = {{"a", "a", large.substr(0, 1'000)}, {"a", "./a", "the later entry, short"}};
  std::size_t reports = 0;
  for (const auto& c : cases) {
    for (int attempt = 0; attempt < 2; ++attempt) {
      const std::string id = "sync-" + std::to_string(10 + reports) + "-twice";
      cs::ClientSyncManifestData manifest;
      manifest.release_id = id;
      manifest.target_path = (root_ / "twice").string();
      manifest.target_is_dir = true;
      manifest.kind = "folder";
      manifest.files = {SyncService::file_entry(c.first, bytes_of(large)),
                        SyncService::file_entry(c.second, bytes_of(c.later))};
      std::map<std::string, types::Bytes> contents{{c.first, bytes_of(large)}};
      if (c.second != c.first) contents[c.second] = bytes_of(c.later);
      service_->publish(std::move(manifest), std::move(contents));
      trigger(id);
      ASSERT_TRUE(service_->wait_for_reports(++reports));
      EXPECT_EQ(service_->reports().back().status, "success") << c.second << " " << attempt;
      const std::string installed = text_of(root_ / "twice" / "a");
      // Compared whole, reported by size: the content runs to megabytes.
      EXPECT_TRUE(installed == c.later) << c.second << " " << attempt << ": " << installed.size()
                                        << " bytes installed, the later entry has " << c.later.size();
    }
  }
}

TEST_F(SyncTriggerTest, WithoutAConnectionTheTriggerIsOnlyLogged) {
  trigger("sync-1-a");
  EXPECT_EQ(starts_.load(), 0);
  EXPECT_EQ(log_->count("ClientSyncTrigger ignored: no active connection"), 1U);
}

}  // namespace
}  // namespace quorvanta::engine::testing
