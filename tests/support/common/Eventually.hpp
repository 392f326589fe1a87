#pragma once

// Waiting, in real time, for work that runs on real threads (a queue's thread, the test collection
// server, a delivery through several queues) to settle a condition.
//
//   ASSERT_TRUE(eventually([&] { return probe->completionCount() == 1; }));
//
// Never a stand-in for the SDK's own time bounds: those run on the manual clock, which a test
// advances. The limit only keeps a broken test from hanging the run; a passing test returns as soon
// as the condition holds.

#include <algorithm>
#include <chrono>
#include <thread>

namespace vernalo::testing {

inline constexpr std::chrono::milliseconds kEventuallyLimit{10'000};

// Polls `condition` (from the calling thread) until it holds or `limit` passes; returns whether it
// held. The pause between polls starts short and grows to a few milliseconds.
template <class Condition>
bool eventually(Condition&& condition, std::chrono::milliseconds limit = kEventuallyLimit) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point giveUp = Clock::now() + limit;
  std::chrono::microseconds pause{50};
  while (!condition()) {
    if (Clock::now() >= giveUp) return condition();
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::microseconds{5'000});
  }
  return true;
}

}  // namespace vernalo::testing
