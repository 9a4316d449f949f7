// SendFiles: the engine hands the files to the transfer with the address it
// holds, and each stage reaches the server as a FileTransferStatus.
#include <gtest/gtest.h>

#include <future>

#include "engine_fixture.hpp"
#include "quorvanta/engine/server_commands.hpp"
#include "quorvanta/test_support/file_port_server.hpp"

namespace quorvanta::engine::testing {
namespace {

using test_support::FilePortReply;
using test_support::FilePortServer;

class SendFilesTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    downloads_ = config_dir_ / "Downloads";
    std::filesystem::create_directories(downloads_);
    auto env = environment();
    env.downloads_folder = [dir = downloads_]() -> std::optional<std::filesystem::path> { return dir; };
    env.open_file = [this](const std::string& path) -> Expected<void, std::string> {
      std::lock_guard lock(opened_mutex_);
      opened_.push_back(path);
      return {};
    };
    handle_ = Client::new_shared(env);
  }

  void dispatch(cs::Command command) {
    run([](ClientHandle handle, cs::Command cmd) -> asio::awaitable<void> {
      auto client = co_await handle->lock();
      CommandContext context(*client, handle, "request-1");
      co_await dispatch_server_command(context, cmd);
    }(handle_, std::move(command)));
  }

  std::vector<cs::FileTransferStatusData> statuses() const {
    std::vector<cs::FileTransferStatusData> out;
    for (const auto& r : server_->received_of<cs::commands::FileTransferStatus>()) {
      out.push_back(r.body.command.get_if<cs::commands::FileTransferStatus>()->value);
    }
    return out;
  }
  // Waits until the server has a report of that transfer (the asset id) in that state.
  bool wait_for_status(const std::string& transfer_id, cs::FileTransferState state) const {
    return eventually([&] {
      for (const auto& s : statuses()) {
        if (s.transfer_id == transfer_id && s.state == state) return true;
      }
      return false;
    });
  }

  FilePortServer file_port_;
  std::filesystem::path downloads_;
  std::mutex opened_mutex_;
  std::vector<std::string> opened_;
};

TEST_F(SendFilesTest, FetchesFromTheFilePortAndReportsEachStage) {
  EXPECT_TRUE(server_command_table()[cs::Command::index_of<cs::commands::SendFiles>].handled);
  connect();
  const std::uint16_t port = file_port_.port();
  locked([port](Client& c) {
    c.identity.server_host = "127.0.0.1";
    c.identity.protocol_password = "proto";
    c.link.file_port = port;
  });
  file_port_.on_request([](const cs::FileDownloadRequest&) { return FilePortReply::file(types::Bytes(500, 7)); });

  cs::Command command = cs::commands::SendFiles{cs::SendFileData{{cs::FileInfo{true, "menu.pdf", 500, "a1"}}}};
  dispatch(std::move(command));

  // The last report; progress reports may come between the others.
  ASSERT_TRUE(wait_for_status("a1", cs::FileTransferState::Launched));
  std::vector<cs::FileTransferState> states;
  for (const auto& s : statuses()) {
    if (s.state != cs::FileTransferState::Progress) states.push_back(s.state);
  }
  EXPECT_EQ(states, (std::vector<cs::FileTransferState>{cs::FileTransferState::Started, cs::FileTransferState::Arrived,
                                                        cs::FileTransferState::Launched}));
  EXPECT_EQ(file_port_.requests().at(0), (cs::FileDownloadRequest{"a1", "push", "proto"}));
  const auto stored = downloads_ / "Quorvanta" / "menu.pdf";
  EXPECT_EQ(std::filesystem::file_size(stored), 500U);
  std::lock_guard lock(opened_mutex_);
  EXPECT_EQ(opened_, std::vector<std::string>{stored.string()});
}

TEST_F(SendFilesTest, WhileDisconnectedTheFileStillArrivesAndOpens) {
  const std::uint16_t port = file_port_.port();
  locked([port](Client& c) {
    c.identity.server_host = "127.0.0.1";
    c.link.file_port = port;
  });
  // The files of one command come one after another: the second one's request
  // reaches the file port only after the first one's last report was tried.
  // It is held there until the engine is linked, or until the promise is
  // dropped unkept as the test ends early: the file port joins its threads.
  std::promise<void> linked;
  file_port_.on_request([held = linked.get_future().share()](const cs::FileDownloadRequest& request) {
    if (request.asset_id == "c3") (void)held.wait_for(kLeastWait);
    return FilePortReply::file(types::Bytes(10, 1));
  });
  cs::Command command = cs::commands::SendFiles{
      cs::SendFileData{{cs::FileInfo{true, "../../x.txt", 10, "b2"}, cs::FileInfo{false, "y.txt", 10, "c3"}}}};
  dispatch(std::move(command));
  ASSERT_TRUE(eventually([this] { return file_port_.requests().size() == 2; }));
  {
    std::lock_guard lock(opened_mutex_);
    EXPECT_EQ(opened_, std::vector<std::string>{(downloads_ / "Quorvanta" / "x.txt").string()});
  }
  EXPECT_EQ(std::filesystem::file_size(downloads_ / "Quorvanta" / "x.txt"), 10U);

  // No link: every report of the first file was dropped, none queued for
  // later. Once linked, the second file's reports arrive, and only they.
  connect();
  linked.set_value();
  ASSERT_TRUE(wait_for_status("c3", cs::FileTransferState::Arrived));
  for (const auto& s : statuses()) EXPECT_EQ(s.transfer_id, "c3") << static_cast<int>(s.state);
}

}  // namespace
}  // namespace quorvanta::engine::testing
