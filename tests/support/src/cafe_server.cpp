#include "quorvanta/test_support/cafe_server.hpp"

#include <asio/co_spawn.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/io_context.hpp>
#include <asio/read.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "quorvanta/async/channel.hpp"
#include "quorvanta/types/codec.hpp"
#include "quorvanta/async/task.hpp"
#include "quorvanta/async/time.hpp"
#include "server_frames.hpp"

namespace quorvanta::test_support {

namespace {

using asio::ip::tcp;
using types::network::FrameAuth;

// Completion token that yields an (error_code, result) tuple instead of throwing, so a closed or
// failed socket ends a loop through a checked error rather than an exception reaching the failure
// log.
constexpr auto kTuple = asio::experimental::as_tuple(asio::use_awaitable);
// Capacity of each link's outgoing queue, 65536 items; queue() never waits, and an item the
// channel does not take is dropped with a message on stderr.
constexpr std::size_t kQueueCapacity = 1 << 16;

// One entry of a link's outgoing queue: an envelope to frame (with an optional fault), raw bytes
// written as given, or a request to close or reset the connection; only the fields of its kind are
// used.
struct Outgoing {
  enum class Kind { Envelope, Raw, Close, Reset };
  Kind kind = Kind::Envelope;
  WireEnvelope envelope;
  FrameFault fault = FrameFault::None;
  Bytes raw;
};

// Shared by the server and every link; the reader copies the hook under the mutex for each
// envelope, so on_envelope can replace it while connections run and later envelopes see the new
// one.
struct HookBox {
  std::mutex mutex;
  EnvelopeHook hook;
};

// Failures of the server's own tasks (bugs of the test support) are kept and
// make the process abort when the server goes, so no test passes over them.
struct FailureLog {
  std::mutex mutex;
  std::vector<std::string> failures;
  // Gives the completion handler for a spawned task: a normal end (null exception) records
  // nothing; an exception is rethrown only to read its message, with anything not derived from
  // std::exception kept as "unknown", and stored as "task: message".
  async::TaskDone reporter(std::string task) {
    return [this, task = std::move(task)](std::exception_ptr error) {
      if (!error) return;
      std::string what = "unknown";
      try {
        std::rethrow_exception(error);
      } catch (const std::exception& e) {
        what = e.what();
      } catch (...) {
      }
      std::lock_guard lock(mutex);
      failures.push_back(task + ": " + what);
    };
  }
};

}  // namespace

// Shared by the reader, the writer, delayed sends and every ServerLink handle of one connection;
// the shared_ptr keeps it alive while any of them still holds it.
struct ServerLink::State {
  State(tcp::socket s, const CafeServerOptions& options, std::shared_ptr<HookBox> h, FailureLog& log)
      : executor(s.get_executor()),
        socket(std::move(s)),
        auth(FrameAuth::make(options.key, false, true, types::network::kDirectionServerToClient,
                             types::network::kDirectionClientToServer)),
        mode(options.auth),
        auth_after(options.auth_after_frames),
        hooks(std::move(h)),
        failures(log) {
    // The outgoing frame state takes the key and the nonce of the FrameAuth that checks the
    // client's frames, which is what nonce() later reports.
    frames.key = options.key;
    frames.nonce = auth.session_nonce();
    auto queue = async::make_channel<Outgoing>(kQueueCapacity);
    out_tx = std::move(queue.first);
    out_rx = std::move(queue.second);
  }

  void queue(Outgoing item) {
    // After the destructor replaced out_tx with an empty sender this test holds, so late sends
    // from a test or from delayed_queue do nothing.
    if (!out_tx) return;  // the server is gone
    if (!out_tx.try_send(std::move(item))) std::fprintf(stderr, "test server: outgoing queue refused an item\n");
  }

  std::size_t received_count() const {
    std::lock_guard lock(mutex);
    return received.size();
  }

