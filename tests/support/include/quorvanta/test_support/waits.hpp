// How long the tests wait for what they expect. A wait ends as soon as its
// outcome shows: only a test that fails waits the whole limit.
#pragma once

#include <chrono>
#include <thread>

namespace quorvanta::test_support {

// The least any wait for an expected outcome is given. On a 2-core machine
// with other work running, the sanitizer builds run many times slower than on
// a quiet one (a login took over 20 s to reach the cafe, a looping video over
// 10 s to come round, a configuration save over 20 s to reach the disk, and
// four engine suites sharing two cores missed deadlines of 3 and 5 s); only a
// test that fails waits this long.
inline constexpr std::chrono::milliseconds kLeastWait{60'000};

// Polls until the condition holds, for at most `limit`; false if it never did.
template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = kLeastWait) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return condition();
}

}  // namespace quorvanta::test_support
