// The heartbeat's period while a burst of security reports is delivered: the
// whole engine against the test cafe server on loopback; after a quiet
// window, `reports` findings are queued at once. The server answers each
// report after `answer_ms` (a slow server: the burst then lasts about
// reports x answer_ms, since the worker sends one report at a time), and
// every heartbeat at once. Printed: the gaps between heartbeats as the server
// saw them, quiet and during the burst (p50, p99, max).
//
//   bench_report_burst [reports=500] [answer_ms=20] [heartbeat_ms=1000] [quiet_s=10]
#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "quorvanta/async/runtime.hpp"
#include "quorvanta/engine/connection_loop_client.hpp"
#include "quorvanta/logging/log.hpp"
#include "quorvanta/machine/report_queue.hpp"
#include "quorvanta/test_support/cafe_server.hpp"
#include "quorvanta/types/client_server/request.hpp"
#include "quorvanta/types/codec.hpp"

namespace {

using namespace quorvanta;
using namespace std::chrono_literals;
namespace cs = types::client_server;
using Clock = std::chrono::steady_clock;

class QuietLog final : public logging::LogSink {
 public:
  // Lets through only records at Error level or more severe, assuming lower values are more
  // severe; each one is only counted, and the total is printed at the end.
  bool enabled(logging::Level level, std::string_view) const override { return level <= logging::Level::Error; }
  void write(const logging::LogRecord&) override { errors.fetch_add(1); }
  std::atomic<long> errors{0};
};

// Drops every event the engine emits and reports success, so the engine sees each delivery as
// done.
class NoApp final : public engine::EventSink {
 public:
  Expected<void, std::string> emit(std::string_view, std::string) override { return {}; }
};

// What the server saw: heartbeat arrival times and answered reports.
struct Seen {
  // Guards only the heartbeats vector, which the server callback appends to while the main thread
  // reads copies of it.
  std::mutex mutex;
  std::vector<Clock::time_point> heartbeats;
  // Counted when a report arrives, before its delayed reply is sent, so the count can reach the
  // total while the last answer is still pending.
  std::atomic<long> reports{0};

