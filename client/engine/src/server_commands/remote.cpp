// Remote management: the server's signed offer, the one-shot handshake that
// proves this machine to the remote-management service, the stream and the
// clipboard task it starts, and the control messages of the running session.
//
// An offer is taken once: its nonce is remembered until the offer expires,
// and the same offer sent again is refused like a forged one.
#include <asio/connect.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <atomic>
#include <exception>
#include <memory>
#include <vector>

#include "families.hpp"
#include "quorvanta/async/runtime.hpp"
#include "quorvanta/async/task.hpp"
#include "quorvanta/async/time.hpp"
#include "quorvanta/engine/offer_check.hpp"
#include "quorvanta/logging/log.hpp"
#include "quorvanta/machine/report_queue.hpp"
#include "quorvanta/machine/utf8_text.hpp"
#include "quorvanta/net/frame_io.hpp"
#include "quorvanta/net/tcp_connection.hpp"
#include "quorvanta/types/crypto/random.hpp"
#include "quorvanta/types/text_form.hpp"

namespace quorvanta::engine {
namespace {

namespace cs = types::client_server;
namespace rm = types::remote_management;
using asio::ip::tcp;
using server_commands::kServerCommandTarget;

// kTuple makes each awaited asio call yield a tuple whose first element is the error code, so
// failures come back as values and exchange can turn each into a RemoteStartFailure.
constexpr auto kTuple = asio::experimental::as_tuple(asio::use_awaitable);
// Largest reply the handshake accepts after its 4-byte length prefix; a longer announced length
// fails before any buffer is allocated.
constexpr std::uint32_t kMaxReplyLength = 4096;
constexpr std::size_t kMaxClipboardText = 65'536;
// Nonces remembered at most; past it the one expiring first is forgotten.
constexpr std::size_t kMaxRememberedNonces = 256;

// A view over the string's bytes, not a copy: it stays valid only while the string lives
// unchanged, which holds here because each call passes it straight into a function along with the
// identity's own members.
std::span<const std::uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Write the request, read the reply; the caller limits the time.
asio::awaitable<Expected<void, RemoteStartFailure>> exchange(tcp::socket& socket, std::vector<std::uint8_t> request) {
  auto written = co_await asio::async_write(socket, asio::buffer(request), kTuple);
  if (std::get<0>(written)) co_return unexpected(RemoteStartFailure{std::get<0>(written).message(), {}});
  std::array<std::uint8_t, 4> prefix{};
  auto got_prefix = co_await asio::async_read(socket, asio::buffer(prefix), kTuple);
  if (std::get<0>(got_prefix)) co_return unexpected(RemoteStartFailure{std::get<0>(got_prefix).message(), {}});
  // The prefix is big-endian: bytes 00 00 01 00 give 256. Zero is refused too, so reply[0] below
  // always exists.
  const std::uint32_t length = (std::uint32_t{prefix[0]} << 24) | (std::uint32_t{prefix[1]} << 16) |
                               (std::uint32_t{prefix[2]} << 8) | std::uint32_t{prefix[3]};
  if (length == 0 || length > kMaxReplyLength) {
    co_return unexpected(RemoteStartFailure{"rm handshake response invalid length", {}});
  }
  std::vector<std::uint8_t> reply(length);
  auto got_reply = co_await asio::async_read(socket, asio::buffer(reply), kTuple);
  if (std::get<0>(got_reply)) co_return unexpected(RemoteStartFailure{std::get<0>(got_reply).message(), {}});
  // The first reply byte is the verdict: 1 accepts, and any other value makes the remaining bytes
  // the service's reason, turned into valid UTF-8 before it enters the error text.
  if (reply[0] != 1) {
    const std::string reason(reinterpret_cast<const char*>(reply.data()) + 1, reply.size() - 1);
    co_return unexpected(RemoteStartFailure{"rm handshake rejected: " + machine::lossy_utf8(reason), {}});
  }
  co_return Expected<void, RemoteStartFailure>();
}

// Errors are discarded so the socket can be closed on any path, including one the peer already
// shut.
void close_socket(tcp::socket& socket) {
  std::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
}

// Sends the clipboard's text whenever it changed, until aborted or a send
// fails; only while the session's stream is in full control (a view-only
// operator never sees the customer's clipboard).
asio::awaitable<void> clipboard_sync_loop(ClientMeta meta, Client::Connection link, std::uint64_t session_id,
                                          std::weak_ptr<RemoteStreamHandle> stream,
                                          std::function<std::optional<std::string>()> read, asio::any_io_executor pool,
                                          std::chrono::milliseconds period,
                                          std::shared_ptr<std::atomic<bool>> aborted) {
  // Text of the last send; the same clipboard content goes out only once, until it changes to
  // something else.
  std::string last_sent;
  while (!aborted->load()) {
    bool allowed = false;
    // Held weakly: once the stream object is gone, lock fails and the loop keeps waiting each
    // period until aborted.
    if (const std::shared_ptr<RemoteStreamHandle> running = stream.lock()) allowed = running->full_control();
    if (!allowed) {
      co_await async::sleep_for(period);
      continue;
    }
    // The platform read runs on the blocking pool; any exception it throws becomes an empty
    // result, so one failed read only skips a round instead of ending the task.
    std::function<std::optional<std::string>()> job = [read] {
      try {
        return read();
      } catch (...) {
        return std::optional<std::string>();
      }
    };
    std::optional<std::string> text = co_await async::run_blocking_on(pool, std::move(job));
    // Abort may have come while the read ran; checking here keeps a stopped session from sending
    // one more clipboard.
    if (aborted->load()) co_return;
    // Empty, unchanged and over-64 KiB texts are skipped; an oversized text is not recorded, so it
    // is read again each period and never sent.
    if (text && !text->empty() && *text != last_sent && text->size() <= kMaxClipboardText) {
      last_sent = *text;
      Client::Command command = cs::commands::RemoteClipboardSync{rm::RemoteClipboardSync{session_id, *text}};
      auto envelope = meta.build_envelope(std::move(command));
      if (envelope) {
        auto answer = co_await link->send(std::move(*envelope));
        // A failed send ends the task; a new one starts only through start_remote_clipboard_sync.
        if (!answer) co_return;
      }
    }
    co_await async::sleep_for(period);
  }
}

// Remembers the offer's nonce; false when it was taken before and has not expired.
bool take_nonce(ActivitiesState& activities, const cs::RemoteManagementOffer& offer, std::uint64_t now) {
  auto& used = activities.used_offer_nonces;
  // Expired nonces are dropped first, so a nonce blocks a repeat only until its offer's expires_at
  // has passed; one expiring exactly now is still kept.
  std::erase_if(used, [now](const auto& entry) { return entry.second < now; });
  if (used.contains(offer.nonce)) return false;
  // At the cap the entry with the earliest expiry is evicted to make room, keeping the set at 256
  // or fewer.
  if (used.size() >= kMaxRememberedNonces) {
    auto soonest = used.begin();
    for (auto it = used.begin(); it != used.end(); ++it) {
      if (it->second < soonest->second) soonest = it;
    }
    used.erase(soonest);
  }
  used.emplace(offer.nonce, offer.expires_at);
  return true;
}

}  // namespace

asio::awaitable<Expected<void, RemoteStartFailure>> Client::start_remote_management(cs::RemoteManagementOffer offer) {
  const EngineTimings& timings = env_.timings;
  // Only the port comes from the offer; the host is always this client's own server.
  auto connected = co_await types::network::connect_with_timeout(identity.server_host, offer.stream_tcp_port,
                                                                 timings.rm_connect_timeout);
  if (!connected) {
    if (connected.error().io == asio::error::timed_out) {
      co_return unexpected(RemoteStartFailure{"rm tcp connect timeout", {}});
    }
    co_return unexpected(RemoteStartFailure{"rm tcp connect", connected.error().message});
  }
  tcp::socket socket = std::move(*connected);

  // 16 fresh random bytes go into the handshake with the offer's nonce; if none can be drawn the
  // socket is closed and nothing is sent.
  std::array<std::uint8_t, 16> client_nonce{};
  if (auto drawn = types::crypto::random_bytes(client_nonce); !drawn) {
    close_socket(socket);
    co_return unexpected(RemoteStartFailure{"rm client nonce", drawn.error()});
  }
  std::vector<std::uint8_t> request =
      rm_handshake_request(bytes_of(identity.protocol_password), bytes_of(identity.mac_address), offer.session_id,
                           offer.nonce, client_nonce);
  // The whole write-and-read runs under one timeout, and the socket is closed right after on every
  // outcome: the TCP link only carries the handshake, while the stream is given the offer's UDP
  // port.
  auto answered = co_await async::with_timeout(timings.rm_handshake_timeout, exchange(socket, std::move(request)));
  close_socket(socket);
  // An empty result means the timeout fired; a present one holding an error carries exchange's own
  // failure.
  if (!answered) co_return unexpected(RemoteStartFailure{"rm handshake timeout", {}});
  if (!*answered) co_return unexpected(std::move(answered->error()));

  // Any earlier stream is stopped before the new one is stored, and the clipboard task starts only
  // after, so its weak reference names the new stream.
  stop_remote_stream();
  if (env_.start_remote_stream) {
    activities.remote_stream = env_.start_remote_stream(
        RemoteStreamStart{identity.server_host, offer.stream_udp_port, offer.session_id, offer.preset});
  }
  start_remote_clipboard_sync(offer.session_id);
  QV_LOG_DEBUG(kServerCommandTarget, "RemoteManagement control+stream started");
  co_return Expected<void, RemoteStartFailure>();
}

void Client::handle_remote_control(rm::RemoteMgmtControl control) {
  const bool ours = activities.remote_stream && activities.remote_stream->session_id() == control.session_id;
  // StopSession for a session other than the running one is ignored. For ours the clipboard task
  // is aborted before the stream stops, and both slots are emptied, so a repeated StopSession
  // finds no stream.
  if (control.msg.is<rm::RemoteControlMessage::StopSession>()) {
    if (!ours) return;
    if (auto abort = std::exchange(activities.clipboard_sync_task, nullptr)) abort();
    std::exchange(activities.remote_stream, nullptr)->stop();
    QV_LOG_DEBUG(kServerCommandTarget, "RemoteManagement stream stopped by server");
    return;
  }
  // Every other message reaches the stream only when its session id matches; otherwise it is
  // dropped.
  if (ours) activities.remote_stream->apply_control(control.msg);
}

void Client::start_remote_clipboard_sync(std::uint64_t session_id) {
  // Any previous clipboard task is aborted first, so an older loop exits at its next check even
  // when a new offer arrives without a StopSession.
  if (auto abort = std::exchange(activities.clipboard_sync_task, nullptr)) abort();
  if (!link.connection || !env_.read_clipboard_text) return;
  auto aborted = std::make_shared<std::atomic<bool>>(false);
  // The abort closure and the loop share this flag; setting it is how the client stops the loop.
  activities.clipboard_sync_task = [aborted] { aborted->store(true); };
  async::spawn(env_.executor,
               clipboard_sync_loop(meta(), link.connection, session_id, activities.remote_stream, env_.read_clipboard_text,
                                   env_.blocking_executor, env_.timings.clipboard_sync_period, aborted),
               [](std::exception_ptr error) {
                 if (error) QV_LOG_ERROR(kServerCommandTarget, "remote clipboard sync task failed");
               });
}

namespace server_commands {

asio::awaitable<void> remote_management(CommandContext& context, commands::RemoteManagement command) {
  cs::RemoteManagementOffer offer = std::move(command.value);
  QV_LOG_DEBUG(kServerCommandTarget, "RemoteManagement offer received {}", types::to_text_form(offer));
  Client& engine = context.engine();
  // The signature check comes first and take_nonce runs only when it passes, so a forged offer
  // never uses up a genuine nonce.
  const std::uint64_t now = engine.now_unix();
  const bool valid =
      verify_rm_offer(bytes_of(context.identity.protocol_password), bytes_of(context.identity.mac_address), offer, now);
  if (!valid || !take_nonce(context.activities, offer, now)) {
    QV_LOG_WARN(kServerCommandTarget, "RemoteManagement offer invalid");
    co_return;
  }
  // Asked before the attempt; a tamper report is queued only when the start then fails and this
  // answer was yes.
  const bool report = engine.should_report_feature_blocked("remote_management");
  Expected<void, RemoteStartFailure> started = co_await engine.start_remote_management(std::move(offer));
  if (started) co_return;
  QV_LOG_ERROR(kServerCommandTarget, "RemoteManagement failed: {}", started.error().chain());
  if (report) {
    machine::enqueue_tamper_report("feature_blocked", "remote_management: " + started.error().message,
                                   machine::TamperSeverity::Warn);
  }
}

asio::awaitable<void> remote_mgmt_control(CommandContext& context, commands::RemoteMgmtControl command) {
  context.engine().handle_remote_control(std::move(command.value));
  co_return;
}

}  // namespace server_commands
}  // namespace quorvanta::engine
