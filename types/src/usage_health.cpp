/*
 * Derives app usage records and sensor temperatures from client reports. A display name for an app
 * falls back from its name, to its trimmed title, to its executable's base name. Usage entries are
 * collected into one final batch per call. CPU and GPU temperatures are the hottest plausible
 * readings whose labels contain a known word.
 */
#include "quorvanta/types/client_server/usage_health.hpp"

#include <algorithm>
#include <cmath>
#include <initializer_list>

#include "ascii_text.hpp"

namespace quorvanta::types::client_server {
namespace {

bool is_blank(std::string_view text) {
  return trim_white_space(text).empty();
}

std::string_view last_path_component(std::string_view path) {
  // Both separators are recognized, so "C:\\Games\\x.exe" and "/opt/x.exe" both give "x.exe".
  const auto slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string_view without_extension(std::string_view component) {
  const auto period = component.rfind('.');
  // A leading period is kept, so ".bashrc" stays whole. Only the last extension is removed:
  // "a.tar.gz" becomes "a.tar".
  if (period == std::string_view::npos || period == 0) return component;
  return component.substr(0, period);
}

std::optional<float> hottest(std::span<const TemperatureReading> readings,
                             std::initializer_list<std::string_view> label_parts) {
  std::optional<float> best;
  for (const auto& reading : readings) {
    // A reading is used only if it is finite and strictly between 5 and 125 degrees Celsius.
    if (!std::isfinite(reading.celsius) || reading.celsius <= 5.0F || reading.celsius >= 125.0F) continue;
    std::string label(reading.label);
    // Labels are lowercased, so the lowercase parts match case-insensitively as substrings; "CPU
    // Package" matches "cpu".
    std::transform(label.begin(), label.end(), label.begin(), ascii_lower);
    const bool named = std::any_of(label_parts.begin(), label_parts.end(),
                                   [&](std::string_view part) { return label.find(part) != std::string::npos; });
    if (named && (!best || reading.celsius > *best)) best = reading.celsius;
  }
  return best;
}

}  // namespace

std::string app_usage_name(const RunningAppState& state) {
  // The name is returned untrimmed; only the title is trimmed before use.
  if (!is_blank(state.app_name)) return state.app_name;
  const std::string_view title = trim_white_space(state.app_title);
  if (!title.empty()) return std::string(title);
  return std::string(without_extension(last_path_component(state.app_exec)));
}

AppUsageEntryPayload app_usage_entry(const RunningAppState& state, std::int64_t generated_at) {
  AppUsageEntryPayload entry;
  entry.app_name = app_usage_name(state);
  entry.app_exec = state.app_exec;
  entry.app_title = state.app_title;
  entry.run_time = state.session_run_time;
  entry.used_time = state.session_used_time;
  entry.start_time = state.start_time;
  entry.end_time = generated_at;
  // An entry is unknown when even the fallback name is blank or the executable path is blank.
  entry.is_unknown = is_blank(entry.app_name) || is_blank(state.app_exec);
  return entry;
}

std::optional<AppUsageBatchPayload> app_usage_batch(std::span<const RunningAppState> states,
                                                    const std::optional<std::string>& session_id,
                                                    const std::optional<std::string>& member_id,
                                                    const std::string& mac_address, std::int64_t generated_at) {
  AppUsageBatchPayload batch;
  for (const auto& state : states) {
    // Apps with zero run time and zero used time are left out; if none remain, no batch is
    // produced.
    if (state.session_run_time != 0 || state.session_used_time != 0) {
      batch.entries.push_back(app_usage_entry(state, generated_at));
    }
  }
  if (batch.entries.empty()) return std::nullopt;
  batch.kind = AppUsageBatchKind::Final;
  // Without a session id, the id is built from the MAC address, for example "aa:bb-active".
  batch.session_id = session_id ? *session_id : mac_address + "-active";
  batch.member_id = member_id;
  batch.mac_address = mac_address;
  batch.generated_at = generated_at;
  return batch;
}

std::optional<float> cpu_temperature(std::span<const TemperatureReading> readings) {
  return hottest(readings, {"cpu", "package", "core", "tctl", "tdie", "soc"});
}

std::optional<float> gpu_temperature(std::span<const TemperatureReading> readings) {
  return hottest(readings, {"gpu", "graphics", "nvidia", "radeon", "amdgpu"});
}

}  // namespace quorvanta::types::client_server