  asio::any_io_executor executor;
  std::optional<tcp::socket> socket;  // reset when the server goes, before its io_context
  FrameAuth auth;  // checks what the client sends
  detail::ServerFrameState frames;
  AuthMode mode;
  std::size_t auth_after;
  std::shared_ptr<HookBox> hooks;
  FailureLog& failures;  // the server's; its tasks run only while the server lives
  // Set only by envelope_frame and never cleared, so once one frame is authenticated every later
  // envelope of the link is too.
  std::atomic<bool> authenticating{false};
  async::Sender<Outgoing> out_tx;
  async::Receiver<Outgoing> out_rx;

  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::vector<ReceivedFrame> received;  // under mutex
  bool end_of_stream = false;           // under mutex
};

namespace {

using LinkState = ServerLink::State;

// Sleeps on the link's executor, then queues; delayed items therefore enter the queue in the order
// their delays end, not in the order of the send calls.
asio::awaitable<void> delayed_queue(std::shared_ptr<LinkState> state, std::chrono::milliseconds delay,
                                    Outgoing item) {
  co_await async::sleep_for(delay);
  state->queue(std::move(item));
}

// Decides per frame: FromFirstReply always authenticates; AfterFrames starts once the reader has
// recorded at least auth_after frames (with auth_after 2, the first envelope dequeued after the
// second client frame is recorded); other modes only when the flag is already set. The decision is
// made when the writer dequeues the item, not when it was queued.
Bytes envelope_frame(LinkState& state, const Outgoing& item) {
  bool authenticate = state.authenticating.load();
  if (!authenticate && state.mode == AuthMode::FromFirstReply) authenticate = true;
  if (!authenticate && state.mode == AuthMode::AfterFrames) authenticate = state.received_count() >= state.auth_after;
  if (authenticate) state.authenticating.store(true);
  return detail::build_frame(state.frames, item.envelope, authenticate, item.fault);
}

// Sole writer of the socket, writing items one at a time so frames never interleave. It ends on a
// closed queue, a write error, or after Close or Reset; anything queued after that is not written.
asio::awaitable<void> link_writer(std::shared_ptr<LinkState> state) {
  for (;;) {
    auto next = co_await state->out_rx.receive();
    if (!next) co_return;
    Outgoing item = std::move(*next);
    if (item.kind == Outgoing::Kind::Close || item.kind == Outgoing::Kind::Reset) {
      std::error_code ignored;
      if (item.kind == Outgoing::Kind::Close) {
        // Close shuts both directions down first, so the client reads an orderly end of stream;
        // Reset sets linger on with zero seconds, which makes close() abort the connection with a
        // RST instead.
        state->socket->shutdown(tcp::socket::shutdown_both, ignored);
      } else {
        state->socket->set_option(asio::socket_base::linger(true, 0), ignored);
      }
      state->socket->close(ignored);
      co_return;
    }
    // Raw bytes go out exactly as given, no length prefix added; envelopes are framed only now, so
    // the authentication decision sees the current count of received frames.
    const Bytes frame = item.kind == Outgoing::Kind::Raw ? std::move(item.raw) : envelope_frame(*state, item);
    auto written = co_await asio::async_write(*state->socket, asio::buffer(frame), kTuple);
    if (std::get<0>(written)) co_return;  // the client went away
  }
}

// Reads a 4-byte big-endian length prefix and then that many body bytes; prefix 00 00 01 02 gives
// 258. A prefix over kMaxFrameBody is recorded with an error and ends reading without touching its
// body, since the stream can no longer be followed. Any read error ends the loop and sets
// end_of_stream.
asio::awaitable<void> link_reader(std::shared_ptr<LinkState> state) {
  for (;;) {
    std::array<std::uint8_t, 4> prefix{};
    auto got = co_await asio::async_read(*state->socket, asio::buffer(prefix), kTuple);
    if (std::get<0>(got)) break;
    const std::uint32_t n = (std::uint32_t{prefix[0]} << 24) | (std::uint32_t{prefix[1]} << 16) |
                            (std::uint32_t{prefix[2]} << 8) | std::uint32_t{prefix[3]};
    ReceivedFrame frame;
    if (n > types::network::kMaxFrameBody) {
      frame.error = "length prefix over the limit";
    } else {
      frame.body.resize(n);
      auto body = co_await asio::async_read(*state->socket, asio::buffer(frame.body), kTuple);
      if (std::get<0>(body)) break;
      // Set when the body begins with the four bytes compared here, independently of whether
      // decoding below succeeds.
      frame.authenticated = n >= 4 && frame.body[0] == 'V' && frame.body[1] == 'Q' && frame.body[2] == 'F' &&
                            frame.body[3] == '2';
      // Checked against this link's FrameAuth; a frame that fails to decode is still recorded,
      // with its error and no envelope.
      auto decoded = types::network::decode_frame(frame.body, &state->auth);
      if (decoded) {
        frame.envelope = std::move(*decoded);
      } else {
        frame.error = decoded.error();
      }
    }
    // Copied before frame is moved into received, because the hook runs after the lock is
    // released.
    const std::optional<WireEnvelope> envelope = frame.envelope;
    const bool oversize = n > types::network::kMaxFrameBody;
    {
      std::lock_guard lock(state->mutex);
      state->received.push_back(std::move(frame));
    }
    state->changed.notify_all();
    // Each frame, the oversize one included, is recorded and waiters woken before the hook runs or
    // the loop ends, so received() already shows it.
    if (oversize) break;
    if (envelope) {
      // Copied under the hook mutex and called outside it, so a hook may block or call on_envelope
      // without the lock held.
      EnvelopeHook hook;
      {
        std::lock_guard lock(state->hooks->mutex);
        hook = state->hooks->hook;
      }
      ServerLink link(state);
      if (hook) {
        hook(link, *envelope);
      } else if (envelope->kind == WireKind::Request) {
        link.reply(*envelope, envelope->payload);
      }
    }
  }
  {
    std::lock_guard lock(state->mutex);
    state->end_of_stream = true;
  }
  state->changed.notify_all();
}

}  // namespace

// The response reuses the request's id and timestamp, which is how the client matches it to its
// request.
void ServerLink::reply(const WireEnvelope& request, Bytes payload, SendOptions options) {
  WireEnvelope response{request.id, request.timestamp, WireKind::Response, std::move(payload)};
  send(std::move(response), options);
}

// Queues options.repeat copies, none when repeat is 0 or less; with a delay each copy is queued by
// its own spawned coroutine, whose failure goes to the server's failure log.
void ServerLink::send(WireEnvelope envelope, SendOptions options) {
  for (int i = 0; i < options.repeat; ++i) {
    // The last copy takes the envelope itself: a large payload is not copied.
    Outgoing item{Outgoing::Kind::Envelope, i + 1 == options.repeat ? std::move(envelope) : envelope, options.fault,
                  {}};
    if (options.delay.count() > 0) {
      async::spawn(state_->executor, delayed_queue(state_, options.delay, std::move(item)),
                   state_->failures.reporter("delayed_send"));
    } else {
      state_->queue(std::move(item));
    }
  }
}

// Writes a length prefix for the whole encoded envelope but only its first `sent` body bytes (all
// of them when sent exceeds the size), leaving the client waiting for the rest: a 100-byte body
// with sent 10 goes out as 00 00 00 64 and 10 bytes.
void ServerLink::stall_mid_frame(const WireEnvelope& envelope, std::size_t sent) {
  const Bytes body = types::encode_to_bytes(envelope);
  Bytes raw{static_cast<std::uint8_t>(body.size() >> 24), static_cast<std::uint8_t>(body.size() >> 16),
            static_cast<std::uint8_t>(body.size() >> 8), static_cast<std::uint8_t>(body.size())};
  raw.insert(raw.end(), body.begin(), body.begin() + static_cast<std::ptrdiff_t>(std::min(sent, body.size())));
  send_raw(std::move(raw));
}

void ServerLink::send_raw(Bytes bytes) { state_->queue(Outgoing{Outgoing::Kind::Raw, {}, FrameFault::None, std::move(bytes)}); }
void ServerLink::close() { state_->queue(Outgoing{Outgoing::Kind::Close, {}, FrameFault::None, {}}); }
void ServerLink::reset() { state_->queue(Outgoing{Outgoing::Kind::Reset, {}, FrameFault::None, {}}); }

std::vector<ReceivedFrame> ServerLink::received() const {
  std::lock_guard lock(state_->mutex);
  return state_->received;
}

bool ServerLink::wait_for_received(std::size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock lock(state_->mutex);
  // wait_for with a predicate returns the predicate's last value, so this is true at once when n
  // frames had already arrived.
  return state_->changed.wait_for(lock, limit, [&] { return state_->received.size() >= n; });
}

bool ServerLink::wait_for_end_of_stream(std::chrono::milliseconds limit) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, limit, [&] { return state_->end_of_stream; });
}

