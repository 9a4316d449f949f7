// The engine's recurring costs, printed as figures:
//  1. one heartbeat built and encoded (figures gathered, PingInfo assembled,
//     wrapped in its request envelope) with 50 and with 300 running
//     applications;
//  2. the engine's idle CPU while linked to the test cafe server: the 1 s
//     heartbeat tick (with the Linux readers) and the 1 s session timer, over
//     60 s by default (first argument: seconds). The cafe server runs in a
//     child process, so the figure is the engine's alone.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "quorvanta/async/channel.hpp"
#include "quorvanta/async/runtime.hpp"
#include "quorvanta/async/time.hpp"
#include "quorvanta/engine/engine_tasks.hpp"
#include "quorvanta/engine/shared_client.hpp"
#include "quorvanta/test_support/cafe_server.hpp"
#include "quorvanta/test_support/run.hpp"
#include "quorvanta/types/codec.hpp"
#include "quorvanta/net/frame_io.hpp"
#include "quorvanta/net/tcp_connection.hpp"

namespace {

using namespace quorvanta;
using namespace std::chrono_literals;
namespace cs = types::client_server;
using Clock = std::chrono::steady_clock;

// Sums this process's user and system CPU time, all threads included, in seconds; the idle figure
// is the difference of two readings.
double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](timeval tv) {
    return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Builds synthetic running application i with a distinct name, path and pid, so each one gets its
// own signature key below.
cs::RunningAppState app(int i) {
  cs::RunningAppState s;
  s.app_name = "Application " + std::to_string(i);
  s.app_exec = "/opt/games/application-" + std::to_string(i) + "/bin/launcher";
  s.app_title = "Application " + std::to_string(i) + " - main window";
  s.pid = static_cast<std::uint32_t>(1000 + i);
  s.is_windowed = true;
  s.run_time = 3600;
  s.used_time = 1200;
  s.start_time = 1'700'000'000;
  s.live = true;
  s.session_run_time = 600;
  s.session_used_time = 300;
  return s;
}

// Times only build and encode: the figures are gathered once outside the timed loop, and gathering
// is then timed separately over 200 calls.
void bench_build(async::Runtime& runtime, int apps) {
  engine::ClientEnvironment env =
      engine::ClientEnvironment::linux_defaults(runtime.executor(), runtime.blocking_executor());
  engine::Client client(env);
  client.session.session_id = "session-1";
  client.session.status = cs::ClientStatus::Online;
  client.session.user_type = cs::UserType::Member;
  client.session.total_seconds = 3600;
  client.session.time_limited = true;
  client.session.session_segments = {{1'700'000'000, 1'700'000'600}};
  for (int i = 0; i < apps; ++i) {
    const auto state = app(i);
    client.apps.running_app_states[cs::app_signature(state.app_name, state.app_exec)] = state;
  }
  const auto figures = engine::Client::gather_ping_figures(env);
  constexpr int kRounds = 2000;
  std::size_t bytes = 0;
  const auto start = Clock::now();
  for (int i = 0; i < kRounds; ++i) {
    auto envelope = client.build_ping_envelope_with(figures);
    // Keeping the payload size both uses each envelope and supplies the printed byte count.
    bytes = envelope->payload.size();
  }
  // Mean time per build in microseconds: total elapsed divided by 2000 rounds.
  const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count() / kRounds;
  const auto gather_start = Clock::now();
  for (int i = 0; i < 200; ++i) (void)engine::Client::gather_ping_figures(env);
  const double gather_us = std::chrono::duration<double, std::micro>(Clock::now() - gather_start).count() / 200;
  std::printf("heartbeat build+encode, %3d apps: %8.1f us  (%zu bytes); figures gathered: %.1f us\n", apps, us, bytes,
              gather_us);
}

// The application handle: events are written and dropped, as the shell would
// hand them to a page.
class DiscardingApp final : public engine::EventSink {
 public:
  // Accepts every event and reports success, so the engine's emits to the application never fail.
  Expected<void, std::string> emit(std::string_view, std::string) override { return {}; }
};

// The child: a cafe server answering every request, alive until the parent
// closes the pipe.
[[noreturn]] void serve(int port_fd, int stop_fd) {
  test_support::CafeServer server;
  // Answers every envelope with a response carrying the request's id, a default status and an
  // encoded runtime sync in desktop mode.
  server.on_envelope([](test_support::ServerLink& link, const types::network::WireEnvelope& envelope) {
    cs::ClientRuntimeSync sync;
    sync.display_mode = types::client_menu::ClientDisplayMode::Desktop;
    const cs::ServerResponse answer{envelope.id, cs::ResponseStatus(), types::encode_to_bytes(sync)};
    link.reply(envelope, types::encode_to_bytes(answer));
  });
  const std::uint16_t port = server.port();
  (void)!::write(port_fd, &port, sizeof port);
  char byte = 0;
  (void)!::read(stop_fd, &byte, 1);
  // _Exit skips destructors and atexit handlers, so nothing inherited from the parent runs in the
  // child.
  std::_Exit(0);
}

asio::awaitable<void> heartbeat_loop(engine::ClientHandle handle, engine::Client::Connection link,
                                     std::chrono::seconds duration, int* ticks) {
  async::Interval interval(handle->env().executor, 1s, async::Interval::FirstTick::AfterPeriod);
  const auto until = Clock::now() + duration;
  // The deadline is checked before each wait, so the loop can run one tick past the duration. A
  // stopped interval or a failed heartbeat ends it early.
  while (Clock::now() < until) {
    const bool ticked = co_await interval.tick();
    if (!ticked) break;
    auto done = co_await engine::run_heartbeat_tick(handle, link);
    if (!done) break;
    // Only completed heartbeats are counted, and this count is printed as the number of
    // heartbeats.
    ++*ticks;
  }
}

void bench_idle(std::chrono::seconds duration) {
  int port_pipe[2];
  int stop_pipe[2];
  if (::pipe(port_pipe) != 0 || ::pipe(stop_pipe) != 0) return;
  const pid_t child = ::fork();  // before any thread exists in this process
  if (child == 0) {
    ::close(stop_pipe[1]);
    serve(port_pipe[1], stop_pipe[0]);
  }
  ::close(stop_pipe[0]);
  std::uint16_t port = 0;
  // A short read from the port pipe abandons the measurement.
  if (::read(port_pipe[0], &port, sizeof port) != sizeof port) return;

  {
    async::Runtime runtime(async::RuntimeOptions{2, 4});
    auto env = engine::ClientEnvironment::linux_defaults(runtime.executor(), runtime.blocking_executor());
    auto handle = engine::Client::new_shared(env);
    auto events = async::make_channel<types::network::IncomingEvent>(256);
    auto closes = async::make_channel<types::network::CloseNotice>(8);
    auto socket = test_support::run_on(runtime, types::network::connect_with_timeout("127.0.0.1", port));
    if (!socket) return;
    asio::ip::tcp::endpoint peer(asio::ip::make_address("127.0.0.1"), port);
    auto link = types::network::TcpConnection::new_client_authenticated(
        std::move(*socket), peer, std::move(events.first), std::move(closes.first), test_support::bytes_of("k"));
    // Under the client lock, this attaches the link, installs a discarding app handle and marks an
    // online session, so the heartbeat and the session timer have state to work on.
    test_support::run_on(runtime, [](engine::ClientHandle h, engine::Client::Connection l) -> asio::awaitable<void> {
      auto client = co_await h->lock();
      client->link.connection = l;
      client->link.connected = true;
      client->set_app_handle(std::make_shared<DiscardingApp>());
      client->session.session_id = "session-1";
      client->session.status = cs::ClientStatus::Online;
      client->session.session_segments = {{client->now_unix(), client->now_unix()}};
    }(handle, link));
    // The session timer runs alongside the heartbeats, and its CPU time is included in the figure.
    engine::spawn_session_timer(handle);

    int ticks = 0;
    // CPU and wall clock are read around the same span, so their ratio is the share of one core.
    const double cpu_start = cpu_seconds();
    const auto wall_start = Clock::now();
    // The loop gets 30 s beyond the measured duration to finish.
    test_support::run_on(runtime, heartbeat_loop(handle, link, duration, &ticks), duration + 30s);
    const double cpu = cpu_seconds() - cpu_start;
    const double wall = std::chrono::duration<double>(Clock::now() - wall_start).count();
    // 100 * cpu / wall: 0.6 s of CPU over 60 s prints 1.000 %.
    std::printf("idle engine linked to the cafe server: %d heartbeats in %.1f s, CPU %.3f s = %.3f %% of one core\n",
                ticks, wall, cpu, 100.0 * cpu / wall);
    // The link is closed and the runtime stopped inside the block, before the stop pipe is closed
    // and the child reaped.
    link->close();
    runtime.stop();
  }
  ::close(stop_pipe[1]);
  // Closing stop_pipe's write end above ends the child's read, and waitpid then reaps it.
  int status = 0;
  ::waitpid(child, &status, 0);
}

}  // namespace

int main(int argc, char** argv) {
  // A missing, zero, negative or non-numeric argument gives the default of 60 s.
  const long seconds = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 60;
  // The idle measurement forks, so it runs before anything starts a thread.
  bench_idle(std::chrono::seconds(seconds > 0 ? seconds : 60));
  // A separate runtime for the build benchmark, created only after the idle run has forked and
  // finished.
  async::Runtime runtime(async::RuntimeOptions{2, 2});
  // The two sizes show how the build cost grows with the number of running applications.
  bench_build(runtime, 50);
  bench_build(runtime, 300);
  return 0;
}
