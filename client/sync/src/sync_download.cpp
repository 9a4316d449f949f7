// The chunked download of one release file. Chunk requests run as tasks of
// their own (at most 4 outstanding) and hand their answers back through a
// channel in completion order; the download keeps early answers in a reorder
// buffer and appends them to the staging file in offset order. When the
// download ends, requests still outstanding are cancelled and their tasks
// waited for.
//
// Each trip to the blocking pool costs two thread hand-offs, which on a
// loopback link weigh more than the work itself; so the staging file's
// creation and the digest of the finished file ride along with neighbouring
// jobs where the caller allows it (staged_download.hpp).
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <map>
#include <system_error>

#include <asio/experimental/awaitable_operators.hpp>

#include "quorvanta/async/channel.hpp"
#include "quorvanta/async/oneshot.hpp"
#include "quorvanta/async/runtime.hpp"
#include "quorvanta/async/task.hpp"
#include "quorvanta/base/unique_fd.hpp"
#include "quorvanta/sync/sync_release.hpp"
#include "quorvanta/types/crypto/hash.hpp"
#include "staged_download.hpp"
#include "text_helpers.hpp"

namespace quorvanta::sync {

using base::UniqueFd;

namespace {

namespace cs = types::client_server;
using ChunkResult = Expected<cs::ClientSyncChunkData, std::string>;

struct ChunkOutcome {
  std::uint64_t offset = 0;
  ChunkResult chunk;
};

asio::awaitable<ChunkResult> fetch_chunk(SyncExchange exchange, cs::ClientSyncChunkRequest request) {
  cs::Command command = cs::commands::GetClientSyncChunk{std::move(request)};
  auto response = co_await exchange(std::move(command));
  if (!response) co_return unexpected(std::move(response.error()));
  if (!response->status.ok()) co_return unexpected(response->status.error().message);
  // The chunk's data takes over the payload's buffer rather than a copy of it.
  types::Bytes payload;
  if (response->payload) payload = std::move(*response->payload);
  co_return cs::take_sync_chunk(std::move(payload));
}

asio::awaitable<void> chunk_task(SyncExchange exchange, cs::ClientSyncChunkRequest request,
                                 async::OneshotReceiver<bool> stop, async::Sender<ChunkOutcome> results) {
  using namespace asio::experimental::awaitable_operators;
  ChunkOutcome outcome{request.offset, unexpected(std::string())};
  try {
    auto fetched = fetch_chunk(std::move(exchange), std::move(request));
    auto stopped = stop.receive();
    // The stop wins when the download has ended: the request is cancelled
    // (it gives up its wait for the answer) before the task reports back.
    auto raced = co_await (std::move(fetched) || std::move(stopped));
    if (raced.index() == 0) {
      outcome.chunk = std::move(std::get<0>(raced));
    } else {
      outcome.chunk = unexpected(std::string("syncChunkCancelled"));
    }
  } catch (const std::exception& error) {
    outcome.chunk = unexpected("syncChunkTaskJoinFailed:" + std::string(error.what()));
  } catch (...) {
    outcome.chunk = unexpected(std::string("syncChunkTaskJoinFailed:unknown failure"));
  }
  (void)co_await results.send(std::move(outcome));
}

// The chunk tasks of one download. Each reports back exactly once through
// the channel, which has room for all of them, so a task never waits to
// report; `stop_all` ends those still waiting for their answers.
class ChunkTasks {
 public:
  ChunkTasks(asio::any_io_executor executor, SyncExchange exchange)
      : executor_(std::move(executor)), exchange_(std::move(exchange)) {
    auto channel = async::make_channel<ChunkOutcome>(kSyncChunksInFlight);
    results_ = std::move(channel.first);
    answers_ = std::move(channel.second);
  }

  std::size_t outstanding() const { return stops_.size(); }

  void start(cs::ClientSyncChunkRequest request) {
    auto stop = async::make_oneshot<bool>();
    stops_.insert_or_assign(request.offset, std::move(stop.first));
    async::spawn(executor_, chunk_task(exchange_, std::move(request), std::move(stop.second), results_),
                 [](std::exception_ptr) {});
  }

  // The next task to finish, in completion order.
  asio::awaitable<Expected<ChunkOutcome, std::string>> next() {
    auto received = co_await answers_.receive();
    if (!received) co_return unexpected(std::string("syncChunkTaskJoinFailed:channel closed"));
    stops_.erase(received->offset);
    co_return std::move(*received);
  }

  // Cancels every outstanding request and returns once all tasks have ended.
  asio::awaitable<void> stop_all() {
    const std::size_t running = stops_.size();
    stops_.clear();  // each dropped sender wakes its task's stop
    for (std::size_t i = 0; i < running; ++i) {
      auto received = co_await answers_.receive();
      if (!received) co_return;
    }
  }

 private:
  asio::any_io_executor executor_;
  SyncExchange exchange_;
  async::Sender<ChunkOutcome> results_;
  async::Receiver<ChunkOutcome> answers_;
  std::map<std::uint64_t, async::OneshotSender<bool>> stops_;
};

Expected<void, std::string> write_all(int fd, const types::Bytes& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t wrote = ::write(fd, data.data() + done, data.size() - done);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return unexpected("syncStageWriteFailed:" + errno_text(errno));
    }
    done += static_cast<std::size_t>(wrote);
  }
  return {};
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

struct AppendResult {
  Expected<void, std::string> wrote;
  std::optional<Expected<std::string, std::string>> digest;
};

}  // namespace

