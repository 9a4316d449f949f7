// A sync release run against the test cafe server's sync service in
// process: one io_context on the test's thread (so answers held back by the
// gate are released in exactly the order asked for), a small pool for the
// file work, and a scratch folder as the only allowed root.
#pragma once

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/use_future.hpp>
#include <map>
#include <memory>

#include "quorvanta/sync/sync_release.hpp"
#include "quorvanta/test_support/sync_service.hpp"
#include "quorvanta/types/crypto/hash.hpp"
#include "sync_fixture.hpp"

namespace quorvanta::sync::test {

namespace cs = types::client_server;
using test_support::ChunkFault;
using test_support::SyncService;

inline types::Bytes bytes_of(std::string_view text) {
  return types::Bytes(text.begin(), text.end());
}
inline std::string text_of(const fs::path& path) {
  const auto bytes = read_file(path);
  return std::string(bytes.begin(), bytes.end());
}

// The server side as the client's exchange sees it. Every answer waits one
// turn of the io_context, so that the chunk requests of a file overlap.
struct FakeLink {
  SyncService service;
  std::size_t in_flight = 0;
  std::size_t max_in_flight = 0;
  // Chunk answers held back until all of these offsets were asked for, then
  // released in this order.
  std::vector<std::uint64_t> release_order;
  std::map<std::uint64_t, std::shared_ptr<asio::steady_timer>> held;
};

inline asio::awaitable<Expected<cs::ServerResponse, std::string>> fake_exchange(std::shared_ptr<FakeLink> link,
                                                                                cs::Command command) {
  auto executor = co_await asio::this_coro::executor;
  ++link->in_flight;
  link->max_in_flight = std::max(link->max_in_flight, link->in_flight);
  const auto* chunk = command.get_if<cs::commands::GetClientSyncChunk>();
  const bool gated = chunk != nullptr && std::find(link->release_order.begin(), link->release_order.end(),
                                                   chunk->value.offset) != link->release_order.end();
  if (gated) {
    auto timer = std::make_shared<asio::steady_timer>(executor, asio::steady_timer::time_point::max());
    link->held[chunk->value.offset] = timer;
    if (link->held.size() == link->release_order.size()) {
      asio::post(executor, [link] {
        for (auto offset : link->release_order) link->held[offset]->cancel();
      });
    }
    std::error_code ignored;
    co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  } else {
    co_await asio::post(executor, asio::use_awaitable);
  }
  --link->in_flight;
  auto answer = link->service.answer(command);
  if (!answer) co_return unexpected(std::string("syncSendFailed:client_response_timeout"));
  co_return *answer;
}

class SyncReleaseTest : public ::testing::Test {
 protected:
  SyncLink sync_link(bool authenticated = true) {
    return SyncLink{[link = link_](cs::Command command) { return fake_exchange(link, std::move(command)); },
                    authenticated};
  }

  SyncRunOptions options() {
    SyncRunOptions o;
    o.blocking_executor = pool_.get_executor();
    o.policy.allowed_roots = {root()};
    o.policy.home = "/nonexistent-home";
    o.fs_retry_pause = std::chrono::milliseconds(1);
    o.claim_retry = std::chrono::milliseconds(1);
    o.claim_limit = std::chrono::milliseconds(200);
    o.now_ms = [] { return std::uint64_t{1'700'000'000'000}; };
    o.exit_delay = std::chrono::milliseconds(1);
    o.idle_recheck = std::chrono::milliseconds(1);
    o.exit_process = [this] { ++exits_; };
    return o;
  }

  template <class T>
  T run(asio::awaitable<T> task) {
    auto future = asio::co_spawn(io_, std::move(task), asio::use_future);
    io_.restart();
    io_.run();
    return future.get();
  }

  Expected<SyncCounts, std::string> release(const std::string& id, SyncRunOptions o) {
    return run(run_client_sync_release(sync_link(), id, std::move(o)));
  }

  fs::path root() const { return fs::canonical(scratch_.path()); }

  using Files = std::vector<std::pair<std::string, std::string>>;

  static cs::ClientSyncManifestData manifest_of(const std::string& id, const fs::path& target, bool folder,
                                                const Files& files, bool extras = false, std::string kind = "folder") {
    cs::ClientSyncManifestData manifest;
    manifest.release_id = id;
    manifest.target_path = target.string();
    manifest.target_is_dir = folder;
    manifest.delete_extra = extras;
    manifest.kind = std::move(kind);
    manifest.chunk_size = 4'096;
    for (const auto& file : files) manifest.files.push_back(SyncService::file_entry(file.first, bytes_of(file.second)));
    return manifest;
  }

  static std::map<std::string, types::Bytes> contents_of(const Files& files) {
    std::map<std::string, types::Bytes> contents;
    for (const auto& file : files) contents[file.first] = bytes_of(file.second);
    return contents;
  }

  // Publishes a release of `files` (path and content) for `target`.
  void publish(const std::string& id, const fs::path& target, bool folder, const Files& files, bool extras = false,
               std::string kind = "folder") {
    link_->service.publish(manifest_of(id, target, folder, files, extras, std::move(kind)), contents_of(files));
  }

  // Every entry of a folder, relative, with file contents ("dir/" for folders).
  static std::map<std::string, std::string> tree(const fs::path& folder) {
    std::map<std::string, std::string> out;
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
      const auto relative = it->path().lexically_relative(folder).string();
      if (it->is_symlink()) {
        out[relative] = "-> " + fs::read_symlink(it->path()).string();
      } else if (it->is_directory()) {
        out[relative + "/"] = "";
      } else {
        out[relative] = text_of(it->path());
      }
    }
    return out;
  }

  ScratchFolder scratch_;
  asio::io_context io_;
  asio::thread_pool pool_{2};
  std::shared_ptr<FakeLink> link_ = std::make_shared<FakeLink>();
  int exits_ = 0;
};

}  // namespace quorvanta::sync::test
