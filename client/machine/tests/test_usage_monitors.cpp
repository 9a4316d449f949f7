#include "quorvanta/machine/usage_monitors.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace quorvanta::machine {
namespace {

namespace cs = types::client_server;

std::string text(const cs::PrintJobReport& r) {
  return fmt::format("{} {} c{} bw{}", r.job_id, r.document, r.color_pages, r.bw_pages);
}

TEST(PrintJobs, FinishedJobsAreReportedWithTheirLargestPageCount) {
  PrintJobTracker tracker;
  const auto at = [](std::vector<QueueJob> jobs, PrintJobTracker& t, std::uint64_t now) {
    std::vector<std::string> out;
    for (const auto& r : t.pass(jobs, now)) out.push_back(text(r));
    return out;
  };
  using Texts = std::vector<std::string>;
  // Present at the first pass: tracked from then, not reported.
  EXPECT_EQ(at({{"office", "old.pdf", 1, 2, false}}, tracker, 100), Texts{});
  EXPECT_EQ(at({{"office", "old.pdf", 1, 5, false},
                {"office", "bw.pdf", 2, 1, false},
                {"office", "colour.pdf", 3, 0, true},
                {"lab", "empty.pdf", 2, 0, false}},
               tracker, 103),
            Texts{});
  // Pages only grow; colour once seen stays; the title is the last seen; of
  // two records of one job the later counts.
  EXPECT_EQ(at({{"office", "bw.pdf", 2, 3, false},
                {"office", "colour v2.pdf", 3, 4, false},
                {"office", "colour v2.pdf", 3, 2, false}},
               tracker, 106),
            (Texts{"office#1#100 old.pdf c0 bw5"}));
  EXPECT_EQ(at({}, tracker, 109), (Texts{"office#2#103 bw.pdf c0 bw3", "office#3#103 colour v2.pdf c2 bw0"}));
  EXPECT_EQ(tracker.tracked(), 0u);
}

TEST(UsbCopies, ShrinkingFreeSpaceIsReportedWhenTheDriveGoes) {
  CopyTracker tracker;
  EXPECT_TRUE(tracker.pass({{"uuid-1", "STICK", 100}}, 50).empty());
  EXPECT_TRUE(tracker.pass({{"uuid-1", "STICK", 50}, {"uuid-2", "UNUSED", 7}}, 55).empty());
  EXPECT_TRUE(tracker.pass({{"uuid-1", "RENAMED", 80}, {"uuid-2", "UNUSED", 7}}, 60).empty());
  const auto removed = tracker.pass({}, 65);  // uuid-2 copied nothing: no report
  ASSERT_EQ(removed.size(), 1u);
  EXPECT_EQ(removed[0].transfer_id, "uuid-1#50");
  EXPECT_EQ(removed[0].label, "RENAMED");
  EXPECT_EQ(removed[0].bytes, 50u);

  // Mounted again: tracked afresh with a new first-seen time; the sum saturates.
  EXPECT_TRUE(tracker.pass({{"uuid-1", "STICK", UINT64_MAX}}, 70).empty());
  EXPECT_TRUE(tracker.pass({{"uuid-1", "STICK", 0}}, 75).empty());
  EXPECT_TRUE(tracker.pass({{"uuid-1", "STICK", UINT64_MAX}}, 80).empty());
  EXPECT_TRUE(tracker.pass({{"uuid-1", "STICK", 0}}, 85).empty());
  const auto again = tracker.pass({}, 90);
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].transfer_id, "uuid-1#70");
  EXPECT_EQ(again[0].bytes, UINT64_MAX);
}

}  // namespace
}  // namespace quorvanta::machine
