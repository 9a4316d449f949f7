#include <gtest/gtest.h>

#include "quorvanta/platform/print_jobs.hpp"

namespace quorvanta::platform {
namespace {

// Against the machine's print server when one answers; the monitor's own
// rules are tested on fixtures with the machine library.
TEST(CupsPrintJobs, ListsJobsWithQueuesWhenAServerAnswers) {
  auto jobs = make_cups_print_job_lister()->list();
  if (!jobs) GTEST_SKIP() << "no CUPS server answers on this machine: " << jobs.error();
  for (const auto& job : *jobs) {
    EXPECT_GT(job.job_number, 0);
    EXPECT_FALSE(job.queue.empty());
  }
}

}  // namespace
}  // namespace quorvanta::platform
