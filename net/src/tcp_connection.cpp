#include "quorvanta/net/tcp_connection.hpp"

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/post.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "frame_reader.hpp"
#include "quorvanta/async/notify.hpp"
#include "quorvanta/async/oneshot.hpp"
#include "quorvanta/async/task.hpp"
#include "quorvanta/logging/log.hpp"
#include "quorvanta/types/codec.hpp"

namespace quorvanta::types::network {

namespace {

using asio::ip::tcp;
using Reply = Expected<WireEnvelope, std::string>;
using Clock = std::chrono::steady_clock;

struct PendingEntry {
  std::uint64_t token = 0;  // which send put it there
  // When the request fails with "client_response_timeout"; the latest time
  // while the request still waits for room in the outgoing queue.
  Clock::time_point deadline = Clock::time_point::max();
  async::OneshotSender<Reply> slot;
};

// The console lines of the link go straight to the stream, outside the
// logging facade, one write per line.
void console_line(std::FILE* stream, const std::string& text) {
  const std::string line = text + "\n";
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fflush(stream);
}

constexpr auto kWaitTuple = asio::experimental::as_tuple(asio::use_awaitable);

}  // namespace

// Each request and its response cross between tasks as few times as they
// can: the table of waiting requests sits behind a plain mutex held for one
// table operation only, so that a send registers and the reader answers the
// reply slot without waiting for a lock; the time limit of every waiting
// request is kept by one timer per link rather than one timer and one race
// per request; the reader and writer loops are stopped through long-lived
// cancellation signals rather than a race per frame.
struct TcpConnection::Shared {
  explicit Shared(const asio::any_io_executor& executor) : strand(executor), response_timer(strand) {}

  std::mutex pending_mutex;
  std::unordered_map<std::string, PendingEntry> pending;  // under pending_mutex
  bool reader_gone = false;                               // under pending_mutex
  std::uint64_t next_token = 0;                           // under pending_mutex

  // The shutdown signal. closed is latched before the notification; the
  // link's watcher turns it into the two stop signals below, and each loop
  // also checks the latch before each wait, so a close that arrives while a
  // task is busy is seen at that task's next pass instead of being lost.
  async::Notify shutdown;
  std::atomic<bool> closed{false};
  std::atomic<bool> reader_ended{false};
  std::atomic<bool> writer_ended{false};

  // On the strand only.
  asio::any_io_executor strand;
  asio::cancellation_signal stop_reader;
  asio::cancellation_signal stop_writer;
  asio::steady_timer response_timer;  // the waiting requests' time limits

