/*
 * Runs the client's reconnect cycle. It waits out a backoff that a server-online beacon can cut
 * short, finds a server, authenticates a TCP link, proves it with a first heartbeat and serves it
 * until it is lost. Each search tries the beacon hint, then the configured address, then discovery
 * when auto-discover is on, and reads or changes client state only through LoopEngine. Backoff
 * doubles after a failed search or a failed first heartbeat, up to max_backoff, and returns to the
 * initial value once a heartbeat succeeds. LoopHooks keeps discovery, the blocking pool, the
 * failure mark and the clock replaceable.
 */
#include "quorvanta/engine/connection_loop.hpp"

#include <algorithm>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <chrono>
#include <cstdio>

#include "quorvanta/async/time.hpp"
#include "quorvanta/logging/log.hpp"
#include "quorvanta/net/frame_io.hpp"

namespace quorvanta::engine {
namespace {

using types::network::CloseNotice;
using types::network::IncomingEvent;
using types::network::TcpConnection;
using Socket = asio::ip::tcp::socket;

constexpr std::string_view kConnectionLoopTarget = "quorvanta_client::models::client";

// The text's characters are copied byte for byte, with no terminator.
types::Bytes text_bytes(const std::string& text) {
  return types::Bytes(text.begin(), text.end());
}

// The backoff delay or the server-online notification, whichever comes
// first; true when the notification won.
asio::awaitable<bool> wait_backoff_or_beacon(LoopDuration backoff, ServerOnline& online) {
  using namespace asio::experimental::awaitable_operators;
  auto delay = async::sleep_for(backoff);
  auto beacon = online.wait();
  const auto raced = co_await (std::move(delay) || std::move(beacon));
  // A beacon wait that ends with false still ends the race early, but it is reported as no beacon.
  co_return raced.index() == 1 && std::get<1>(raced);
}

// An empty socket means every route failed; host and port name the last address tried, for the
// logs.
struct Attempt {
  std::optional<Socket> socket;
  std::string host;
  std::uint16_t port = 0;
};

asio::awaitable<Expected<Socket, std::string>> connect(const std::string& host, std::uint16_t port,
                                                       const LoopTimings& timings) {
  auto connected = co_await types::network::connect_with_timeout(host, port, timings.connect_timeout);
  if (!connected) co_return unexpected(connected.error().message);
  co_return std::move(*connected);
}

// Steps 2 to 6 of a cycle: the beacon hint, the configured address, then
// discovery. The first socket wins.
asio::awaitable<Attempt> find_server(LoopEngine& engine, const LoopContext& ctx) {
  Attempt attempt;
  // take() empties the slot, so a hint is tried only once, even when its connect fails.
  if (auto hint = ctx.hint->take()) {
    attempt.host = hint->host();
    attempt.port = hint->port;
    QV_LOG_INFO_F(kConnectionLoopTarget, logging::fields("host", attempt.host, "port", attempt.port),
                  "beacon: hint present, connecting directly, skipping mdns discovery");
    auto socket = co_await connect(attempt.host, attempt.port, ctx.timings);
    if (socket) {
      // The beacon's address becomes the engine's; it is never handed to the shell to save.
      co_await engine.adopt_beacon_address(attempt.host, attempt.port);
      attempt.socket = std::move(*socket);
      co_return attempt;
    }
    QV_LOG_WARN_F(kConnectionLoopTarget, logging::fields("host", attempt.host, "port", attempt.port, "error", socket.error()),
                  "beacon: hint connect failed, falling back to mdns discovery");
  }

  const ConfiguredAddress tried = co_await engine.configured_address();
  attempt.host = tried.host;
  attempt.port = tried.port;
  QV_LOG_DEBUG(kConnectionLoopTarget, "Connecting: {:?} ({})", tried.host, tried.port);
  auto socket = co_await connect(tried.host, tried.port, ctx.timings);
  if (socket) {
    attempt.socket = std::move(*socket);
    co_return attempt;
  }

  const bool discover = co_await engine.auto_discover();
  // Without auto-discover, the failed configured attempt is returned as is.
  if (!discover) co_return attempt;
  auto found = co_await ctx.hooks.discover(ctx.timings.discovery_limit_secs);
  if (found) {
    // May rewrite the engine's configured address, which is read back below to decide on a second
    // try.
    DiscoveryApplied applied = co_await engine.apply_discovery(*found);
    log_discovery_decision(*found, applied.decision);
    if (applied.callback) {
      // The callback is posted to the blocking pool and not awaited; it receives copies, so it
      // outlives this coroutine's frame.
      ctx.hooks.run_blocking_detached([callback = std::move(applied.callback), host = found->host,
                                       port = std::uint32_t{found->port},
                                       cafe_id = std::move(applied.cafe_id)] { callback(host, port, cafe_id); });
    }
  }
  const ConfiguredAddress now = co_await engine.configured_address();
  if (now == tried) co_return attempt;  // the failure of the configured address stands
  attempt.host = now.host;
  attempt.port = now.port;
  QV_LOG_DEBUG(kConnectionLoopTarget, "Connecting (mdns): {:?} ({})", now.host, now.port);
  // The discovered address gets one connect in this cycle; on failure the empty attempt reaches
  // the caller as a failed cycle.
  auto discovered = co_await connect(now.host, now.port, ctx.timings);
  if (discovered) attempt.socket = std::move(*discovered);
  co_return attempt;
}

LoopDuration doubled(LoopDuration backoff, const LoopTimings& timings) {
  // Doubles up to the cap: with max_backoff 30 s, 4 s becomes 8 s, and 20 s becomes 30 s.
  return std::min(backoff * 2, timings.max_backoff);
}

// A link lives no longer than the cycle that serves it, however the cycle
// ends: given up, lost, or the loop cancelled or failed. One dropped without
// close() keeps its reader waiting until the server hangs up.
struct ClosedAtCycleEnd {
  std::shared_ptr<TcpConnection> link;
  // Runs on every way out of the cycle, including continue, return, exception and cancellation.
  ~ClosedAtCycleEnd() { link->close(); }
};

}  // namespace

LoopHooks LoopHooks::standard(asio::any_io_executor blocking_pool) {
  LoopHooks hooks;
  hooks.discover = [](std::uint32_t limit) { return discover_server_address(limit); };
  hooks.run_blocking_detached = [pool = std::move(blocking_pool)](std::function<void()> work) {
    asio::post(pool, std::move(work));
  };
  // Each failed cycle prints one dot to stderr, flushed at once so it shows without a newline.
  hooks.failed_cycle_mark = [] {
    std::fputc('.', stderr);
    std::fflush(stderr);
  };
  hooks.now_unix = [] {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now).count();
    // A clock before the epoch is clamped to 0 rather than wrapped to a huge unsigned value.
    return static_cast<std::uint64_t>(std::max<std::int64_t>(seconds, 0));
  };
  return hooks;
}

