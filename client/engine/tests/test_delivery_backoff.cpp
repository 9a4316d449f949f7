#include "quorvanta/engine/delivery_backoff.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace quorvanta::engine {
namespace {

TEST(DeliveryBackoff, DelaysDoubleFromOneSecondUpToTheCapAndOnlyTheFirstFailureIsLogged) {
  DeliveryBackoff backoff;
  std::uint64_t now = 1000;
  EXPECT_TRUE(backoff.due(now));
  const std::vector<std::uint64_t> expected_delays{1, 2, 4, 8, 16, 32, 60, 60, 60};
  for (std::size_t i = 0; i < expected_delays.size(); ++i) {
    const bool log = backoff.record_failure(now);
    EXPECT_EQ(log, i == 0) << "failure " << i;
    EXPECT_EQ(backoff.retry_at(), now + expected_delays[i]) << "failure " << i;
    EXPECT_FALSE(backoff.due(now + expected_delays[i] - 1)) << "failure " << i;
    EXPECT_TRUE(backoff.due(now + expected_delays[i])) << "failure " << i;
    now += expected_delays[i];
  }
}

TEST(DeliveryBackoff, ADeliveryEndsTheStreakAndTheNextFailureIsLoggedAgain) {
  DeliveryBackoff backoff;
  EXPECT_TRUE(backoff.record_failure(10));
  EXPECT_FALSE(backoff.record_failure(11));
  backoff.record_success();
  EXPECT_TRUE(backoff.due(11));
  EXPECT_EQ(backoff.failures(), 0u);
  EXPECT_TRUE(backoff.record_failure(12));
  EXPECT_EQ(backoff.retry_at(), 13u);
}

TEST(DeliveryBackoff, ALongStreakNeitherOverflowsNorPassesTheCap) {
  DeliveryBackoff backoff({std::chrono::seconds(1), std::chrono::seconds(60)});
  for (int i = 0; i < 200; ++i) backoff.record_failure(500);
  EXPECT_EQ(backoff.retry_at(), 560u);
}

}  // namespace
}  // namespace quorvanta::engine
