#include "quorvanta/machine/usage_monitors.hpp"

#include <fmt/format.h>

#include <limits>

namespace quorvanta::machine {

namespace cs = types::client_server;

std::vector<cs::PrintJobReport> PrintJobTracker::pass(const std::vector<QueueJob>& jobs, std::uint64_t now) {
  std::map<std::string, QueueJob> current;
  for (const auto& job : jobs) current.insert_or_assign(fmt::format("{}#{}", job.queue, job.job_number), job);
  std::vector<cs::PrintJobReport> reports;
  if (first_pass_done_) {
    for (auto it = tracked_.begin(); it != tracked_.end();) {
      if (current.contains(it->first)) {
        ++it;
        continue;
      }
      const Tracked& done = it->second;
      if (done.job.pages != 0) {
        cs::PrintJobReport report;
        report.job_id = fmt::format("{}#{}#{}", done.job.queue, done.job.job_number, done.first_seen);
        report.document = done.job.document;
        (done.job.color ? report.color_pages : report.bw_pages) = done.job.pages;
        reports.push_back(std::move(report));
      }
      it = tracked_.erase(it);
    }
  }
  for (auto& [key, job] : current) {
    const auto it = tracked_.find(key);
    if (it == tracked_.end() || !first_pass_done_) {
      tracked_.insert_or_assign(key, Tracked{std::move(job), now});
      continue;
    }
    QueueJob& seen = it->second.job;
    seen.pages = std::max(seen.pages, job.pages);
    seen.document = std::move(job.document);
    seen.color = seen.color || job.color;
  }
  first_pass_done_ = true;
  return reports;
}

std::vector<cs::UsbCopyReport> CopyTracker::pass(const std::vector<RemovableDrive>& drives, std::uint64_t now) {
  std::map<std::string, RemovableDrive> current;
  for (const auto& drive : drives) current.insert_or_assign(drive.drive_id, drive);
  std::vector<cs::UsbCopyReport> reports;
  if (first_pass_done_) {
    for (auto it = tracked_.begin(); it != tracked_.end();) {
      if (current.contains(it->first)) {
        ++it;
        continue;
      }
      if (it->second.copied_bytes != 0) {
        reports.push_back(cs::UsbCopyReport{fmt::format("{}#{}", it->first, it->second.first_seen), it->second.label,
                                            it->second.copied_bytes});
      }
      it = tracked_.erase(it);
    }
  }
  for (auto& [id, drive] : current) {
    const auto it = tracked_.find(id);
    if (it == tracked_.end() || !first_pass_done_) {
      tracked_.insert_or_assign(id, Tracked{std::move(drive.label), drive.free_bytes, 0, now});
      continue;
    }
    Tracked& t = it->second;
    if (drive.free_bytes < t.last_free_bytes) {
      const std::uint64_t shrink = t.last_free_bytes - drive.free_bytes;
      const std::uint64_t room = std::numeric_limits<std::uint64_t>::max() - t.copied_bytes;
      t.copied_bytes += std::min(shrink, room);
    }
    t.last_free_bytes = drive.free_bytes;
    t.label = std::move(drive.label);
  }
  first_pass_done_ = true;
  return reports;
}

}  // namespace quorvanta::machine