  // Returns a copy taken under the lock, so the caller can scan it while the server keeps
  // appending.
  std::vector<Clock::time_point> heartbeats_copy() {
    std::lock_guard lock(mutex);
    return heartbeats;
  }
};

// Gaps (ms) between consecutive heartbeats whose later one arrived in (from, to].
std::vector<double> gaps(const std::vector<Clock::time_point>& beats, Clock::time_point from, Clock::time_point to) {
  // Each gap is measured from the previous beat even if that beat is before from. With beats at 0,
  // 1000 and 2000 ms and from = 500, the gaps are 1000 and 1000.
  std::vector<double> out;
  for (std::size_t i = 1; i < beats.size(); ++i) {
    if (beats[i] > from && beats[i] <= to) {
      out.push_back(std::chrono::duration<double, std::milli>(beats[i] - beats[i - 1]).count());
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

double at(const std::vector<double>& sorted, double q) {
  if (sorted.empty()) return 0;
  // The rank is rounded to the nearest index. With 100 gaps and q = 0.99, 0.99 x 99 + 0.5 = 98.51
  // gives index 98. With 11 gaps it gives 10, the max. An empty list gives 0.
  const auto index = static_cast<std::size_t>(q * static_cast<double>(sorted.size() - 1) + 0.5);
  return sorted[std::min(index, sorted.size() - 1)];
}

void print_gaps(const char* what, const std::vector<double>& g) {
  std::printf("%-24s %4zu gaps  p50 %8.1f ms  p99 %8.1f ms  max %8.1f ms\n", what, g.size(), at(g, 0.5), at(g, 0.99),
              g.empty() ? 0.0 : g.back());
}

// Polls every 5 ms, so it can return up to about 5 ms after done() turns true. It returns false
// once the limit has passed.
template <class F>
bool wait_until(F done, std::chrono::seconds limit) {
  const auto until = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // Arguments are not validated: text that is not a number parses as 0.
  const long reports = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 500;
  const auto answer_delay = std::chrono::milliseconds(argc > 2 ? std::strtol(argv[2], nullptr, 10) : 20);
  const auto heartbeat = std::chrono::milliseconds(argc > 3 ? std::strtol(argv[3], nullptr, 10) : 1000);
  const auto quiet = std::chrono::seconds(argc > 4 ? std::strtol(argv[4], nullptr, 10) : 10);

  auto log = std::make_shared<QuietLog>();
  logging::install_sinks({log});
  Seen seen;
  test_support::CafeServer server;
  // Undecodable envelopes and envelopes that are not requests get no reply. A Ping is timestamped
  // and answered at once with a runtime sync. Any other request gets an empty answer, delayed by
  // answer_delay only for a TamperReport.
  server.on_envelope([&seen, answer_delay](test_support::ServerLink& link, const types::network::WireEnvelope& envelope) {
    if (envelope.kind != types::network::WireKind::Request) return;
    auto body = types::decode_from_bytes<cs::ClientServerData>(envelope.payload);
    if (!body) return;
    const cs::Command& command = body->value.command;
    if (command.is<cs::commands::Ping>()) {
      {
        std::lock_guard lock(seen.mutex);
        // The arrival time is recorded before the reply is built, so reply cost does not skew the
        // gaps.
        seen.heartbeats.push_back(Clock::now());
      }
      cs::ClientRuntimeSync sync;
      sync.display_mode = types::client_menu::ClientDisplayMode::Desktop;
      link.reply(envelope, types::encode_to_bytes(cs::ServerResponse{envelope.id, cs::ResponseStatus(),
                                                                     types::encode_to_bytes(sync)}));
      return;
    }
    const bool report = command.is<cs::commands::TamperReport>();
    if (report) seen.reports.fetch_add(1);
    link.reply(envelope, types::encode_to_bytes(cs::ServerResponse{envelope.id, cs::ResponseStatus(), std::nullopt}),
               {.delay = report ? answer_delay : 0ms});
  });

  int rc = 0;
  {
    async::Runtime runtime(async::RuntimeOptions{2, 4});
    auto env = engine::ClientEnvironment::linux_defaults(runtime.executor(), runtime.blocking_executor());
    auto handle = engine::Client::new_shared(env);
    std::promise<void> configured;
    // The completion handler fulfils the promise even when the coroutine threw, so main goes on
    // even if configuration failed.
    asio::co_spawn(
        runtime.executor(),
        [](engine::ClientHandle h, std::uint16_t p) -> asio::awaitable<void> {
          auto client = co_await h->lock();
          client->set_app_handle(std::make_shared<NoApp>());
          client->set_server_address("127.0.0.1", p);
          client->set_protocol_password("cafe-key");
          client->identity.auto_discover = false;
        }(handle, server.port()),
        [&configured](std::exception_ptr) { configured.set_value(); });
    configured.get_future().wait();

    engine::EngineStartOptions options;
    options.beacon_port = 0;
    options.timings.heartbeat_period = heartbeat;
    // The engine runs on this strand, and the cancel emit is later posted to the same strand so it
    // runs serialized with the engine's handlers.
    auto strand = asio::make_strand(runtime.executor());
    asio::cancellation_signal cancel;
    std::promise<void> stopped;
    asio::co_spawn(
        strand, engine::start_engine(handle, options),
        asio::bind_cancellation_slot(cancel.slot(), [&stopped](std::exception_ptr) { stopped.set_value(); }));

    // Both the report queue and a first heartbeat must exist before the burst. Otherwise the run
    // fails after 30 s.
    const bool linked = wait_until([&] { return machine::report_queue() && !seen.heartbeats_copy().empty(); }, 30s);
    if (!linked) {
      std::fprintf(stderr, "the engine never reached the server\n");
      rc = 1;
    } else {
      const auto quiet_from = Clock::now();
      std::this_thread::sleep_for(quiet);
      const auto burst_from = Clock::now();
      auto queue = machine::report_queue();
      long queued = 0;
      // The index makes each device text distinct. Only pushes that come back Queued are counted,
      // so the delivery wait targets what the queue accepted.
      for (long i = 0; i < reports; ++i) {
        auto finding = machine::QueuedFinding::make(
            machine::Finding{"device=\"Bench Disk " + std::to_string(i) + "\" kind=storage", "usb_attach",
                             cs::TamperSeverity::Warn},
            queue->now());
        if (queue->push(std::move(finding)) == machine::PushOutcome::Queued) ++queued;
      }
      // This allows 60 s plus twice the expected burst. With 500 reports at 20 ms, 20 ms x 500 x 2
      // = 20000 ms gives 20 s, so the limit is 80 s. The cast truncates any fraction of a second.
      const auto limit = std::chrono::seconds(60) + std::chrono::duration_cast<std::chrono::seconds>(
                                                        answer_delay * reports * 2);
      // The >= holds because reports are counted on arrival.
      const bool delivered = wait_until([&] { return seen.reports.load() >= queued; }, limit);
      const auto burst_to = Clock::now();
      // One more period, so the heartbeat due at the burst's end is seen too.
      std::this_thread::sleep_for(heartbeat + 200ms);
      const auto beats = seen.heartbeats_copy();
      const double burst_s = std::chrono::duration<double>(burst_to - burst_from).count();
      std::printf("heartbeat period %lld ms; %ld reports queued, %ld answered (%s) in %.2f s (%.0f reports/s), "
                  "server answer delay %lld ms\n",
                  static_cast<long long>(heartbeat.count()), queued, seen.reports.load(),
                  delivered ? "all" : "NOT ALL", burst_s, static_cast<double>(seen.reports.load()) / burst_s,
                  static_cast<long long>(answer_delay.count()));
      print_gaps("quiet:", gaps(beats, quiet_from, burst_from));
      // The window reaches one period past the burst's end, so the gap closed by the next
      // heartbeat is included. The sleep above makes sure that beat has arrived.
      print_gaps("during the burst:", gaps(beats, burst_from, burst_to + heartbeat));
      std::printf("errors logged: %ld\n", log->errors.load());
      if (!delivered) rc = 1;
    }
    // A terminal cancellation ends start_engine, whose completion handler fulfils stopped.
    asio::post(strand, [&cancel] { cancel.emit(asio::cancellation_type::terminal); });
    stopped.get_future().wait();
    // Calls shutdown_beacon_listener 100 times, 10 ms apart, for about one second in all.
    for (int i = 0; i < 100; ++i) {
      engine::shutdown_beacon_listener();
      std::this_thread::sleep_for(10ms);
    }
    // The runtime is stopped inside this scope, so its threads end before its destructor runs and
    // before rc is returned.
    runtime.stop();
  }
  return rc;
}
