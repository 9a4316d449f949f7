// Soak of the whole engine loop: Client::start against the test cafe server,
// which drops the link every 30 s, for 10 minutes by default. At the start and
// every 30 s it prints the process's resident and proportional memory (RSS,
// PSS), its open file descriptors and the number of links dropped so far; at
// the end, the growth between the first sample after warm-up and the last.
//
//   bench_soak [seconds=600] [drop_every_seconds=30]
//
// The cafe server runs in a child process, so the figures are the client's.
#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "quorvanta/async/runtime.hpp"
#include "quorvanta/engine/connection_loop_client.hpp"
#include "quorvanta/logging/log.hpp"
#include "quorvanta/test_support/cafe_server.hpp"
#include "quorvanta/types/codec.hpp"

namespace {

using namespace quorvanta;
using namespace std::chrono_literals;
namespace cs = types::client_server;
using Clock = std::chrono::steady_clock;

// A "Key:   123 kB" line of a /proc file, in KiB; -1 when missing.
long proc_kib(const char* file, std::string_view key) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return std::strtol(line.c_str() + key.size(), nullptr, 10);
  }
  return -1;
}

long resident_kib() {
  return proc_kib("/proc/self/status", "VmRSS:");
}
// The proportional share: shared library pages count divided among their users.
long proportional_kib() {
  return proc_kib("/proc/self/smaps_rollup", "Pss:");
}

int open_fds() {
  int n = -2;  // "." and ".."
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    while (::readdir(dir) != nullptr) ++n;
    ::closedir(dir);
  }
  return n - 1;  // the descriptor of the listing itself
}

// Counts what the engine sends to the web interface.
class CountingApp final : public engine::EventSink {
 public:
  Expected<void, std::string> emit(std::string_view, std::string payload) override {
    if (payload.find("connection_failed") != std::string::npos) failures.fetch_add(1);
    return {};
  }
  std::atomic<long> failures{0};
};

// Keeps the log quiet; errors and warnings are counted by message.
class CountingLog final : public logging::LogSink {
 public:
  bool enabled(logging::Level level, std::string_view) const override { return level <= logging::Level::Warn; }
  void write(const logging::LogRecord& record) override {
    (record.level == logging::Level::Error ? errors : warnings).fetch_add(1);
    std::lock_guard lock(mutex_);
    ++messages_[std::string(logging::level_name(record.level)) + " " + record.message];
  }
  void print() const {
    std::lock_guard lock(mutex_);
    for (const auto& [message, count] : messages_) std::printf("  %5d x %s\n", count, message.c_str());
  }
  std::atomic<long> errors{0};
  std::atomic<long> warnings{0};

 private:
  mutable std::mutex mutex_;
  std::map<std::string, int> messages_;
};