  bool is_closed() const { return closed.load(); }
};

namespace {

using Shared = TcpConnection::Shared;

// Turns close() (any thread) into the stop signals (the strand), and ends
// once the link is closed or both loops have ended.
asio::awaitable<void> shutdown_watch(std::shared_ptr<Shared> shared) {
  auto done = [&shared] { return shared->is_closed() || (shared->reader_ended && shared->writer_ended); };
  while (!done()) {
    const bool woken = co_await shared->shutdown.wait_unless(done);
    if (!woken) co_return;
  }
  if (!shared->is_closed()) co_return;
  shared->stop_reader.emit(asio::cancellation_type::terminal);
  shared->stop_writer.emit(asio::cancellation_type::terminal);
}

// Fails each request whose time is up with "client_response_timeout". Wakes at
// the earliest deadline, and at least once per limit (10 ms at the least): a
// request whose wait starts after a pass has a deadline at least one limit
// after that pass. Ends when the reader does (which cancels the timer).
asio::awaitable<void> response_timer_task(std::shared_ptr<Shared> shared, Duration limit) {
  const Duration idle_pass = std::max<Duration>(limit, std::chrono::milliseconds(10));
  for (;;) {
    std::vector<async::OneshotSender<Reply>> expired;
    auto next = deadline_after(Clock::now(), idle_pass);
    {
      std::lock_guard lock(shared->pending_mutex);
      if (shared->reader_gone) co_return;
      const auto now = Clock::now();
      for (auto it = shared->pending.begin(); it != shared->pending.end();) {
        if (it->second.deadline <= now) {
          expired.push_back(std::move(it->second.slot));
          it = shared->pending.erase(it);
          continue;
        }
        next = std::min(next, it->second.deadline);
        ++it;
      }
    }
    for (auto& slot : expired) slot.send(Reply(unexpected(std::string("client_response_timeout"))));
    expired.clear();
    shared->response_timer.expires_at(next);
    auto waited = co_await shared->response_timer.async_wait(kWaitTuple);
    if (std::get<0>(waited)) co_return;
  }
}

// Answers the reply slot straight from the reader: no lock to wait for.
void deliver_response(Shared& shared, WireEnvelope envelope) {
  async::OneshotSender<Reply> slot;
  bool found = false;
  {
    std::lock_guard lock(shared.pending_mutex);
    auto it = shared.pending.find(envelope.id);
    if (it != shared.pending.end()) {
      slot = std::move(it->second.slot);
      shared.pending.erase(it);
      found = true;
    }
  }
  if (!found) {
    console_line(stderr, "❌ Pending map'te id bulunamadı");
    return;
  }
  slot.send(Reply(std::move(envelope)));  // a waiter already gone just drops it
}

struct ReaderState {
  std::shared_ptr<tcp::socket> socket;
  tcp::endpoint peer;
  std::shared_ptr<Shared> shared;
  async::Sender<IncomingEvent> events;
  async::Sender<CloseNotice> closes;
  std::optional<FrameAuth> auth;
  Duration body_timeout{};
  // Where large bodies have their signatures checked: the runtime's workers,
  // beside the link's strand.
  asio::any_io_executor workers;
  // The frames' handling has ended (a refused frame, the events' receiver
  // gone): the reads stop without a word of their own.
  bool handling_ended = false;
  std::exception_ptr failure;  // the first thrown by the reads or the handling
  // Bodies handled, kept for the next reads: a fresh buffer for every large
  // frame costs its pages' faults, and the allocator's trimming, every time.
  std::vector<std::vector<std::uint8_t>> spent_bodies;
};

// A body of at least this size has its signature checked on a worker while
// the next frames are read; a smaller one is checked in order, where the
// hand-off would cost more than the check.
constexpr std::size_t kSignatureCheckedAside = 65'536;
// Frames read and not yet handled, their checks running beside each other.
constexpr std::size_t kFramesAhead = 4;

struct CheckedBody {
  std::vector<std::uint8_t> body;
  Expected<void, std::string> signature;
};

// A body as read, in the order read: either checked in order by the
// handler, or travelling with the check running on a worker.
struct ReadFrame {
  std::vector<std::uint8_t> body;
  std::optional<async::OneshotReceiver<CheckedBody>> checking;
};

ReadFrame check_aside(const asio::any_io_executor& workers, const FrameAuth& auth, std::vector<std::uint8_t> body) {
  auto checked = async::make_oneshot<CheckedBody>();
  asio::post(workers, [auth, body = std::move(body), done = std::move(checked.first)]() mutable {
    auto signature = check_frame_signature(body, &auth);
    done.send(CheckedBody{std::move(body), std::move(signature)});
  });
  ReadFrame frame;
  frame.checking.emplace(std::move(checked.second));
  return frame;
}

// Reads whole bodies and passes them on in order, until shutdown, a read
// failure, or the handler's end.
asio::awaitable<void> receive_frames(ReaderState& st, FrameReader& frames, async::Sender<ReadFrame> handler) {
  const FrameAuth* auth = st.auth ? &*st.auth : nullptr;
  for (;;) {
    // Shutdown is checked first: once it is set, a frame read meanwhile is
    // abandoned.
    if (st.shared->is_closed()) {
      console_line(stdout, fmt::format("🔌 Bağlantı manuel kapatıldı: {}", format_peer(st.peer)));
      co_return;
    }
    if (st.handling_ended) co_return;
    std::vector<std::uint8_t> buffer;
    if (!st.spent_bodies.empty()) {
      buffer = std::move(st.spent_bodies.back());
      st.spent_bodies.pop_back();
    }
    auto next = co_await frames.next_body(std::move(buffer));
    if (st.shared->is_closed() || st.handling_ended) continue;
    if (!next) {
      const FrameIoError& error = next.error();
      if (error.is_closed_stream()) {
        QV_LOG_DEBUG(kTcpConnectionTarget, "tcp: connection closed {}", format_peer(st.peer));
      } else if (error.is_io()) {
        console_line(stderr, fmt::format("reader_task hata: {}", error.message));
      }
      co_return;
    }
    ReadFrame frame;
    if (auth != nullptr && next->size() >= kSignatureCheckedAside) {
      frame = check_aside(st.workers, *auth, std::move(*next));
    } else {
      frame.body = std::move(*next);
    }
    auto passed = co_await handler.send(std::move(frame));
    if (!passed) co_return;
  }
}

// The frames' handling ends early: the read in progress is stopped, and the
// reader ends with it.
void end_handling(ReaderState& st) {
  st.handling_ended = true;
  st.shared->stop_reader.emit(asio::cancellation_type::terminal);
}

// Decodes the frames in the order read and hands each on: a response to its
// waiting request, anything else to the owner's events. Ends when the reads
// have ended and every frame read before is handled, at shutdown, at a frame
// that fails its checks, or when the owner's event channel goes away.
asio::awaitable<void> handle_frames(ReaderState& st, async::Receiver<ReadFrame> frames) {
  const FrameAuth* auth = st.auth ? &*st.auth : nullptr;
  for (;;) {
    auto next = co_await frames.receive();
    if (!next || st.shared->is_closed()) co_return;
    std::vector<std::uint8_t> body;
    bool signature_checked = false;
    if (next->checking) {
      auto checked = co_await next->checking->receive();
      if (!checked || !checked->signature) {
        end_handling(st);
        co_return;
      }
      body = std::move(checked->body);
      signature_checked = true;
    } else {
      body = std::move(next->body);
    }
    if (st.shared->is_closed()) co_return;
    auto decoded = decode_frame_after(body, auth, signature_checked);
    if (!decoded) {
      end_handling(st);
      co_return;
    }
    if (body.capacity() <= kFrameInitialCapacity && st.spent_bodies.size() < kFramesAhead) {
      st.spent_bodies.push_back(std::move(body));
    }
    WireEnvelope envelope = std::move(*decoded);
    if (envelope.kind == WireKind::Response) {
      deliver_response(*st.shared, std::move(envelope));
      continue;
    }
    IncomingEvent event{std::move(envelope), st.peer};
    auto forwarded = co_await st.events.send(std::move(event));
    if (!forwarded) {
      QV_LOG_WARN_F(kTcpConnectionTarget, logging::fields("addr", format_peer(st.peer)),
                    "event_tx closed, terminating reader loop to prevent zombie connection");
      end_handling(st);
      co_return;
    }
  }
}

// A throw in either half ends the other too (its own reads are bound to the
// link's stop signal, not to the pair's cancellation).
asio::awaitable<void> until_thrown(ReaderState& st, asio::awaitable<void> work) {
  try {
    co_await std::move(work);
  } catch (...) {
    if (!st.failure) st.failure = std::current_exception();
    end_handling(st);
  }
}

// Runs until shutdown, a read or frame failure, or the owner's event channel
// going away. The reads and the frames' handling run side by side on the
// link's strand, so that a large frame's signature is checked while the
// next frames arrive.
asio::awaitable<void> reader_loop(ReaderState& st) {
  using namespace asio::experimental::awaitable_operators;
  const FrameAuth* auth = st.auth ? &*st.auth : nullptr;
  FrameReader frames(*st.socket, auth, st.body_timeout, st.shared->strand, st.shared->stop_reader);
  auto read = async::make_channel<ReadFrame>(kFramesAhead);
  auto receiving = until_thrown(st, receive_frames(st, frames, std::move(read.first)));
  auto handling = until_thrown(st, handle_frames(st, std::move(read.second)));
  co_await (std::move(receiving) && std::move(handling));
  if (st.failure) std::rethrow_exception(st.failure);
}

asio::awaitable<void> reader_task(ReaderState st) {
  std::exception_ptr failure;
  try {
    co_await reader_loop(st);
  } catch (...) {
    failure = std::current_exception();  // still drain and notify below, then report it
  }
  std::unordered_map<std::string, PendingEntry> waiting;
  {
    std::lock_guard lock(st.shared->pending_mutex);
    st.shared->reader_gone = true;
    waiting.swap(st.shared->pending);
  }
  waiting.clear();  // every waiting send wakes with "client_disconnected"
  st.shared->response_timer.cancel();
  CloseNotice notice{st.peer, std::nullopt};
  co_await st.closes.send(std::move(notice));  // a gone receiver just refuses it
  st.shared->reader_ended = true;
  st.shared->shutdown.notify_waiters();
  if (failure) std::rethrow_exception(failure);
}

asio::awaitable<void> writer_task(std::shared_ptr<tcp::socket> socket, async::Receiver<WireEnvelope> outgoing,
                                  std::shared_ptr<Shared> shared, std::optional<FrameAuth> auth) {
  const FrameAuth* auth_ptr = auth ? &*auth : nullptr;
  for (;;) {
    if (shared->is_closed()) break;
    auto next =
        co_await outgoing.receive(asio::bind_cancellation_slot(shared->stop_writer.slot(), asio::use_awaitable));
    shared->stop_writer.slot().clear();
    // Shutdown first: an envelope taken meanwhile is abandoned.
    if (shared->is_closed() || !next) break;  // or the connection (the queue's sender) is gone
    auto written = co_await write_envelope_inner(*socket, *next, auth_ptr);
    if (!written) {
      console_line(stderr, fmt::format("❌ writer_task hata: {}", written.error().message));
      // Refused before a byte or a sequence number was used: the link is intact.
      if (written.error().is_refused_frame()) continue;
      break;
    }
  }
  outgoing.close();  // later send and write fail with "client_writer_closed"
  std::error_code ignored;
  socket->shutdown(tcp::socket::shutdown_send, ignored);
  shared->writer_ended = true;
  shared->shutdown.notify_waiters();
}

async::TaskDone report_failure(std::string task, tcp::endpoint peer) {
  return [task = std::move(task), peer](std::exception_ptr error) {
    if (!error) return;
    std::string what = "unknown";
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
    }
    QV_LOG_ERROR_F(kTcpConnectionTarget, logging::fields("addr", format_peer(peer)), "{} failed: {}", task, what);
  };
}

}  // namespace

