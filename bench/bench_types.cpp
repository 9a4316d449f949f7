// The compact binary encoding and frame authentication: ns per operation,
// MB/s, and heap allocations per encode_to_bytes (must be exactly one).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "alloc_counter.hpp"
#include "quorvanta/types/codec.hpp"
#include "quorvanta/types/crypto/hash.hpp"
#include "quorvanta/types/network/frame.hpp"
#include "quorvanta/types/record.hpp"

namespace {

using namespace quorvanta::types;
using network::WireEnvelope;
using network::WireKind;

// Shaped like a heartbeat: texts, counters and a list of small records.
struct AppLine {
  std::string name;
  std::string exe_path;
  std::uint32_t pid = 0;
  std::uint64_t started_at = 0;
  std::uint64_t memory_kib = 0;
  float cpu_percent = 0;
  bool foreground = false;
  QV_RECORD(AppLine, name, exe_path, pid, started_at, memory_kib, cpu_percent, foreground)
};

// Thirty fields in all, mostly texts and 64-bit counters, plus an optional text and a list of
// records, so both encode and decode go through every kind of value the heartbeat benchmarks
// measure.
struct HeartbeatLike {
  std::string client_version, host_name, mac_address, ip_address, os_name, os_version, user_name, session_id;
  std::string member_name, locale, display_mode, network_rx, network_tx;
  std::uint64_t timestamp = 0, uptime_s = 0, idle_s = 0, session_started_at = 0, session_used_s = 0;
  std::uint64_t session_left_s = 0, memory_total_kib = 0, memory_used_kib = 0, swap_used_kib = 0;
  std::uint32_t status = 0, cpu_count = 0, process_count = 0;
  float cpu_percent = 0;
  bool locked = false, kiosk = false;
  std::optional<std::string> foreground_app;
  std::vector<AppLine> apps;
  QV_RECORD(HeartbeatLike, client_version, host_name, mac_address, ip_address, os_name, os_version, user_name,
            session_id, member_name, locale, display_mode, network_rx, network_tx, timestamp, uptime_s, idle_s,
            session_started_at, session_used_s, session_left_s, memory_total_kib, memory_used_kib, swap_used_kib,
            status, cpu_count, process_count, cpu_percent, locked, kiosk, foreground_app, apps)
};

HeartbeatLike heartbeat() {
  // The braces fill the fields in declaration order: the thirteen texts first, then placeholder
  // zeros, false and an empty optional, which the assignments below overwrite with realistic
  // values.
  HeartbeatLike h{"5.0.15", "PC-17", "a4:5e:60:d1:22:9f", "192.168.1.117", "macOS", "14.4.1", "guest",
                  "5f0c2d4e-9a7b-4c1d-8e2f-3a4b5c6d7e8f", "member-0042", "tr-TR", "Desktop", "18446744", "9932211",
                  0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, false, false, std::nullopt, {}};
  h.timestamp = 1'717'171'717;
  h.uptime_s = 86'400;
  h.idle_s = 12;
  h.session_started_at = 1'717'160'000;
  h.session_used_s = 11'717;
  h.session_left_s = 3'600;
  h.memory_total_kib = 16'777'216;
  h.memory_used_kib = 9'437'184;
  h.swap_used_kib = 524'288;
  h.status = 2;
  h.cpu_count = 8;
  h.process_count = 412;
  h.cpu_percent = 37.5F;
  h.locked = false;
  h.kiosk = true;
  h.foreground_app = "Counter-Strike 2";
  // Twenty app records with different numbers each; memory grows as 65,536 × (i + 1), so from
  // 65,536 KiB for i = 0 to 1,310,720 KiB for i = 19, and only i = 3 is in the foreground.
  for (std::uint32_t i = 0; i < 20; ++i) {
    h.apps.push_back(AppLine{"App " + std::to_string(i), "/Applications/App" + std::to_string(i) + ".app/Contents/MacOS/app",
                             1000 + i, 1'717'100'000 + i, 65'536ULL * (i + 1), 0.5F * static_cast<float>(i),
                             i == 3});
  }
  return h;
}

// A payload of 32U << 20 = 33,554,432 bytes of 0x5A, so the 32 MiB figures are mostly the cost of
// copying the payload.
WireEnvelope big_envelope() {
  return WireEnvelope{"5f0c2d4e-9a7b-4c1d-8e2f-3a4b5c6d7e8f", 1'717'171'717, WireKind::Request,
                      Bytes(32U << 20, 0x5A)};
}

// Allocations made by one encode_to_bytes, counted outside the timed loop.
template <class T>
bool one_allocation_per_encode(benchmark::State& state, const T& value) {
  // The counter's difference across one encode_to_bytes call, taken outside any timed loop, is the
  // number of allocations that call made.
  const auto before = quorvanta::bench::allocation_count();
  const Bytes bytes = encode_to_bytes(value);
  const auto allocations = quorvanta::bench::allocation_count() - before;
  benchmark::DoNotOptimize(bytes.data());
  state.counters["allocs_per_encode"] = static_cast<double>(allocations);
  // Any count other than one marks the benchmark as failed rather than reporting a time for it.
  if (allocations != 1) {
    state.SkipWithError("encode_to_bytes made more than one allocation");
    return false;
  }
  return true;
}

template <class T>
void encode_bench(benchmark::State& state, const T& value) {
  // The allocation check runs first and untimed; if it fails, the timed loop is skipped entirely.
  if (!one_allocation_per_encode(state, value)) return;
  // Computed once, so the bytes-per-second figure counts the encoded size on every iteration.
  const auto size = encoded_size(value);
  const auto before = quorvanta::bench::allocation_count();
  for (auto _ : state) {
    Bytes bytes = encode_to_bytes(value);
    benchmark::DoNotOptimize(bytes.data());
    // ClobberMemory keeps the writes into the buffer from being optimised away along with the
    // unused result.
    benchmark::ClobberMemory();
  }
  // The average over all iterations; it reads 1 when every encode in the loop allocated exactly
  // once, as the check above required for one call.
  state.counters["allocs_per_op"] = benchmark::Counter(
      static_cast<double>(quorvanta::bench::allocation_count() - before) / static_cast<double>(state.iterations()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(size));
}

template <class T>
void decode_bench(benchmark::State& state, const T& value) {
  // Encoded once before the loop, so only decode_from_bytes is timed.
  const Bytes bytes = encode_to_bytes(value);
  for (auto _ : state) {
    auto decoded = decode_from_bytes<T>(bytes);
    if (!decoded) {
      state.SkipWithError("decode failed");
      break;
    }
    benchmark::DoNotOptimize(decoded->value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes.size()));
}

void BM_EncodeHeartbeat(benchmark::State& state) { encode_bench(state, heartbeat()); }
void BM_DecodeHeartbeat(benchmark::State& state) { decode_bench(state, heartbeat()); }
void BM_EncodePayload32MiB(benchmark::State& state) { encode_bench(state, big_envelope()); }
void BM_DecodePayload32MiB(benchmark::State& state) { decode_bench(state, big_envelope()); }
// Baseline for the 32 MiB figures: a fresh buffer of the same size filled by
// one copy. On a virtual machine the first touch of fresh pages costs far more
// than the copy itself.
void BM_FreshCopy32MiB(benchmark::State& state) {
  const Bytes source(32U << 20, 0x5A);
  for (auto _ : state) {
    // A new vector on every round, reserved and then filled by one insert: one allocation and one
    // copy, the same work an encode of the 32 MiB payload has to do.
    Bytes copy;
    copy.reserve(source.size());
    copy.insert(copy.end(), source.begin(), source.end());
    benchmark::DoNotOptimize(copy.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(source.size()));
}

BENCHMARK(BM_EncodeHeartbeat);
BENCHMARK(BM_DecodeHeartbeat);
// The 32 MiB runs are reported in milliseconds, the heartbeat runs in the default unit.
BENCHMARK(BM_EncodePayload32MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodePayload32MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FreshCopy32MiB)->Unit(benchmark::kMillisecond);

const Bytes kKey = {'c', 'a', 'f', 'e', '-', 's', 'e', 'c', 'r', 'e', 't'};

void BM_SignFrame(benchmark::State& state) {
  const Bytes envelope(static_cast<std::size_t>(state.range(0)), 0x5A);
  // The client in BM_VerifyFrame uses this same setting, and the server there has the two numbers
  // reversed.
  const auto auth = network::FrameAuth::make(kKey, true, true, 1, 2);
  for (auto _ : state) {
    auto body = network::encode_authenticated_frame(envelope, auth);
    benchmark::DoNotOptimize(body->data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_VerifyFrame(benchmark::State& state) {
  // The server's frames, made in batches outside the timing, checked by the
  // client in sequence.
  const Bytes envelope = encode_to_bytes(
      WireEnvelope{"id", 1, WireKind::Response, Bytes(static_cast<std::size_t>(state.range(0)), 0x5A)});
  const auto server = network::FrameAuth::make(kKey, false, true, 2, 1);
  auto client = network::FrameAuth::make(kKey, true, true, 1, 2);
  // Enough frames for about 64 MiB per batch, clamped to between 1 and 1024: roughly 1024 for 256
  // bytes, 1023 for 64 KiB, and 3 for 16 MiB, because each envelope is a little larger than its
  // payload.
  const std::size_t batch = std::clamp<std::size_t>((64U << 20) / envelope.size(), 1, 1024);
  std::vector<Bytes> frames;
  std::size_t next = 0;
  // Each frame is decoded once, in the order it was signed; when a batch is used up, a fresh one
  // is signed.
  auto refill = [&] {
    frames.clear();
    for (std::size_t i = 0; i < batch; ++i) frames.push_back(*network::encode_authenticated_frame(envelope, server));
    next = 0;
  };
  refill();
  for (auto _ : state) {
    if (next == frames.size()) {
      // Signing the next batch is kept out of the measured time, so only decode_frame is counted.
      state.PauseTiming();
      refill();
      state.ResumeTiming();
    }
    // A refused frame ends the run with an error instead of timing failed checks.
    auto decoded = network::decode_frame(frames[next++], &client);
    if (!decoded) {
      state.SkipWithError("frame refused");
      break;
    }
    benchmark::DoNotOptimize(decoded->payload.data());
  }
  // The throughput counts the encoded envelope, not the frame's authentication overhead.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(envelope.size()));
}

void BM_Sha256(benchmark::State& state) {
  const Bytes data(static_cast<std::size_t>(state.range(0)), 0x5A);
  for (auto _ : state) {
    auto digest = crypto::sha256(data);
    benchmark::DoNotOptimize(digest.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

// Each of these three runs at 256 bytes, 64 KiB and 16 MiB, so their per-byte rates can be
// compared size for size.
BENCHMARK(BM_SignFrame)->Arg(256)->Arg(64 << 10)->Arg(16 << 20);
BENCHMARK(BM_VerifyFrame)->Arg(256)->Arg(64 << 10)->Arg(16 << 20);
BENCHMARK(BM_Sha256)->Arg(256)->Arg(64 << 10)->Arg(16 << 20);

}  // namespace

// Supplies main, which runs every benchmark registered above.
BENCHMARK_MAIN();