// The child: a cafe server answering every request (a heartbeat with a
// runtime sync) and dropping its newest link every drop_every.
[[noreturn]] void serve(int port_fd, int stop_fd, std::chrono::seconds drop_every) {
  test_support::CafeServer server;
  server.on_envelope([](test_support::ServerLink& link, const types::network::WireEnvelope& envelope) {
    if (envelope.kind != types::network::WireKind::Request) return;
    cs::ClientRuntimeSync sync;
    sync.display_mode = types::client_menu::ClientDisplayMode::Desktop;
    const cs::ServerResponse answer{envelope.id, cs::ResponseStatus(), types::encode_to_bytes(sync)};
    link.reply(envelope, types::encode_to_bytes(answer));
  });
  const std::uint16_t port = server.port();
  (void)!::write(port_fd, &port, sizeof port);
  std::thread dropper([&server, drop_every] {
    for (;;) {
      std::this_thread::sleep_for(drop_every);
      const std::size_t n = server.link_count();
      if (n > 0) server.wait_for_link(n - 1)->close();
    }
  });
  dropper.detach();
  char byte = 0;
  (void)!::read(stop_fd, &byte, 1);
  std::_Exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  const long seconds = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 600;
  const long drop = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 30;
  const auto duration = std::chrono::seconds(seconds > 0 ? seconds : 600);
  const auto drop_every = std::chrono::seconds(drop > 0 ? drop : 30);

  int port_pipe[2];
  int stop_pipe[2];
  if (::pipe(port_pipe) != 0 || ::pipe(stop_pipe) != 0) return 1;
  const pid_t child = ::fork();  // before any thread exists in this process
  if (child == 0) {
    ::close(stop_pipe[1]);
    serve(port_pipe[1], stop_pipe[0], drop_every);
  }
  ::close(stop_pipe[0]);
  std::uint16_t port = 0;
  if (::read(port_pipe[0], &port, sizeof port) != sizeof port) return 1;

  auto log = std::make_shared<CountingLog>();
  logging::install_sinks({log});
  auto app = std::make_shared<CountingApp>();
  long first_rss = 0;
  int first_fds = 0;
  long last_rss = 0;
  int last_fds = 0;
  long peak_rss = 0;
  int peak_fds = 0;
  {
    async::Runtime runtime(async::RuntimeOptions{2, 4});
    auto env = engine::ClientEnvironment::linux_defaults(runtime.executor(), runtime.blocking_executor());
    auto handle = engine::Client::new_shared(env);
    std::promise<void> configured;
    asio::co_spawn(
        runtime.executor(),
        [](engine::ClientHandle h, std::shared_ptr<CountingApp> a, std::uint16_t p) -> asio::awaitable<void> {
          auto client = co_await h->lock();
          client->set_app_handle(std::move(a));
          client->set_server_address("127.0.0.1", p);
          client->set_protocol_password("cafe-key");
          client->identity.auto_discover = false;
        }(handle, app, port),
        [&configured](std::exception_ptr) { configured.set_value(); });
    configured.get_future().wait();

    engine::EngineStartOptions options;
    options.beacon_port = 0;  // not the machine's beacon port
    auto strand = asio::make_strand(runtime.executor());
    asio::cancellation_signal cancel;
    std::promise<void> stopped;
    asio::co_spawn(
        strand, engine::start_engine(handle, options),
        asio::bind_cancellation_slot(cancel.slot(), [&stopped](std::exception_ptr) { stopped.set_value(); }));

    std::printf("%8s %10s %10s %6s %8s %8s\n", "seconds", "rss_kib", "pss_kib", "fds", "dropped", "errors");
    const auto start = Clock::now();
    const auto warm_up = 60s < duration ? 60s : duration / 2;
    auto next = start;
    for (;;) {
      const auto now = Clock::now();
      const bool last = now - start >= duration;
      if (now >= next || last) {
        const long rss = resident_kib();
        const int fds = open_fds();
        const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - start).count();
        std::printf("%8lld %10ld %10ld %6d %8ld %8ld\n", static_cast<long long>(elapsed), rss, proportional_kib(), fds,
                    app->failures.load() / 2, log->errors.load());
        std::fflush(stdout);
        if (first_rss == 0 && now - start >= warm_up) {
          first_rss = rss;
          first_fds = fds;
        }
        if (first_rss != 0) {
          peak_rss = std::max(peak_rss, rss);
          peak_fds = std::max(peak_fds, fds);
        }
        last_rss = rss;
        last_fds = fds;
        next += 30s;
      }
      if (last) break;
      std::this_thread::sleep_for(200ms);
    }
    asio::post(strand, [&cancel] { cancel.emit(asio::cancellation_type::terminal); });
    stopped.get_future().wait();
    for (int i = 0; i < 100; ++i) {
      engine::shutdown_beacon_listener();
      std::this_thread::sleep_for(10ms);
    }
    runtime.stop();
  }
  ::close(stop_pipe[1]);
  int status = 0;
  ::waitpid(child, &status, 0);
  std::printf(
      "after warm-up: rss %ld -> %ld KiB (peak %ld, growth %+ld KiB), fds %d -> %d (peak %d); "
      "%ld links dropped; %ld errors, %ld warnings logged\n",
      first_rss, last_rss, peak_rss, last_rss - first_rss, first_fds, last_fds, peak_fds, app->failures.load() / 2,
      log->errors.load(), log->warnings.load());
  log->print();
  return 0;
}
