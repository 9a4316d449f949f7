// The chunked download of one release file. Chunk requests run as tasks of
// their own (at most 4 outstanding) and hand their answers back through a
// channel in completion order; the download keeps early answers in a reorder
// buffer and appends them to the staging file in offset order. When the
// download ends, requests still outstanding are cancelled and their tasks
// waited for.
//
// Pieces are written and digested on the blocking pool while the requests
// go on (PieceStore), so that neither the disk nor the digest holds up the
// link. Each trip to the blocking pool costs two thread hand-offs, which on
// a loopback link weigh more than small jobs; so the staging file's creation
// rides along with a neighbouring job where the caller allows it
// (staged_download.hpp).
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <atomic>
#include <map>
#include <memory>
#include <system_error>

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>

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

// Stores a file's pieces in offset order on the blocking pool: one lane
// writes them, another feeds the digest, each lane in order, the two beside
// each other and beside the chunk requests. The download goes on asking for
// chunks while earlier pieces are stored; at most kPiecesStoring pieces wait
// in the lanes, so memory stays bounded. Every job has ended once `drain`
// returns: the descriptor and the digest outlive it.
class PieceStore {
 public:
  static constexpr std::size_t kPiecesStoring = 4;

  PieceStore(asio::any_io_executor pool, int fd, bool digest, std::function<void()> then)
      : shared_(std::make_shared<Shared>(pool, fd, std::move(then))), digest_(digest) {
    auto channel = async::make_channel<Done>(2 * kPiecesStoring);
    shared_->done = std::move(channel.first);
    done_ = std::move(channel.second);
  }
  PieceStore(const PieceStore&) = delete;
  PieceStore& operator=(const PieceStore&) = delete;

  // Hands a piece to the lanes once there is room for it; the first failure
  // of a lane so far, if any. `completes`: the piece ends the file, so its
  // digest job finishes the digest (and then runs `then`).
  asio::awaitable<Expected<void, std::string>> add(types::Bytes data, bool completes) {
    // Jobs done meanwhile are taken in without waiting, so that a failed
    // write ends the download at its next piece.
    for (auto finished = done_.try_receive(); finished; finished = done_.try_receive()) take(std::move(*finished));
    while (outstanding_ + jobs_per_piece() > jobs_per_piece() * kPiecesStoring) {
      const auto finished = co_await take_one();
      if (!finished) break;
    }
    if (failure_) co_return unexpected(*failure_);
    auto piece = std::make_shared<const types::Bytes>(std::move(data));
    auto shared = shared_;
    asio::post(shared->write_lane, [shared, piece] {
      Done done{Lane::Write, {}, std::nullopt};
      if (!shared->stopped && !shared->write_failed) {
        done.result = write_all(shared->fd, *piece);
        if (!done.result) shared->write_failed = true;
      }
      (void)shared->done.try_send(std::move(done));
    });
    ++outstanding_;
    if (!digest_) co_return Expected<void, std::string>();
    asio::post(shared->digest_lane, [shared, piece, completes] {
      Done done{Lane::Digest, {}, std::nullopt};
      if (!shared->stopped) {
        shared->digest.update(*piece);
        if (completes) {
          done.digest = types::crypto::to_hex(shared->digest.finish());
          if (shared->then) shared->then();
        }
      }
      (void)shared->done.try_send(std::move(done));
    });
    ++outstanding_;
    co_return Expected<void, std::string>();
  }

  // Waits for every job handed over. With `stop`, pieces not yet begun are
  // skipped. The first failure, else the digest if one was finished.
  asio::awaitable<Expected<std::optional<std::string>, std::string>> drain(bool stop) {
    if (stop) shared_->stopped = true;
    while (outstanding_ > 0) {
      const auto finished = co_await take_one();
      if (!finished) break;
    }
    if (failure_) co_return unexpected(*failure_);
    co_return digest_text_;
  }

 private:
  enum class Lane { Write, Digest };
  struct Done {
    Lane lane;
    Expected<void, std::string> result;
    std::optional<std::string> digest;
  };
  struct Shared {
    Shared(asio::any_io_executor pool, int file, std::function<void()> after)
        : write_lane(asio::make_strand(pool)), digest_lane(asio::make_strand(pool)), fd(file), then(std::move(after)) {}
    asio::strand<asio::any_io_executor> write_lane;
    asio::strand<asio::any_io_executor> digest_lane;
    int fd;
    std::function<void()> then;
    types::crypto::Sha256 digest;     // the digest lane's only
    bool write_failed = false;        // the write lane's only
    std::atomic<bool> stopped{false};
    async::Sender<Done> done;         // room for every job outstanding (try_send never finds it full)
  };

  std::size_t jobs_per_piece() const { return digest_ ? 2 : 1; }

  asio::awaitable<bool> take_one() {
    auto received = co_await done_.receive();
    if (!received) co_return false;
    take(std::move(*received));
    co_return true;
  }

  void take(Done done) {
    --outstanding_;
    if (!done.result && !failure_) failure_ = std::move(done.result.error());
    if (done.digest) digest_text_ = std::move(done.digest);
  }

  std::shared_ptr<Shared> shared_;
  bool digest_;
  async::Receiver<Done> done_;
  std::size_t outstanding_ = 0;
  std::optional<std::string> failure_;
  std::optional<std::string> digest_text_;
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
    ChunkTasks& tasks, PieceStore& store, const std::string& release_id, const std::string& relative_path,
    std::uint64_t size, std::uint32_t chunk_size, bool digest_when_done) {
  DownloadedFile done;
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
      // The piece that completes the file finishes its digest.
      const bool completes = digest_when_done && after == size && !piece.data.empty();
      auto handed = co_await store.add(std::move(piece.data), completes);
      if (!handed) co_return unexpected(std::move(handed.error()));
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
  // The digest is taken from the bytes as they are written, in offset order,
  // rather than by reading the finished file back.
  PieceStore store(std::move(blocking_executor), file.get(), digest_when_done, std::move(then));
  Expected<DownloadedFile, std::string> done = unexpected(std::string());
  std::exception_ptr escaped;
  try {
    done = co_await fetch_into(tasks, store, release_id, relative_path, size, chunk_size, digest_when_done);
  } catch (...) {
    escaped = std::current_exception();
  }
  // A failed file leaves no request waiting on the link, and no job of its
  // own still writing to the file.
  co_await tasks.stop_all();
  auto stored = co_await store.drain(!done.has_value() || escaped != nullptr);
  if (escaped) std::rethrow_exception(escaped);
  if (!done) co_return done;
  if (!stored) co_return unexpected(std::move(stored.error()));
  if (*stored) done->digest = Expected<std::string, std::string>(std::move(**stored));
  co_return done;
}

}  // namespace quorvanta::sync