bool ServerLink::authenticating() const { return state_->authenticating.load(); }
std::array<std::uint8_t, 16> ServerLink::nonce() const { return state_->frames.nonce; }

struct CafeServer::Impl {
  // options is declared first, so it is set before the acceptor reads options.port; a bind failure
  // throws from here, and port 0 lets the system choose, which endpoint() reports.
  explicit Impl(CafeServerOptions o)
      : options(std::move(o)), acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), options.port)) {}

  CafeServerOptions options;
  asio::io_context io;
  tcp::acceptor acceptor;
  std::shared_ptr<HookBox> hooks = std::make_shared<HookBox>();
  FailureLog failures;
  std::thread thread;

  mutable std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::shared_ptr<ServerLink>> links;  // under mutex
  // Kept so the destructor can empty each link's queue sender and socket after the io thread has
  // ended.
  std::vector<std::shared_ptr<ServerLink::State>> states;  // under mutex
};

namespace {

// Accepts until the acceptor fails or is stopped; each connection's reader and writer are spawned
// before its link is published, so links holds them in accept order and wait_for_link's index
// counts connections from 0.
asio::awaitable<void> accept_loop(CafeServer::Impl& impl) {
  for (;;) {
    auto accepted = co_await impl.acceptor.async_accept(kTuple);
    if (std::get<0>(accepted)) co_return;
    auto state = std::make_shared<LinkState>(std::move(std::get<1>(accepted)), impl.options, impl.hooks,
                                              impl.failures);
    async::spawn(impl.io.get_executor(), link_reader(state), impl.failures.reporter("link_reader"));
    async::spawn(impl.io.get_executor(), link_writer(state), impl.failures.reporter("link_writer"));
    {
      std::lock_guard lock(impl.mutex);
      impl.links.push_back(std::make_shared<ServerLink>(state));
      impl.states.push_back(state);
    }
    impl.changed.notify_all();
  }
}

}  // namespace

