// Cost of the log path: masking a typical line, and a debug line that no
// layer wants (it must cost next to nothing: no formatting, no masking).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "quorvanta/logging/background_writer.hpp"
#include "quorvanta/logging/filter.hpp"
#include "quorvanta/logging/log.hpp"
#include "quorvanta/logging/mask.hpp"
#include "quorvanta/logging/setup.hpp"
#include "quorvanta/logging/sinks.hpp"

namespace {

using namespace quorvanta::logging;

// About 200 bytes, as the engine writes them: one without any word that could
// start a secret, one with such a word but no secret, one with secrets.
const std::string kPlainLine =
    "2025-03-04T05:06:07.123456Z  WARN quorvanta_client::models::client::heartbeat: heartbeat answer late "
    "elapsed_ms=1834 seat=12 status=Online member=5821 connected=true iface=eth0 rx=18231 tx=9921 up=1";
const std::string kKeywordLine =
    "2025-03-04T05:06:07.123456Z  WARN quorvanta_client::models::client::heartbeat: heartbeat answer late "
    "elapsed_ms=1834 seat=12 status=Online session_id=5821 connected=true iface=eth0 rx=18231 tx=9921";
const std::string kSecretLine =
    "2025-03-04T05:06:07.123456Z  WARN quorvanta_client::login: login refused {\"username\":\"bo\","
    "\"password\":\"hunter2\"} token=abcdef123456 from 3c:22:fb:01:02:03 Authorization: Bearer abc.def.ghi";

void BM_MaskPlainLine(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(sanitize_log_line(kPlainLine));
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kPlainLine.size()));
}
BENCHMARK(BM_MaskPlainLine);

void BM_MaskLineWithKeyword(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(sanitize_log_line(kKeywordLine));
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kKeywordLine.size()));
}
BENCHMARK(BM_MaskLineWithKeyword);

void BM_MaskLineWithSecrets(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(sanitize_log_line(kSecretLine));
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kSecretLine.size()));
}
BENCHMARK(BM_MaskLineWithSecrets);

class DiscardWriter final : public LineWriter {
 public:
  bool write_line(std::string_view) override { return true; }
};

// The production layers: console "info" (or the given directives), file filter.
std::shared_ptr<BackgroundWriter> install_production_sinks(std::string_view console_filter) {
  auto writer = std::make_shared<BackgroundWriter>(std::make_unique<DiscardWriter>());
  const auto clock = [] { return SystemClock::now(); };
  install_sinks({std::make_shared<ConsoleSink>(LevelFilter::parse_or(console_filter, "info"), false,
                                               [](std::string_view) {}, clock),
                 std::make_shared<FileSink>(LevelFilter::parse_or(kFileFilter, kFileFilter), SanitizingWriter(writer),
                                            clock)});
  return writer;
}

void BM_FilteredOutDebugLine(benchmark::State& state) {
  auto writer = install_production_sinks("info");
  const std::string peer = "192.168.1.20:5001";
  for (auto _ : state) {
    QV_LOG_DEBUG("quorvanta_client::models::client::heartbeat", "heartbeat sent to {} seq={}", peer, 42);
  }
  install_sinks({});
}
BENCHMARK(BM_FilteredOutDebugLine);

// Some target has debug on, so the level alone cannot refuse the line and the
// target is looked up.
void BM_FilteredOutDebugLineTargetLookup(benchmark::State& state) {
  auto writer = install_production_sinks("info,quorvanta_client::discovery=debug");
  const std::string peer = "192.168.1.20:5001";
  for (auto _ : state) {
    QV_LOG_DEBUG("quorvanta_client::models::client::heartbeat", "heartbeat sent to {} seq={}", peer, 42);
  }
  install_sinks({});
}
BENCHMARK(BM_FilteredOutDebugLineTargetLookup);

// A warning that reaches both layers: formatting, masking twice, queueing.
void BM_AcceptedWarnLine(benchmark::State& state) {
  auto writer = install_production_sinks("info");
  const std::string peer = "192.168.1.20:5001";
  for (auto _ : state) {
    QV_LOG_WARN("quorvanta_client::models::client::heartbeat",
                "heartbeat answer late from {} elapsed_ms={} seat=12 status=Online session_id=5821", peer, 1834);
    if (writer->dropped_lines() > 0) writer->flush();
  }
  writer->flush();
  state.SetItemsProcessed(state.iterations());
  install_sinks({});
}
BENCHMARK(BM_AcceptedWarnLine);

}  // namespace

BENCHMARK_MAIN();