TcpConnection::TcpConnection(tcp::endpoint peer, std::optional<FrameAuth> auth, ConnectionTimings timings,
                             async::Sender<IncomingEvent> events, async::Sender<WireEnvelope> outgoing,
                             std::shared_ptr<Shared> shared)
    : peer_(std::move(peer)),
      auth_(std::move(auth)),
      timings_(timings),
      events_(std::move(events)),
      outgoing_(std::move(outgoing)),
      shared_(std::move(shared)) {}

TcpConnection::~TcpConnection() = default;

std::shared_ptr<TcpConnection> TcpConnection::new_client_authenticated(tcp::socket stream, tcp::endpoint peer,
                                                                       async::Sender<IncomingEvent> events,
                                                                       async::Sender<CloseNotice> closes, Bytes key,
                                                                       ConnectionTimings timings) {
  auto auth = FrameAuth::make(std::move(key), true, true, kDirectionClientToServer, kDirectionServerToClient);
  return new_inner(std::move(stream), std::move(peer), std::move(events), std::move(closes), std::move(auth),
                   timings);
}

std::shared_ptr<TcpConnection> TcpConnection::new_inner(tcp::socket stream, tcp::endpoint peer,
                                                        async::Sender<IncomingEvent> events,
                                                        async::Sender<CloseNotice> closes,
                                                        std::optional<FrameAuth> auth, ConnectionTimings timings) {
  auto queue = async::make_channel<WireEnvelope>(kOutgoingQueueCapacity);

  if (auto keepalive = configure_keepalive(stream); !keepalive) {
    QV_LOG_WARN_F(kTcpConnectionTarget, logging::fields("addr", format_peer(peer)),
                  "TCP keepalive yapilandirilamadi: {}", keepalive.error().message());
  }

  // Both tasks run on one strand: they share the socket, and Asio allows one
  // read and one write in flight on it only when they are not started at once.
  // The link's other tasks and timers share that strand.
  const asio::any_io_executor strand = asio::make_strand(stream.get_executor());
  auto shared = std::make_shared<Shared>(strand);
  auto socket = std::make_shared<tcp::socket>(std::move(stream));

  ReaderState reader;
  reader.socket = socket;
  reader.peer = peer;
  reader.shared = shared;
  reader.events = events;
  reader.closes = std::move(closes);
  reader.auth = auth;
  reader.body_timeout = timings.body_timeout;
  reader.workers = socket->get_executor();
  async::spawn(strand, reader_task(std::move(reader)), report_failure("reader_task", peer));
  async::spawn(strand, writer_task(socket, std::move(queue.second), shared, auth), report_failure("writer_task", peer));
  async::spawn(strand, shutdown_watch(shared), report_failure("shutdown_watch", peer));
  async::spawn(strand, response_timer_task(shared, timings.response_timeout), report_failure("response_timer", peer));

  return std::shared_ptr<TcpConnection>(new TcpConnection(std::move(peer), std::move(auth), timings,
                                                          std::move(events), std::move(queue.first),
                                                          std::move(shared)));
}

