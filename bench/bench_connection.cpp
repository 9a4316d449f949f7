// The server link over loopback against the test cafe server (authenticated
// frames, echoing answers): round trip p50/p99 of a heartbeat-sized request
// alone and under 64 concurrent senders, and throughput and peak RSS for
// 32 MiB frames. Bounded in count; prints its figures.
// The test cafe server runs in a child process, so the peak RSS reported is
// the client's alone.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <asio/this_coro.hpp>

#include "quorvanta/async/channel.hpp"
#include "quorvanta/async/oneshot.hpp"
#include "quorvanta/async/runtime.hpp"
#include "quorvanta/async/task.hpp"
#include "quorvanta/async/time.hpp"
#include "quorvanta/test_support/cafe_server.hpp"
#include "quorvanta/test_support/run.hpp"
#include "quorvanta/net/tcp_connection.hpp"

namespace {

using namespace quorvanta;
using namespace std::chrono_literals;
using types::Bytes;
using types::network::CloseNotice;
using types::network::IncomingEvent;
using types::network::TcpConnection;
using types::network::WireEnvelope;
using types::network::WireKind;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kHeartbeatPayload = 300;  // about a PingInfo with a few applications
// 32u << 20 = 33,554,432 bytes, the size of each large frame.
constexpr std::size_t kBigPayload = 32u << 20;

// On Linux ru_maxrss is the process's high-water mark in kibibytes, so it never falls. Read before
// and after the big frames, it shows whether they raised the peak.
long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Takes the samples by value so sorting leaves the caller's vector alone. The index rounds down:
// for 5000 samples, p99 picks index floor(0.99 * 4999) = 4949.
double percentile(std::vector<double> samples, double p) {
  std::sort(samples.begin(), samples.end());
  const auto index = static_cast<std::size_t>(p * static_cast<double>(samples.size() - 1));
  return samples[index];
}

WireEnvelope request(std::string id, std::size_t payload) {
  // The payload is `payload` bytes all set to 0x42; apart from the id, the other fields are the
  // same for every request.
  return WireEnvelope{std::move(id), 1'700'000'000, WireKind::Request, Bytes(payload, 0x42)};
}

// n sequential round trips from one sender; latencies in microseconds.
asio::awaitable<std::vector<double>> sender(std::shared_ptr<TcpConnection> link, std::string name, int n,
                                            std::size_t payload) {
  std::vector<double> latencies;
  latencies.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    auto envelope = request(name + "-" + std::to_string(i), payload);
    // The timing covers only the send and the awaited reply, not building the envelope.
    const auto start = Clock::now();
    auto reply = co_await link->send(std::move(envelope));
    const auto elapsed = Clock::now() - start;
    // A failed round trip aborts the whole sender with an exception instead of recording a sample.
    if (!reply) throw std::runtime_error("round trip failed: " + reply.error());
    latencies.push_back(std::chrono::duration<double, std::micro>(elapsed).count());
  }
  co_return latencies;
}

asio::awaitable<void> sender_into(std::shared_ptr<TcpConnection> link, std::string name, int n,
                                  async::OneshotSender<std::vector<double>> out) {
  // Runs one sender and hands its latencies to concurrent() through the oneshot.
  auto latencies = co_await sender(std::move(link), std::move(name), n, kHeartbeatPayload);
  out.send(std::move(latencies));
}

asio::awaitable<std::vector<double>> concurrent(std::shared_ptr<TcpConnection> link, int senders, int each) {
  auto executor = co_await asio::this_coro::executor;
  // The handler only reports a failed sender on stderr; the figures come from the oneshots below.
  async::TaskGroup tasks([](std::string_view, std::exception_ptr) { std::fprintf(stderr, "a sender failed\n"); });
  std::vector<async::OneshotReceiver<std::vector<double>>> results;
  for (int s = 0; s < senders; ++s) {
    auto slot = async::make_oneshot<std::vector<double>>();
    results.push_back(std::move(slot.second));
    // All senders share one link, so their requests are in flight at once on the same connection.
    tasks.spawn(executor, "sender", sender_into(link, "c" + std::to_string(s), each, std::move(slot.first)));
  }
  std::vector<double> all;
  for (auto& r : results) {
    // Results are collected in spawn order, and an empty result is skipped, so a failed sender
    // only contributes no samples.
    auto got = co_await r.receive();
    if (got) all.insert(all.end(), got->begin(), got->end());
  }
  // Every spawned task has finished before the samples are returned.
  co_await tasks.wait_all();
  co_return all;
}

void report(const char* name, const std::vector<double>& us) {
  std::printf("%-34s n=%-6zu p50 %8.1f us   p99 %8.1f us\n", name, us.size(), percentile(us, 0.50),
              percentile(us, 0.99));
}

// The child: serves until the parent closes its end of the pipe.
int serve(int port_pipe, int stop_pipe) {
  test_support::CafeServer server({.auth = test_support::AuthMode::FromFirstReply});
  const std::uint16_t port = server.port();
  // The port goes to the parent as raw bytes; a short write ends the child with status 1.
  if (::write(port_pipe, &port, sizeof port) != sizeof port) return 1;
  char byte = 0;
  // Blocks until read returns 0 or fails, which happens once the parent closes the write end of
  // stop_pipe.
  while (::read(stop_pipe, &byte, 1) > 0) {
  }
  return 0;
}

int run_client(std::uint16_t port);

}  // namespace

