// The server's running-process list: every process with its processor use
// over one second, accumulated processor time, memory and owner.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

#include "quorvanta/platform/processes.hpp"
#include "quorvanta/types/client_server/apps.hpp"

namespace quorvanta::machine {

using SleepFor = std::function<void(std::chrono::milliseconds)>;

// Reads the table, sleeps `interval` (through `sleep`), reads it again and
// returns one entry per process of the second read, in the table's order.
// Blocks for the interval.
std::vector<types::client_server::AppInfo> running_process_list(
    platform::ProcessTable& table, const SleepFor& sleep = {},
    std::chrono::milliseconds interval = std::chrono::milliseconds(1000));

// The entries of `after`: processor use is the processor time a process
// (same pid and start) gained since `before` over `interval`, in percent of
// one core (0 for a process new since then); run time is `now` minus its
// start (0 for a start in the future); title empty, icon absent; invalid
// UTF-8 in a name is replaced, an executable path that is not UTF-8 is left
// empty.
std::vector<types::client_server::AppInfo> process_app_infos(const std::vector<platform::ProcessEntry>& before,
                                                             const std::vector<platform::ProcessEntry>& after,
                                                             std::chrono::milliseconds interval, std::uint64_t now);

}  // namespace quorvanta::machine
