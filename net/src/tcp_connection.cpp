#include "quorvanta/net/tcp_connection.hpp"

#include <asio/co_spawn.hpp>
#include <asio/experimental/deferred.hpp>
#include <asio/experimental/parallel_group.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>

#include <atomic>
#include <cstdio>
#include <exception>
#include <unordered_map>

#include "quorvanta/async/mutex.hpp"
#include "quorvanta/async/notify.hpp"
#include "quorvanta/async/oneshot.hpp"
#include "quorvanta/async/task.hpp"
#include "quorvanta/async/time.hpp"
#include "quorvanta/logging/log.hpp"
#include "quorvanta/types/codec.hpp"

namespace quorvanta::types::network {

namespace {

using asio::ip::tcp;

struct PendingEntry {
  std::uint64_t token = 0;  // which send put it there
  async::OneshotSender<WireEnvelope> slot;
};

// The console lines of the link go straight to the stream, outside the
// logging facade, one write per line.
void console_line(std::FILE* stream, const std::string& text) {
  const std::string line = text + "\n";
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fflush(stream);
}

}  // namespace

struct TcpConnection::Shared {
  async::AsyncMutex pending_mutex;
  std::unordered_map<std::string, PendingEntry> pending;  // under pending_mutex
  bool reader_gone = false;                               // under pending_mutex
  std::uint64_t next_token = 0;                           // under pending_mutex

  // The shutdown signal. closed is latched before the notification, and
  // every wait checks it first, so a close that arrives while a task is busy
  // is seen at that task's next pass instead of being lost.
  async::Notify shutdown;
  std::atomic<bool> closed{false};

