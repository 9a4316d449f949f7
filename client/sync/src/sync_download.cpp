// The chunked download of one release file. Chunk requests run as tasks of
// their own (at most 4 outstanding) and hand their answers back through a
// channel in completion order; the download keeps early answers in a reorder
// buffer and appends them to the staging file in offset order.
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

#include "quorvanta/async/channel.hpp"
#include "quorvanta/async/runtime.hpp"
#include "quorvanta/async/task.hpp"
#include "quorvanta/base/unique_fd.hpp"
#include "quorvanta/sync/sync_release.hpp"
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
                                 async::Sender<ChunkOutcome> results) {
  ChunkOutcome outcome{request.offset, unexpected(std::string())};
  try {
    outcome.chunk = co_await fetch_chunk(std::move(exchange), std::move(request));
  } catch (const std::exception& error) {
    outcome.chunk = unexpected("syncChunkTaskJoinFailed:" + std::string(error.what()));
  } catch (...) {
    outcome.chunk = unexpected(std::string("syncChunkTaskJoinFailed:unknown failure"));
  }
  // Closed when the download has already ended: the answer is not needed.
  (void)co_await results.send(std::move(outcome));
}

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
                                                        std::move(staging), std::move(*created), size, chunk_size,
                                                        false);
  if (!downloaded) co_return unexpected(std::move(downloaded.error()));
  co_return downloaded->written;
}

asio::awaitable<Expected<DownloadedFile, std::string>> download_into_staging_file(
    SyncExchange exchange, asio::any_io_executor blocking_executor, std::string release_id, std::string relative_path,
    std::filesystem::path staging, UniqueFd file, std::uint64_t size, std::uint32_t chunk_size,
    bool digest_when_done, std::function<void()> then) {
  const auto executor = co_await asio::this_coro::executor;
  auto channel = async::make_channel<ChunkOutcome>(kSyncChunksInFlight);
  async::Sender<ChunkOutcome> results = std::move(channel.first);
  async::Receiver<ChunkOutcome> answers = std::move(channel.second);

  DownloadedFile done;
  std::uint64_t next_offset = 0;
  std::uint64_t written = 0;
  std::size_t outstanding = 0;
  std::map<std::uint64_t, cs::ClientSyncChunkData> reorder;

  while (written < size) {
    while (outstanding < kSyncChunksInFlight && next_offset < size) {
      const std::uint32_t length = cs::chunk_request_length(chunk_size, size - next_offset);
      cs::ClientSyncChunkRequest request{release_id, relative_path, next_offset, length};
      async::spawn(executor, chunk_task(exchange, std::move(request), results), [](std::exception_ptr) {});
      ++outstanding;
      next_offset = saturating_add(next_offset, length);
    }
    if (outstanding == 0) co_return unexpected(std::string("syncChunkPipelineEmpty"));
    auto received = co_await answers.receive();
    if (!received) co_return unexpected("syncChunkTaskJoinFailed:channel closed");
    --outstanding;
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
      // The piece that completes the file is written and the file read back
      // for its digest in one job.
      const bool completes = digest_when_done && after == size && !piece.data.empty();
      const int fd = file.get();
      std::function<AppendResult()> append = [fd, &piece, completes, &staging, &then]() -> AppendResult {
        AppendResult result;
        result.wrote = write_all(fd, piece.data);
        if (!result.wrote || !completes) return result;
        result.digest = checksum_file_sha256(staging);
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

}  // namespace quorvanta::sync