// The accept loop is spawned before the thread starts running io; the thread runs until the
// destructor stops io.
CafeServer::CafeServer(CafeServerOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {
  async::spawn(impl_->io.get_executor(), accept_loop(*impl_), impl_->failures.reporter("accept_loop"));
  impl_->thread = std::thread([this] { impl_->io.run(); });
}

// Stops io and joins first, so no coroutine runs while the links' senders and sockets are reset;
// then, if any server task failed, prints each failure and aborts.
CafeServer::~CafeServer() {
  impl_->io.stop();
  impl_->thread.join();
  // A link's writer waits on its own queue; dropping the queue's sender lets
  // that wait end with the io_context instead of keeping the link alive.
  for (auto& state : impl_->states) {
    state->out_tx = async::Sender<Outgoing>();
    state->socket.reset();
  }
  std::lock_guard lock(impl_->failures.mutex);
  if (!impl_->failures.failures.empty()) {
    for (const auto& f : impl_->failures.failures) std::fprintf(stderr, "test server task failed: %s\n", f.c_str());
    std::abort();
  }
}

asio::ip::tcp::endpoint CafeServer::endpoint() const { return impl_->acceptor.local_endpoint(); }

void CafeServer::on_envelope(EnvelopeHook hook) {
  std::lock_guard lock(impl_->hooks->mutex);
  impl_->hooks->hook = std::move(hook);
}

// The link accepted at position index, or nullptr when fewer than index + 1 connections arrived
// within limit.
std::shared_ptr<ServerLink> CafeServer::wait_for_link(std::size_t index, std::chrono::milliseconds limit) {
  std::unique_lock lock(impl_->mutex);
  if (!impl_->changed.wait_for(lock, limit, [&] { return impl_->links.size() > index; })) return nullptr;
  return impl_->links[index];
}

std::size_t CafeServer::link_count() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->links.size();
}

// One byte per character of text, with no terminator.
Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

}  // namespace quorvanta::test_support
