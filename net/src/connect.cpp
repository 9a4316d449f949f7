// connect_with_timeout: name resolution cannot be cancelled once started (the
// system resolver runs on a thread of its own), so it runs as a task of its
// own that hands its answer over a one-shot slot; the caller stops waiting
// when the time is up and the late answer is dropped.
#include <asio/connect.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/ip/address.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "quorvanta/async/oneshot.hpp"
#include "quorvanta/async/task.hpp"
#include "quorvanta/async/time.hpp"
#include "quorvanta/logging/log.hpp"
#include "quorvanta/net/frame_io.hpp"

namespace quorvanta::types::network {

namespace {

using asio::ip::tcp;
using Endpoints = std::vector<tcp::endpoint>;
using Resolved = Expected<Endpoints, std::error_code>;

// Makes each awaited operation hand back its error code in a tuple instead of throwing, so
// failures become Expected values below.
constexpr auto kConnectTuple = asio::experimental::as_tuple(asio::use_awaitable);

// Runs as its own task and reports only through the one-shot sender; an answer sent after
// resolve() has stopped waiting is simply dropped.
asio::awaitable<void> resolve_task(std::string host, std::uint16_t port, async::OneshotSender<Resolved> answer) {
  tcp::resolver resolver(co_await asio::this_coro::executor);
  auto result = co_await resolver.async_resolve(host, std::to_string(port), kConnectTuple);
  const std::error_code ec = std::get<0>(result);
  if (ec) {
    answer.send(unexpected(ec));
    co_return;
  }
  Endpoints endpoints;
  // Only the endpoints are kept, in the resolver's order, which is the order async_connect later
  // tries them in.
  for (const auto& entry : std::get<1>(result)) endpoints.push_back(entry.endpoint());
  answer.send(std::move(endpoints));
}

asio::awaitable<Resolved> resolve(std::string host, std::uint16_t port) {
  std::error_code ec;
  const auto literal = asio::ip::make_address(host, ec);
  if (!ec) co_return Endpoints{tcp::endpoint(literal, port)};
  auto slot = async::make_oneshot<Resolved>();
  auto receiver = std::move(slot.second);
  async::spawn(co_await asio::this_coro::executor, resolve_task(std::move(host), port, std::move(slot.first)),
               [](std::exception_ptr error) {
                 if (error) QV_LOG_ERROR("quorvanta_types::network::tcp_connection", "name resolution task failed");
               });
  auto answer = co_await receiver.receive();
  // No answer means the sender went away without sending, for instance because the task threw;
  // this is reported as operation_aborted.
  if (!answer) co_return unexpected(asio::error::operation_aborted);
  co_return std::move(*answer);
}

asio::awaitable<Expected<tcp::socket, std::error_code>> resolve_and_connect(std::string host, std::uint16_t port) {
  auto endpoints = co_await resolve(std::move(host), port);
  if (!endpoints) co_return unexpected(endpoints.error());
  tcp::socket socket(co_await asio::this_coro::executor);
  // Tries the endpoints in turn until one connects; on failure the tuple holds the error from the
  // last attempt.
  auto connected = co_await asio::async_connect(socket, *endpoints, kConnectTuple);
  const std::error_code ec = std::get<0>(connected);
  if (ec) co_return unexpected(ec);
  co_return std::move(socket);
}

}  // namespace

asio::awaitable<Expected<tcp::socket, FrameIoError>> connect_with_timeout(std::string host, std::uint16_t port,
                                                                          Duration limit) {
  auto attempt = co_await async::with_timeout(limit, resolve_and_connect(std::move(host), port));
  // An empty outer result means the limit passed before resolving and connecting finished.
  if (!attempt) {
    co_return unexpected(FrameIoError{"Bağlantı zaman aşımına uğradı", make_error_code(asio::error::timed_out)});
  }
  if (!*attempt) {
    const std::error_code ec = attempt->error();
    // Keeps the system error as both text and code, so callers can still inspect the code.
    co_return unexpected(FrameIoError{ec.message(), ec});
  }
  co_return std::move(**attempt);
}

}  // namespace quorvanta::types::network
