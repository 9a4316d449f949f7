/*
 * Tests the app-usage batches and health reports a client sends: their byte forms, refused inputs,
 * how usage entries and batches are built from running-app states, and how CPU and GPU
 * temperatures are chosen from sensor readings. The byte tests trace varints, zigzagged signed
 * times, options and little-endian floats. The builder tests show trimming, fallback names and
 * filtering.
 */
#include <gtest/gtest.h>

#include <limits>

#include "quorvanta/types/client_server/usage_health.hpp"
#include "quorvanta/types/codec.hpp"
#include "quorvanta/types/text_form.hpp"
#include "record_testing.hpp"

namespace quorvanta::types::client_server {
namespace {

using test::decode_err;
using test::decode_ok;

// Every state starts at time 100 with run time 1 and used time 0 unless set, so the builders'
// copying can be checked against fixed values.
RunningAppState state(std::string name, std::string title, std::string exec, std::uint64_t run = 1,
                      std::uint64_t used = 0) {
  RunningAppState s;
  s.app_name = std::move(name);
  s.app_title = std::move(title);
  s.app_exec = std::move(exec);
  s.session_run_time = run;
  s.session_used_time = used;
  s.start_time = 100;
  return s;
}

TEST(UsageHealthGolden, ByteForms) {
  AppUsageBatchPayload batch;
  batch.kind = AppUsageBatchKind::Final;
  batch.session_id = "s";
  batch.mac_address = "m";
  batch.generated_at = -1;
  // The entry's 300 and 2 are unsigned (FB 2C 01, 02), while 100 and -1 are signed times zigzagged
  // to C8 and 01. Final is kind index 1.
  batch.entries = {AppUsageEntryPayload{"a", "", "", 300, 2, 100, -1, true}};
  // No member: the single byte 00 between the session id and the MAC address.
  const Bytes batch_bytes{0x01, 0x01, 0x73, 0x00, 0x01, 0x6D, 0x01, 0x01, 0x01, 0x61,
                          0x00, 0x00, 0xFB, 0x2C, 0x01, 0x02, 0xC8, 0x01, 0x01};
  EXPECT_EQ(encode_to_bytes(batch), batch_bytes);
  EXPECT_EQ(decode_ok<AppUsageBatchPayload>(batch_bytes), batch);

  // As this client sends it, and with the malware flag present and false.
  EXPECT_EQ(encode_to_bytes(HealthSecurityInfo{std::nullopt, std::nullopt, true}), (Bytes{0x00, 0x00, 0x01}));
  EXPECT_EQ(encode_to_bytes(HealthSecurityInfo{false, std::nullopt, true}), (Bytes{0x01, 0x00, 0x00, 0x01}));

  HealthReportData report;
  report.cpu_usage = 1.0F;
  report.ram = RamInfo{1, 2, 3, 4};
  report.disks = {HealthDiskInfo{"/", 65536, 0}};
  report.process_count = 7;
  report.uptime_secs = 251;
  report.os.os = "x";
  report.security.config_applied = true;
  // 251 is the smallest value that needs the FB form, so the uptime takes three bytes while the
  // process count 7 takes one. The float 1.0 is 00 00 80 3F, and 65536 needs FC and four bytes.
  const Bytes report_bytes{0x00, 0x00, 0x80, 0x3F,                                // cpu_usage
                           0x01, 0x02, 0x03, 0x04,                                // ram
                           0x01, 0x01, 0x2F, 0xFC, 0x00, 0x00, 0x01, 0x00, 0x00,  // disks
                           0x07, 0xFB, 0xFB, 0x00,                                // process_count, uptime_secs
                           0x01, 0x78, 0x00, 0x00, 0x00, 0x00,                    // os
                           0x00, 0x00, 0x01,                                      // security
                           0x00, 0x00};                                           // no temperatures
  EXPECT_EQ(encode_to_bytes(report), report_bytes);
  EXPECT_EQ(decode_ok<HealthReportData>(report_bytes), report);

  // Setting the CPU temperature replaces its absent byte with 01 and the float; the GPU
  // temperature stays a single 00, so six bytes stand where two were.
  report.cpu_temp_c = 1.0F;
  Bytes with_temperature = report_bytes;
  with_temperature.pop_back();
  with_temperature.pop_back();
  with_temperature.insert(with_temperature.end(), {0x01, 0x00, 0x00, 0x80, 0x3F, 0x00});
  EXPECT_EQ(encode_to_bytes(report), with_temperature);

  // An empty entry list is never sent, but decodes.
  EXPECT_TRUE(decode_ok<AppUsageBatchPayload>({0x00, 0x00, 0x00, 0x00, 0x00, 0x00}).entries.empty());
}

// Kind 2 exceeds the highest index 1. A presence byte or bool of 2 is refused. FE announces a
// 128-bit integer where a u64 is read. Three bytes cannot complete the leading float.
TEST(UsageHealthRead, RefusedInputs) {
  EXPECT_EQ(decode_err<AppUsageBatchPayload>({0x02}), DecodeError::unexpected_variant("AppUsageBatchKind", 1, 2));
  EXPECT_EQ(decode_err<AppUsageBatchPayload>({0x01, 0x00, 0x02}), DecodeError::unexpected_variant("Option", 1, 2));
  EXPECT_EQ(decode_err<HealthSecurityInfo>({0x01, 0x02}), DecodeError::invalid_bool(2));
  EXPECT_EQ(decode_err<HealthDiskInfo>({0x00, 0xFE}),
            DecodeError::invalid_integer_type(IntegerType::U64, IntegerType::U128));
  EXPECT_EQ(decode_err<HealthReportData>({0x00, 0x00, 0x80}), DecodeError::unexpected_end(1));
}

// The name comes from the trimmed app name, else the trimmed title, else the last path part of the
// exec, split on / or \, with only its last extension removed (game.v2.exe gives game.v2). A
// leading-dot name such as .profile stays whole. The entry is unknown when the exec is blank, even
// if a name exists.
TEST(AppUsageBuilding, EntryNames) {
  struct Case {
    RunningAppState state;
    std::string name;
    bool unknown;
  };
  const Case cases[] = {
      {state("Safari", "ignored", "/Applications/Safari.app"), "Safari", false},
      {state(" ", "  Notes  ", "/x/notes"), "Notes", false},
      {state("", "", "/Applications/Tool.app/Contents/MacOS/tool.bin"), "tool", false},
      {state("", "", "C:\\Games\\game.v2.exe"), "game.v2", false},
      {state("", "", "/home/u/.profile"), ".profile", false},
      {state("", "", "/opt/run"), "run", false},
      {state("", "", ""), "", true},
      {state("Name", "", "  "), "Name", true},
  };
  for (const auto& c : cases) {
    const auto entry = app_usage_entry(c.state, 500);
    EXPECT_EQ(entry.app_name, c.name) << c.state.app_exec;
    EXPECT_EQ(entry.is_unknown, c.unknown) << c.state.app_exec;
    EXPECT_EQ(entry.end_time, 500);
    EXPECT_EQ(entry.start_time, 100);
  }
}

// States with zero run and used time are dropped, and a batch with nothing left is not made. A
// missing session id becomes the MAC address followed by -active.
TEST(AppUsageBuilding, BatchTakesOnlyUsedApplications) {
  const std::vector<RunningAppState> idle{state("a", "", "/a", 0, 0)};
  EXPECT_FALSE(app_usage_batch(idle, "s1", std::nullopt, "aa:bb", 9).has_value());

  const std::vector<RunningAppState> states{state("a", "", "/a", 0, 0), state("b", "", "/b", 5, 0),
                                            state("c", "", "/c", 0, 3)};
  auto batch = app_usage_batch(states, std::nullopt, "m7", "aa:bb", 9);
  ASSERT_TRUE(batch.has_value());
  EXPECT_EQ(batch->kind, AppUsageBatchKind::Final);
  EXPECT_EQ(batch->session_id, "aa:bb-active");
  EXPECT_EQ(batch->member_id, "m7");
  EXPECT_EQ(batch->mac_address, "aa:bb");
  EXPECT_EQ(batch->generated_at, 9);
  ASSERT_EQ(batch->entries.size(), 2U);
  EXPECT_EQ(batch->entries[0].app_name, "b");
  EXPECT_EQ(batch->entries[0].run_time, 5U);
  EXPECT_EQ(batch->entries[1].used_time, 3U);
  EXPECT_EQ(app_usage_batch(states, "s1", std::nullopt, "aa:bb", 9)->session_id, "s1");
}

// Readings count only strictly between 5 and 125, so 5 and 125 themselves, NaN and infinity are
// skipped. The highest reading among matching sensor names wins: 61.5 over 50 and 55, and 80 over
// 70. Names such as battery or fan count for neither.
TEST(HealthBuilding, TemperaturesStrictlyBetweenFiveAnd125) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    std::vector<TemperatureReading> readings;
    std::optional<float> cpu;
    std::optional<float> gpu;
  };
  const Case cases[] = {
      {{{"CPU Package", 125.0F}}, std::nullopt, std::nullopt},
      {{{"cpu", 5.0F}}, std::nullopt, std::nullopt},
      {{{"Core 0", 50.0F}, {"Core 1", 61.5F}, {"TDIE", 55.0F}}, 61.5F, std::nullopt},
      {{{"Tctl", nan}, {"SoC", inf}, {"soc", 40.0F}}, 40.0F, std::nullopt},
      {{{"NVIDIA GeForce", 70.0F}, {"AMDGPU edge", 80.0F}, {"battery", 90.0F}}, std::nullopt, 80.0F},
      {{{"Graphics", 124.9F}, {"Radeon", 5.1F}}, std::nullopt, 124.9F},
      {{{"fan", 50.0F}}, std::nullopt, std::nullopt},
      {{}, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cpu_temperature(c.readings), c.cpu);
    EXPECT_EQ(gpu_temperature(c.readings), c.gpu);
  }
}

TEST(UsageHealthTextForm, KindPrintsItsName) {
  EXPECT_EQ(to_text_form(AppUsageBatchKind::Final), "Final");
  EXPECT_EQ(to_text_form(AppUsageBatchKind::Delta), "Delta");
  EXPECT_EQ(to_text_form(HealthDiskInfo{"/", 1, 2}), R"(HealthDiskInfo { mount: "/", total: 1, available: 2 })");
}

TEST(UsageHealthProperty, RandomRoundTrips) {
  // A fixed seed makes any failing random value repeat on every run.
  test::random_round_trips<AppUsageBatchPayload, HealthReportData>(0x4EA1, 300);
}

}  // namespace
}  // namespace quorvanta::types::client_server
