// Cost of one access-log snapshot on a /proc tree written here: 2,000 TCP
// sockets (1,500 to public addresses, the rest private or listening) and 300
// processes holding them, read with process names, then recorded by the
// tracker. The snapshot runs once per interval (30 s by default) on the
// blocking pool; the recording holds the tracker's mutex.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fmt/format.h>
#include <fstream>

#include "quorvanta/engine/connection_tracker.hpp"
#include "quorvanta/machine/access_log.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quorvanta;

constexpr int kSockets = 2000;
constexpr int kProcesses = 300;

// Written once per process run; removed at exit.
const fs::path& proc_tree() {
  static const fs::path root = [] {
    fs::path dir = fs::temp_directory_path() / fmt::format("qv-bench-proc-{}", ::getpid());
    fs::create_directories(dir / "net");
    std::ofstream tcp(dir / "net" / "tcp");
    tcp << "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";
    for (int i = 0; i < kSockets; ++i) {
      // Three in four go to 203.0.<i/256>.<i%256> (public); the rest to 192.168.x.y or listen.
      const bool is_public = i % 4 != 0;
      const unsigned a = is_public ? 203u : 192u, b = is_public ? 0u : 168u;
      const auto address = (static_cast<unsigned>(i % 256) << 24) | (static_cast<unsigned>(i / 256) << 16) | (b << 8) | a;
      const char* state = i % 8 == 0 ? "0A" : "01";
      tcp << fmt::format("{:4}: 0501A8C0:{:04X} {:08X}:01BB {} 00000000:00000000 00:00000000 00000000 1000 0 {} 1\n", i,
                         40000 + i, address, state, 100000 + i);
    }
    for (int p = 0; p < kProcesses; ++p) {
      const fs::path pid = dir / std::to_string(1000 + p);
      fs::create_directories(pid / "fd");
      std::ofstream(pid / "comm") << fmt::format("process-{}\n", p);
      for (int s = p; s < kSockets; s += kProcesses) {
        fs::create_symlink(fmt::format("socket:[{}]", 100000 + s), pid / "fd" / std::to_string(3 + s / kProcesses));
      }
      fs::create_symlink("/dev/null", pid / "fd" / "0");
    }
    std::atexit([] { fs::remove_all(proc_tree()); });
    return dir;
  }();
  return root;
}

void BM_AccessLogSnapshot(benchmark::State& state) {
  const fs::path& root = proc_tree();
  std::size_t candidates = 0;
  for (auto _ : state) {
    const auto snapshot = machine::snapshot_connections(root, true);
    candidates = snapshot.candidates.size();
    benchmark::DoNotOptimize(snapshot);
  }
  state.counters["candidates"] = static_cast<double>(candidates);
}
BENCHMARK(BM_AccessLogSnapshot)->Unit(benchmark::kMillisecond);

void BM_AccessLogRecord(benchmark::State& state) {
  const auto snapshot = machine::snapshot_connections(proc_tree(), true);
  std::int64_t now = 1'700'000'000;
  for (auto _ : state) {
    engine::ConnectionTracker tracker;
    tracker.apply_config({true, 30, 300, false, true});
    tracker.record(snapshot, {}, now++);
    benchmark::DoNotOptimize(tracker.pending_count());
  }
}
BENCHMARK(BM_AccessLogRecord)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
