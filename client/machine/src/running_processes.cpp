#include "quorvanta/machine/running_processes.hpp"

#include <string>
#include <thread>
#include <unordered_map>

#include "quorvanta/logging/mask.hpp"

namespace quorvanta::machine {

namespace cs = types::client_server;

std::vector<cs::AppInfo> process_app_infos(const std::vector<platform::ProcessEntry>& before,
                                           const std::vector<platform::ProcessEntry>& after,
                                           std::chrono::milliseconds interval, std::uint64_t now) {
  std::unordered_map<std::uint32_t, const platform::ProcessEntry*> earlier;
  earlier.reserve(before.size());
  for (const auto& entry : before) earlier.emplace(entry.pid, &entry);
  const double interval_ms = static_cast<double>(interval.count());

  std::vector<cs::AppInfo> out;
  out.reserve(after.size());
  for (const auto& entry : after) {
    cs::AppInfo info;
    info.name = logging::to_valid_utf8(entry.name);
    if (logging::is_valid_utf8(entry.exe_path)) info.path = entry.exe_path;
    info.start_time = entry.start_time;
    info.run_time = now > entry.start_time ? now - entry.start_time : 0;
    info.pid = entry.pid;
    const auto found = earlier.find(entry.pid);
    // A pid reused by a new process within the interval is another process.
    if (found != earlier.end() && found->second->start_ticks == entry.start_ticks && interval_ms > 0 &&
        entry.cpu_time_ms > found->second->cpu_time_ms) {
      const auto used = static_cast<double>(entry.cpu_time_ms - found->second->cpu_time_ms);
      info.cpu_usage = static_cast<float>(used * 100.0 / interval_ms);
    }
    info.cpu_acu = entry.cpu_time_ms;
    info.memory_usage = entry.resident_bytes;
    if (entry.uid) info.user_id = std::to_string(*entry.uid);
    out.push_back(std::move(info));
  }
  return out;
}

std::vector<cs::AppInfo> running_process_list(platform::ProcessTable& table, const SleepFor& sleep,
                                              std::chrono::milliseconds interval) {
  const auto before = table.list();
  if (sleep) {
    sleep(interval);
  } else {
    std::this_thread::sleep_for(interval);
  }
  const auto after = table.list();
  const auto now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return process_app_infos(before, after, interval, now > 0 ? static_cast<std::uint64_t>(now) : 0);
}

}  // namespace quorvanta::machine
