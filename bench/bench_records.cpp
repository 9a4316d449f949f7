// The heartbeat record: encode and decode of a PingInfo with 0, 50 and 500
// running applications, in ns per operation and heap allocations per
// operation (encode makes exactly one; decode allocates only the texts that
// do not fit a string's own buffer, the list, and nothing else).
#include <benchmark/benchmark.h>

#include <string>

#include "alloc_counter.hpp"
#include "quorvanta/types/client_server/heartbeat.hpp"
#include "quorvanta/types/codec.hpp"

namespace {

using namespace quorvanta::types;
using namespace quorvanta::types::client_server;

// Fills every part of the record with fixed values and adds app_count applications whose texts
// grow with the index. Only the first application is active, and every second one is user-owned.
PingInfo ping_with(std::size_t app_count) {
  PingInfo ping;
  ping.t = 1'717'171'717;
  ping.system_idle = 12;
  ping.os = {"Darwin", "guest", "14.4.1", "macos", "macOS Sonoma"};
  ping.ram = {9'437'184, 7'340'032, 1'048'576, 16'777'216};
  ping.network = {"18446744", "9932211", "a4:5e:60:d1:22:9f"};
  ping.screen_size = {2560, 1440};
  SessionInfo& s = ping.session_info;
  s.mac_address = "a4:5e:60:d1:22:9f";
  s.session_id = "5f0c2d4e-9a7b-4c1d-8e2f-3a4b5c6d7e8f";
  s.start_time = s.active_from = s.last_ping = 1'717'171'717;
  s.used_seconds = 11'717;
  s.remaining_seconds = 3'600;
  s.total_seconds = 15'317;
  s.status = ClientStatus::Online;
  s.user_type = UserType::Member;
  s.member.emplace();
  s.member->id = "member-0042";
  s.member->username = "deniz";
  s.member->display_name = "Deniz";
  s.member->tier = "gold";
  s.payment_type = PaymentType::PrePaid;
  s.rx = s.last_rx = "18446744";
  s.tx = s.last_tx = "9932211";
  s.hostname = "PC-17";
  for (std::size_t i = 0; i < app_count; ++i) {
    RunningAppState app;
    app.app_name = "Application " + std::to_string(i);
    app.app_exec = "/Applications/Application" + std::to_string(i) + ".app/Contents/MacOS/application";
    app.app_title = "Window title of application " + std::to_string(i);
    app.pid = static_cast<std::uint32_t>(1000 + i);
    app.is_windowed = true;
    app.run_time = 3'600 + i;
    app.used_time = i;
    app.start_time = 1'717'100'000;
    app.live = true;
    app.is_active = i == 0;
    app.user_owned = i % 2 == 0;
    app.session_run_time = 1'200;
    app.session_used_time = 60;
    ping.running_apps.push_back(std::move(app));
  }
  return ping;
}

// Divides the allocations counted since before by the iterations, so 1,000 allocations over 500
// iterations report 2 per op. Anything allocated between before and this call is included.
void report_allocations(benchmark::State& state, std::uint64_t before) {
  state.counters["allocs_per_op"] = benchmark::Counter(
      static_cast<double>(quorvanta::bench::allocation_count() - before) / static_cast<double>(state.iterations()));
}

void BM_EncodePingInfo(benchmark::State& state) {
  const PingInfo ping = ping_with(static_cast<std::size_t>(state.range(0)));
  // The size is computed before the counter is read, so its work stays out of the allocation
  // figure.
  const std::size_t size = encoded_size(ping);
  const auto before = quorvanta::bench::allocation_count();
  for (auto _ : state) {
    Bytes bytes = encode_to_bytes(ping);
    benchmark::DoNotOptimize(bytes.data());
    // ClobberMemory makes the encoded bytes count as written, so the encode cannot be optimised
    // away.
    benchmark::ClobberMemory();
  }
  report_allocations(state, before);
  state.counters["bytes"] = static_cast<double>(size);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(size));
}

void BM_DecodePingInfo(benchmark::State& state) {
  // The input is encoded once, before counting starts, so only the decodes are counted.
  const Bytes bytes = encode_to_bytes(ping_with(static_cast<std::size_t>(state.range(0))));
  const auto before = quorvanta::bench::allocation_count();
  for (auto _ : state) {
    auto decoded = decode_from_bytes<PingInfo>(bytes);
    // A failed decode marks the run as an error and leaves the loop at once.
    if (!decoded) {
      state.SkipWithError("decode failed");
      break;
    }
    benchmark::DoNotOptimize(decoded->value);
  }
  report_allocations(state, before);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes.size()));
}

// Arg sets state.range(0), the number of running applications: 0, 50 and 500.
BENCHMARK(BM_EncodePingInfo)->Arg(0)->Arg(50)->Arg(500);
BENCHMARK(BM_DecodePingInfo)->Arg(0)->Arg(50)->Arg(500);

}  // namespace

BENCHMARK_MAIN();