asio::awaitable<void> run_connection_loop(LoopEngine& engine, LoopContext ctx) {
  LoopDuration backoff = ctx.timings.initial_backoff;
  for (;;) {
    // A beacon only shortens the wait; the search that follows is the same either way.
    const bool beacon = co_await wait_backoff_or_beacon(backoff, *ctx.online);
    if (beacon) QV_LOG_DEBUG(kConnectionLoopTarget, "beacon: server-online signal received, skipping remaining backoff");

    Attempt attempt = co_await find_server(engine, ctx);
    if (!attempt.socket) {
      co_await engine.mark_disconnected();
      ctx.hooks.failed_cycle_mark();
      backoff = doubled(backoff, ctx.timings);
      continue;
    }

    QV_LOG_DEBUG(kConnectionLoopTarget, "Connected OK ({:?}, {})", attempt.host, attempt.port);
    auto requests_channel = async::make_channel<IncomingEvent>(kIncomingRequestCapacity);
    auto closes_channel = async::make_channel<CloseNotice>(kCloseNoticeCapacity);
    std::error_code peer_error;
    // The peer endpoint is needed to build the link. If it is unreadable, the socket is closed and
    // the cycle restarts with the backoff unchanged.
    const auto peer = attempt.socket->remote_endpoint(peer_error);
    if (peer_error) {
      QV_LOG_ERROR(kConnectionLoopTarget, "peer_addr alinamadi: {}", peer_error.message());
      std::error_code ignored;
      attempt.socket->close(ignored);
      continue;
    }
    const std::string password = co_await engine.protocol_password();
    auto link = TcpConnection::new_client_authenticated(
        std::move(*attempt.socket), peer, std::move(requests_channel.first), std::move(closes_channel.first),
        text_bytes(password), ctx.timings.link);
    async::Receiver<IncomingEvent> requests = std::move(requests_channel.second);
    async::Receiver<CloseNotice> closes = std::move(closes_channel.second);
    // Declared right after the link exists, so every later exit from this iteration closes it.
    const ClosedAtCycleEnd closed_at_end{link};
    // Stored before the first heartbeat, because the ping goes out over the engine's stored
    // connection.
    co_await engine.store_connection(link);

    auto first = co_await engine.first_heartbeat();
    if (!first) {
      QV_LOG_ERROR(kConnectionLoopTarget, "❌ İlk ping hatası: {}", first.error());
      backoff = doubled(backoff, ctx.timings);
      continue;  // the link is given up: closed as the cycle ends, not whenever the server closes
    }
    // The backoff resets only once the link has answered its first heartbeat.
    backoff = ctx.timings.initial_backoff;

    co_await serve_link(engine, ctx, link, requests, closes, backoff);

    // Reached once serve_link returns, that is, when the link has ended; the engine's link state
    // is cleared before the next backoff.
    co_await engine.mark_disconnected();
  }
}

}  // namespace quorvanta::engine