Expected<UniqueFd, std::string> create_staging_file(const std::filesystem::path& staging) {
  std::error_code error;
  std::filesystem::create_directories(staging.parent_path(), error);
  if (error) return unexpected("syncStageParentCreateFailed:" + error.message());
  UniqueFd fd(::open(staging.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (!fd) return unexpected("syncStageCreateFailed:" + errno_text(errno));
  return fd;
}

asio::awaitable<Expected<std::uint64_t, std::string>> download_sync_file(
    SyncExchange exchange, asio::any_io_executor blocking_executor, std::string release_id, std::string relative_path,
    std::filesystem::path staging, std::uint64_t size, std::uint32_t chunk_size) {
  std::function<Expected<UniqueFd, std::string>()> create = [staging] { return create_staging_file(staging); };
  auto created = co_await async::run_blocking_on(blocking_executor, create);
  if (!created) co_return unexpected(std::move(created.error()));
  auto downloaded = co_await download_into_staging_file(std::move(exchange), std::move(blocking_executor),
                                                        std::move(release_id), std::move(relative_path),
                                                        std::move(*created), size, chunk_size,
                                                        false);
  if (!downloaded) co_return unexpected(std::move(downloaded.error()));
  co_return downloaded->written;
}

namespace {

// The download's loop, requests started through `tasks`; the caller stops
// whatever is still outstanding when it returns.
asio::awaitable<Expected<DownloadedFile, std::string>> fetch_into(
    ChunkTasks& tasks, asio::any_io_executor blocking_executor, const std::string& release_id,
    const std::string& relative_path, const UniqueFd& file, std::uint64_t size, std::uint32_t chunk_size,
    bool digest_when_done, const std::function<void()>& then) {
  DownloadedFile done;
  // The digest is taken from the bytes as they are written, in offset order,
  // rather than by reading the finished file back.
  types::crypto::Sha256 digest;
  std::uint64_t next_offset = 0;
  std::uint64_t written = 0;
  std::map<std::uint64_t, cs::ClientSyncChunkData> reorder;

  while (written < size) {
    while (tasks.outstanding() < kSyncChunksInFlight && next_offset < size) {
      const std::uint32_t length = cs::chunk_request_length(chunk_size, size - next_offset);
      tasks.start(cs::ClientSyncChunkRequest{release_id, relative_path, next_offset, length});
      next_offset = saturating_add(next_offset, length);
    }
    if (tasks.outstanding() == 0) co_return unexpected(std::string("syncChunkPipelineEmpty"));
    auto received = co_await tasks.next();
    if (!received) co_return unexpected(std::move(received.error()));
    ChunkOutcome outcome = std::move(*received);
    if (!outcome.chunk) co_return unexpected(std::move(outcome.chunk.error()));
    cs::ClientSyncChunkData chunk = std::move(*outcome.chunk);
    const cs::ClientSyncChunkRequest asked_for{release_id, relative_path, outcome.offset, 0};
    if (auto refusal = cs::chunk_refusal(chunk, asked_for)) co_return unexpected(std::move(*refusal));
    reorder.insert_or_assign(chunk.offset, std::move(chunk));

    for (auto ready = reorder.find(written); ready != reorder.end(); ready = reorder.find(written)) {
      cs::ClientSyncChunkData piece = std::move(ready->second);
      reorder.erase(ready);
      const std::uint64_t after = saturating_add(written, piece.data.size());
      // Nothing past the file's end is written.
      if (after > size) co_return unexpected(std::string("syncFileSizeMismatch"));
      // The piece that completes the file finishes its digest in the same job.
      const bool completes = digest_when_done && after == size && !piece.data.empty();
      const int fd = file.get();
      std::function<AppendResult()> append = [fd, &piece, digest_when_done, completes, &digest,
                                              &then]() -> AppendResult {
        AppendResult result;
        result.wrote = write_all(fd, piece.data);
        if (!result.wrote || !digest_when_done) return result;
        digest.update(piece.data);
        if (!completes) return result;
        result.digest = types::crypto::to_hex(digest.finish());
        if (then) then();
        return result;
      };
      auto appended = co_await async::run_blocking_on(blocking_executor, append);
      if (!appended.wrote) co_return unexpected(appended.wrote.error());
      if (appended.digest) done.digest = std::move(appended.digest);
      written = after;
      if (piece.is_last && written < size) co_return unexpected(std::string("syncFileSizeMismatch"));
    }
  }
  if (written != size) co_return unexpected(std::string("syncFileSizeMismatch"));
  done.written = written;
  co_return done;
}

}  // namespace

asio::awaitable<Expected<DownloadedFile, std::string>> download_into_staging_file(
    SyncExchange exchange, asio::any_io_executor blocking_executor, std::string release_id, std::string relative_path,
    UniqueFd file, std::uint64_t size, std::uint32_t chunk_size, bool digest_when_done,
    std::function<void()> then) {
  const auto executor = co_await asio::this_coro::executor;
  ChunkTasks tasks(executor, std::move(exchange));
  Expected<DownloadedFile, std::string> done = unexpected(std::string());
  std::exception_ptr escaped;
  try {
    done = co_await fetch_into(tasks, std::move(blocking_executor), release_id, relative_path, file, size, chunk_size,
                               digest_when_done, then);
  } catch (...) {
    escaped = std::current_exception();
  }
  // A failed file leaves no request waiting on the link.
  co_await tasks.stop_all();
  if (escaped) std::rethrow_exception(escaped);
  co_return done;
}

}  // namespace quorvanta::sync