Expected<void, std::string> TcpConnection::check_size(const WireEnvelope& envelope) const {
  const bool authenticated = auth_ && auth_->peer_authenticated();
  const std::uint64_t body = encoded_size(envelope) + (authenticated ? kAuthOverhead : 0);
  if (body <= kMaxFrameBody) return {};
  return unexpected(fmt::format("frame body too large: {} bytes (max {})", body, kMaxFrameBody));
}

asio::awaitable<Expected<WireEnvelope, std::string>> TcpConnection::send(WireEnvelope envelope) {
  if (auto size = check_size(envelope); !size) co_return unexpected(std::move(size).error());
  if (outgoing_.is_closed()) co_return unexpected(std::string("client_writer_closed"));

  auto slot = async::make_oneshot<Reply>();
  auto reply = std::move(slot.second);
  std::uint64_t token = 0;
  bool reader_gone = false;
  {
    std::lock_guard lock(shared_->pending_mutex);
    // The reader has ended: no response can arrive any more.
    reader_gone = shared_->reader_gone;
    if (!reader_gone) {
      token = ++shared_->next_token;
      // A request already waiting under this id loses its slot and fails.
      PendingEntry entry{token, Clock::time_point::max(), std::move(slot.first)};
      shared_->pending.insert_or_assign(envelope.id, std::move(entry));
    }
  }
  if (reader_gone) co_return unexpected(std::string("client_disconnected"));

  const std::string id = envelope.id;
  auto forget = [this, &id, token] {
    std::lock_guard lock(shared_->pending_mutex);
    auto it = shared_->pending.find(id);
    if (it != shared_->pending.end() && it->second.token == token) shared_->pending.erase(it);
  };
  auto queued = co_await outgoing_.send(std::move(envelope));
  if (!queued) {
    forget();
    co_return unexpected(std::string("client_writer_closed"));
  }
  {
    // The time limit counts from queueing.
    std::lock_guard lock(shared_->pending_mutex);
    auto it = shared_->pending.find(id);
    if (it != shared_->pending.end() && it->second.token == token) {
      it->second.deadline = deadline_after(Clock::now(), timings_.response_timeout);
    }
  }

  auto answer = co_await reply.receive();
  if (!answer) {
    // Dropped: the reader ended, or a later request took the id. Cancelled:
    // the caller gave up waiting.
    if (answer.error() == async::OneshotError::Cancelled) forget();
    co_return unexpected(std::string("client_disconnected"));
  }
  co_return std::move(*answer);
}

asio::awaitable<Expected<void, std::string>> TcpConnection::write(WireEnvelope envelope) {
  if (auto size = check_size(envelope); !size) co_return unexpected(std::move(size).error());
  auto queued = co_await outgoing_.send(std::move(envelope));
  if (!queued) co_return unexpected(std::string("client_writer_closed"));
  co_return Expected<void, std::string>();
}

void TcpConnection::close() {
  shared_->closed.store(true);
  shared_->shutdown.notify_waiters();
}

}  // namespace quorvanta::types::network