  bool is_closed() const { return closed.load(); }
};

namespace {

using Shared = TcpConnection::Shared;

asio::awaitable<bool> wait_shutdown(Shared& shared) {
  auto latched = [&shared] { return shared.is_closed(); };
  co_return co_await shared.shutdown.wait_unless(latched);
}

// Races op against the shutdown signal. Shutdown is checked first: when it is
// set, the result of op (if any) is abandoned and nullopt returned.
template <class T>
asio::awaitable<std::optional<T>> unless_shutdown(Shared& shared, asio::awaitable<T> op) {
  auto executor = co_await asio::this_coro::executor;
  auto raced = co_await asio::experimental::make_parallel_group(
                   asio::co_spawn(executor, wait_shutdown(shared), asio::experimental::deferred),
                   asio::co_spawn(executor, async::detail::into_optional(std::move(op)), asio::experimental::deferred))
                   .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  if (shared.is_closed()) co_return std::nullopt;
  if (std::get<3>(raced)) std::rethrow_exception(std::get<3>(raced));
  co_return std::move(std::get<4>(raced));
}

asio::awaitable<void> deliver_response(Shared& shared, WireEnvelope envelope) {
  auto guard = co_await shared.pending_mutex.lock();
  auto it = shared.pending.find(envelope.id);
  if (it == shared.pending.end()) {
    console_line(stderr, "❌ Pending map'te id bulunamadı");
    co_return;
  }
  auto slot = std::move(it->second.slot);
  shared.pending.erase(it);
  slot.send(std::move(envelope));  // a waiter already gone just drops it
}

struct ReaderState {
  std::shared_ptr<tcp::socket> socket;
  tcp::endpoint peer;
  std::shared_ptr<Shared> shared;
  async::Sender<IncomingEvent> events;
  async::Sender<CloseNotice> closes;
  std::optional<FrameAuth> auth;
  Duration body_timeout;
};

// Runs until shutdown, a read or frame failure, or the owner's event channel
// going away.
asio::awaitable<void> reader_loop(ReaderState& st) {
  const FrameAuth* auth = st.auth ? &*st.auth : nullptr;
  std::vector<std::uint8_t> scratch(kFrameScratchSize);
  for (;;) {
    auto next = co_await unless_shutdown(*st.shared, read_envelope_inner(*st.socket, auth, scratch, st.body_timeout));
    if (!next) {
      console_line(stdout, fmt::format("🔌 Bağlantı manuel kapatıldı: {}", format_peer(st.peer)));
      co_return;
    }
    if (!*next) {
      const FrameIoError& error = next->error();
      if (error.is_closed_stream()) {
        QV_LOG_DEBUG(kTcpConnectionTarget, "tcp: connection closed {}", format_peer(st.peer));
      } else if (error.is_io()) {
        console_line(stderr, fmt::format("reader_task hata: {}", error.message));
      }
      co_return;
    }
    WireEnvelope envelope = std::move(**next);
    if (envelope.kind == WireKind::Response) {
      co_await deliver_response(*st.shared, std::move(envelope));
      continue;
    }
    IncomingEvent event{std::move(envelope), st.peer};
    auto forwarded = co_await st.events.send(std::move(event));
    if (!forwarded) {
      QV_LOG_WARN_F(kTcpConnectionTarget, logging::fields("addr", format_peer(st.peer)),
                    "event_tx closed, terminating reader loop to prevent zombie connection");
      co_return;
    }
  }
}

asio::awaitable<void> reader_task(ReaderState st) {
  std::exception_ptr failure;
  try {
    co_await reader_loop(st);
  } catch (...) {
    failure = std::current_exception();  // still drain and notify below, then report it
  }
  auto guard = co_await st.shared->pending_mutex.lock();
  st.shared->reader_gone = true;
  st.shared->pending.clear();  // every waiting send wakes with "client_disconnected"
  CloseNotice notice{st.peer, std::nullopt};
  co_await st.closes.send(std::move(notice));  // a gone receiver just refuses it
  guard.unlock();
  if (failure) std::rethrow_exception(failure);
}

asio::awaitable<void> writer_task(std::shared_ptr<tcp::socket> socket, async::Receiver<WireEnvelope> outgoing,
                                  std::shared_ptr<Shared> shared, std::optional<FrameAuth> auth) {
  const FrameAuth* auth_ptr = auth ? &*auth : nullptr;
  for (;;) {
    auto next = co_await unless_shutdown(*shared, outgoing.receive());
    if (!next || !*next) break;  // shutdown, or the connection (the queue's sender) is gone
    auto written = co_await write_envelope_inner(*socket, **next, auth_ptr);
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
  auto shared = std::make_shared<Shared>();

  if (auto keepalive = configure_keepalive(stream); !keepalive) {
    QV_LOG_WARN_F(kTcpConnectionTarget, logging::fields("addr", format_peer(peer)),
                  "TCP keepalive yapilandirilamadi: {}", keepalive.error().message());
  }

  // Both tasks run on one strand: they share the socket, and Asio allows one
  // read and one write in flight on it only when they are not started at once.
  auto strand = asio::make_strand(stream.get_executor());
  auto socket = std::make_shared<tcp::socket>(std::move(stream));

  ReaderState reader{socket, peer, shared, events, std::move(closes), auth, timings.body_timeout};
  async::spawn(strand, reader_task(std::move(reader)), report_failure("reader_task", peer));
  async::spawn(strand, writer_task(socket, std::move(queue.second), shared, auth), report_failure("writer_task", peer));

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

  auto slot = async::make_oneshot<WireEnvelope>();
  auto reply = std::move(slot.second);
  std::uint64_t token = 0;
  {
    auto guard = co_await shared_->pending_mutex.lock();
    // The reader has ended: no response can arrive any more.
    if (shared_->reader_gone) co_return unexpected(std::string("client_disconnected"));
    token = ++shared_->next_token;
    // A request already waiting under this id loses its slot and fails.
    PendingEntry entry{token, std::move(slot.first)};
    shared_->pending.insert_or_assign(envelope.id, std::move(entry));
  }

  const std::string id = envelope.id;
  auto queued = co_await outgoing_.send(std::move(envelope));
  if (!queued) {
    auto guard = co_await shared_->pending_mutex.lock();
    auto it = shared_->pending.find(id);
    if (it != shared_->pending.end() && it->second.token == token) shared_->pending.erase(it);
    co_return unexpected(std::string("client_writer_closed"));
  }

  auto answer = co_await async::with_timeout(timings_.response_timeout, reply.receive());
  if (!answer) {
    auto guard = co_await shared_->pending_mutex.lock();
    auto it = shared_->pending.find(id);
    if (it != shared_->pending.end() && it->second.token == token) shared_->pending.erase(it);
    co_return unexpected(std::string("client_response_timeout"));
  }
  if (!*answer) co_return unexpected(std::string("client_disconnected"));
  co_return std::move(**answer);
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
