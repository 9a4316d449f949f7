#include "quorvanta/net/frame_io.hpp"

#include <asio/bind_cancellation_slot.hpp>
#include <asio/buffer.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/read.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <fmt/format.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <sstream>

#include "frame_reader.hpp"
#include "quorvanta/async/time.hpp"

namespace quorvanta::types::network {

namespace {

constexpr auto kTuple = asio::experimental::as_tuple(asio::use_awaitable);

FrameIoError io_error(std::error_code ec) { return FrameIoError{ec.message(), ec}; }

FrameIoError frame_error(std::string message) { return FrameIoError{std::move(message), {}}; }

// Reads exactly n body bytes into body, which keeps its capacity from frame
// to frame. Past what it already holds, the buffer grows at most 1 MiB (then
// 64 KiB at a time) ahead of the bytes that arrived, so a length prefix alone
// never reserves a large buffer.
// Each read is cancelled through `stop` when given, else through the calling
// task's own cancellation.
asio::awaitable<Expected<void, FrameIoError>> read_body(asio::ip::tcp::socket& stream, std::uint32_t n,
                                                        std::vector<std::uint8_t>& body,
                                                        asio::cancellation_signal* stop = nullptr) {
  body.clear();
  if (body.capacity() < kFrameInitialCapacity) body.reserve(std::min<std::size_t>(n, kFrameInitialCapacity));
  std::size_t done = 0;
  while (done < n) {
    const std::size_t room = body.capacity() > done ? body.capacity() - done : 0;
    const std::size_t chunk = std::min<std::size_t>(n - done, std::max(room, kFrameScratchSize));
    body.resize(done + chunk);
    std::error_code ec;
    if (stop != nullptr) {
      co_await asio::async_read(
          stream, asio::buffer(body.data() + done, chunk),
          asio::bind_cancellation_slot(stop->slot(), asio::redirect_error(asio::use_awaitable, ec)));
      stop->slot().clear();
    } else {
      auto result = co_await asio::async_read(stream, asio::buffer(body.data() + done, chunk), kTuple);
      ec = std::get<0>(result);
    }
    if (ec) co_return unexpected(io_error(ec));
    done += chunk;
  }
  co_return Expected<void, FrameIoError>();
}

// Empties the body buffer unless the body was read whole. However a read ends
// early (time limit, cancellation, input/output failure, an exception), the
// guard runs once the read has given up, and no part of that frame stays
// behind for a later call.
class PartialBodyGuard {
 public:
  explicit PartialBodyGuard(std::vector<std::uint8_t>& body) : body_(body) {}
  PartialBodyGuard(const PartialBodyGuard&) = delete;
  PartialBodyGuard& operator=(const PartialBodyGuard&) = delete;
  ~PartialBodyGuard() {
    if (!complete_) std::vector<std::uint8_t>().swap(body_);
  }
  void complete() { complete_ = true; }

 private:
  std::vector<std::uint8_t>& body_;
  bool complete_ = false;
};

FrameIoError body_timeout_error(std::uint32_t n) {
  return frame_error(fmt::format("frame body okuma zaman asimi: {} bytes", n));
}

// The frame in a body read whole. A rare large body does not keep its buffer
// for the frames after it.
Expected<WireEnvelope, FrameIoError> frame_from_body(std::vector<std::uint8_t>& body, const FrameAuth* auth) {
  auto envelope = decode_frame(body, auth);
  if (body.capacity() > kFrameInitialCapacity) std::vector<std::uint8_t>().swap(body);
  if (!envelope) return unexpected(frame_error(std::move(envelope).error()));
  return std::move(*envelope);
}

}  // namespace

bool FrameIoError::is_closed_stream() const {
  return io == asio::error::eof || io == asio::error::connection_reset || io == asio::error::broken_pipe ||
         io == std::errc::connection_reset || io == std::errc::broken_pipe;
}

bool FrameIoError::is_refused_frame() const {
  return !is_io() && message.starts_with("frame body too large");
}

std::string format_peer(const asio::ip::tcp::endpoint& peer) {
  const auto address = peer.address();
  if (address.is_v6()) return fmt::format("[{}]:{}", address.to_string(), peer.port());
  return fmt::format("{}:{}", address.to_string(), peer.port());
}

asio::awaitable<Expected<WireEnvelope, FrameIoError>> read_envelope_inner(asio::ip::tcp::socket& stream,
                                                                          const FrameAuth* auth,
                                                                          std::vector<std::uint8_t>& scratch,
                                                                          Duration body_timeout) {
  std::array<std::uint8_t, 4> prefix{};
  auto got = co_await asio::async_read(stream, asio::buffer(prefix), kTuple);
  const std::error_code prefix_error = std::get<0>(got);
  if (prefix_error) co_return unexpected(io_error(prefix_error));

  auto length = check_frame_length(std::span<const std::uint8_t, 4>(prefix));
  if (!length) co_return unexpected(frame_error(std::move(length).error()));
  const std::uint32_t n = *length;

  PartialBodyGuard guard(scratch);
  auto body = co_await async::with_timeout(body_timeout, read_body(stream, n, scratch));
  if (!body) co_return unexpected(body_timeout_error(n));
  if (!*body) co_return unexpected(std::move(*body).error());
  guard.complete();
  co_return frame_from_body(scratch, auth);
}

asio::awaitable<Expected<void, FrameIoError>> write_envelope_inner(asio::ip::tcp::socket& stream,
                                                                   const WireEnvelope& envelope,
                                                                   const FrameAuth* auth) {
  auto body = encode_frame_body(envelope, auth);
  if (!body) co_return unexpected(frame_error(std::move(body).error()));
  const auto prefix = frame_length_prefix(static_cast<std::uint32_t>(body->size()));
  const std::array<asio::const_buffer, 2> buffers{asio::buffer(prefix), asio::buffer(*body)};
  auto written = co_await asio::async_write(stream, buffers, kTuple);
  const std::error_code ec = std::get<0>(written);
  if (ec) co_return unexpected(io_error(ec));
  co_return Expected<void, FrameIoError>();
}

// The body's deadline and the one timer that watches it. Shared with the
// timer's handler, which may run after the reader has gone.
struct FrameReader::Watch : std::enable_shared_from_this<Watch> {
  Watch(asio::any_io_executor strand, Duration limit, asio::cancellation_signal& signal)
      : timer(std::move(strand)), body_timeout(limit), stop(&signal) {}