int main() {
  int port_pipe[2];
  int stop_pipe[2];
  // Both pipes exist before the fork, so each process inherits all ends and closes the ones it
  // does not use.
  if (::pipe(port_pipe) != 0 || ::pipe(stop_pipe) != 0) return 1;
  const pid_t child = ::fork();
  if (child < 0) return 1;
  // The child never returns into main: _exit ends it with serve's result and skips atexit handlers
  // and stdio flushing inherited from the parent.
  if (child == 0) {
    ::close(port_pipe[0]);
    ::close(stop_pipe[1]);
    ::_exit(serve(port_pipe[1], stop_pipe[0]));
  }
  ::close(port_pipe[1]);
  ::close(stop_pipe[0]);
  std::uint16_t port = 0;
  // Blocks until the child has bound its server; a short read means the child failed, and no
  // client runs.
  const bool got_port = ::read(port_pipe[0], &port, sizeof port) == sizeof port;
  // Closing stop_pipe's write end afterwards lets the child's serve loop end, and waitpid then
  // reaps it.
  const int rc = got_port ? run_client(port) : 1;
  ::close(stop_pipe[1]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return rc;
}

namespace {

int run_client(std::uint16_t port) {
  async::Runtime runtime(async::RuntimeOptions{4, 2});
  const asio::ip::tcp::endpoint server_endpoint(asio::ip::make_address("127.0.0.1"), port);

  auto events = async::make_channel<IncomingEvent>(256);
  auto closes = async::make_channel<CloseNotice>(8);
  auto socket = test_support::run_on(runtime, types::network::connect_with_timeout("127.0.0.1", port));
  if (!socket) {
    std::fprintf(stderr, "connect failed: %s\n", socket.error().message.c_str());
    return 1;
  }
  // Uses the default key from the server's options, which the child's server also keeps, so
  // authentication can succeed.
  const Bytes key = test_support::CafeServerOptions{}.key;
  auto link = TcpConnection::new_client_authenticated(std::move(*socket), server_endpoint, std::move(events.first),
                                                      std::move(closes.first), key, {30s, 60s});

  // Warm-up, which also negotiates authentication.
  test_support::run_on(runtime, sender(link, "warm", 200, kHeartbeatPayload));

  // 5000 sequential round trips from one sender measure latency with no contention.
  report("heartbeat round trip, 1 sender", test_support::run_on(runtime, sender(link, "one", 5000, kHeartbeatPayload)));
  // 64 senders of 200 round trips each give 12,800 samples for the contended figures.
  report("heartbeat round trip, 64 senders", test_support::run_on(runtime, concurrent(link, 64, 200)));

  const long rss_before = peak_rss_kib();
  constexpr int kBigFrames = 16;
  const auto start = Clock::now();
  // 120 s is allowed here because 16 round trips of 32 MiB each way take far longer than the small
  // ones.
  auto big = test_support::run_on(runtime, sender(link, "big", kBigFrames, kBigPayload), std::chrono::seconds(120));
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  // 16 frames of 32 MiB give 512 MiB sent and as much received, hence the doubled figure for both
  // directions. The median is divided by 1000 to turn microseconds into milliseconds.
  const double mib_each_way = static_cast<double>(kBigFrames) * static_cast<double>(kBigPayload) / (1 << 20);
  std::printf("32 MiB frames: %d round trips in %.2f s, %.0f MiB/s each way (%.0f MiB/s both), "
              "median round trip %.1f ms\n",
              kBigFrames, seconds, mib_each_way / seconds, 2 * mib_each_way / seconds, percentile(big, 0.5) / 1000);
  std::printf("client peak RSS: %ld MiB before the 32 MiB frames, %ld MiB after\n",
              rss_before / 1024, peak_rss_kib() / 1024);

  // Closes the link and waits up to 5 s for its close notice, so the connection winds down before
  // the runtime is destroyed on return.
  link->close();
  auto receiver = std::move(closes.second);
  (void)test_support::run_on(runtime, async::with_timeout(5s, receiver.receive()));
  return 0;
}

}  // namespace
