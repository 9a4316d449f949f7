// The print and USB-copy monitors' bookkeeping: which print jobs and which
// removable drives were seen, and the reports due when a job leaves its queue
// (with the pages it printed) or a drive goes away (with how much its free
// space shrank while attached). The enumerations and the sending are the
// caller's; one pass is one call.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "quorvanta/platform/print_jobs.hpp"
#include "quorvanta/platform/usb_devices.hpp"
#include "quorvanta/types/client_server/monitor_reports.hpp"

namespace quorvanta::machine {

using QueueJob = platform::PrintJob;

class PrintJobTracker {
 public:
  // One pass over the jobs in the queues now, at `now` (Unix seconds): the
  // reports of the jobs that left with pages printed. The first pass only
  // records.
  std::vector<types::client_server::PrintJobReport> pass(const std::vector<QueueJob>& jobs, std::uint64_t now);
  std::size_t tracked() const { return tracked_.size(); }

 private:
  struct Tracked {
    QueueJob job;
    std::uint64_t first_seen = 0;
  };
  std::map<std::string, Tracked> tracked_;
  bool first_pass_done_ = false;
};

using RemovableDrive = platform::RemovableMount;

class CopyTracker {
 public:
  // One pass over the drives mounted now: the reports of the drives that went
  // away after their free space shrank. The first pass only records.
  std::vector<types::client_server::UsbCopyReport> pass(const std::vector<RemovableDrive>& drives,
                                                        std::uint64_t now);
  std::size_t tracked() const { return tracked_.size(); }

 private:
  struct Tracked {
    std::string label;
    std::uint64_t last_free_bytes = 0;
    std::uint64_t copied_bytes = 0;
    std::uint64_t first_seen = 0;
  };
  std::map<std::string, Tracked> tracked_;
  bool first_pass_done_ = false;
};

}  // namespace quorvanta::machine