  void body_started() {
    deadline = deadline_after(std::chrono::steady_clock::now(), body_timeout);
    in_body = true;
    expired = false;
    // An armed timer fires no later than this deadline (deadlines only grow
    // while it waits) and re-arms itself for it then.
    if (!armed) arm();
  }
  void body_ended() { in_body = false; }

  void arm() {
    armed = true;
    timer.expires_at(deadline);
    timer.async_wait([self = shared_from_this()](std::error_code error) { self->fired(error); });
  }
  void fired(std::error_code error) {
    armed = false;
    if (error || !in_body || stop == nullptr) return;
    if (std::chrono::steady_clock::now() < deadline) {
      arm();
      return;
    }
    expired = true;
    stop->emit(asio::cancellation_type::terminal);
  }

  asio::steady_timer timer;
  Duration body_timeout;
  asio::cancellation_signal* stop;  // cleared when the reader goes
  std::chrono::steady_clock::time_point deadline{};
  bool in_body = false;
  bool armed = false;
  bool expired = false;  // the body's time ran out and its read was stopped for it
};

FrameReader::FrameReader(asio::ip::tcp::socket& stream, const FrameAuth* auth, Duration body_timeout,
                         asio::any_io_executor strand, asio::cancellation_signal& stop)
    : stream_(stream),
      auth_(auth),
      stop_(stop),
      watch_(std::make_shared<Watch>(std::move(strand), body_timeout, stop)) {}

FrameReader::~FrameReader() {
  watch_->stop = nullptr;
  watch_->in_body = false;
  watch_->timer.cancel();
}

asio::awaitable<Expected<std::vector<std::uint8_t>, FrameIoError>> FrameReader::next_body(
    std::vector<std::uint8_t> buffer) {
  body_.swap(buffer);
  std::array<std::uint8_t, 4> prefix{};
  std::error_code prefix_error;
  co_await asio::async_read(
      stream_, asio::buffer(prefix),
      asio::bind_cancellation_slot(stop_.slot(), asio::redirect_error(asio::use_awaitable, prefix_error)));
  // A stop emitted between reads finds no handler of a finished read.
  stop_.slot().clear();
  if (prefix_error) co_return unexpected(io_error(prefix_error));

  auto length = check_frame_length(std::span<const std::uint8_t, 4>(prefix));
  if (!length) co_return unexpected(frame_error(std::move(length).error()));
  const std::uint32_t n = *length;

  PartialBodyGuard guard(body_);
  watch_->body_started();
  auto body = co_await read_body(stream_, n, body_, &stop_);
  watch_->body_ended();
  if (!body && watch_->expired) co_return unexpected(body_timeout_error(n));
  if (!body) co_return unexpected(std::move(body).error());
  guard.complete();
  std::vector<std::uint8_t> whole;
  whole.swap(body_);
  co_return whole;
}

Expected<void, std::error_code> configure_keepalive(asio::ip::tcp::socket& socket) {
  std::error_code ec;
  socket.set_option(asio::socket_base::keep_alive(true), ec);
  if (ec) return unexpected(ec);
  const int fd = socket.native_handle();
  const std::array<std::pair<int, int>, 3> options{{{TCP_KEEPIDLE, 10}, {TCP_KEEPINTVL, 3}, {TCP_KEEPCNT, 3}}};
  for (const auto& [name, value] : options) {
    if (::setsockopt(fd, IPPROTO_TCP, name, &value, sizeof value) != 0) {
      return unexpected(std::error_code(errno, std::system_category()));
    }
  }
  return {};
}

}  // namespace quorvanta::types::network
