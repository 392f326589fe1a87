// When the release of the memory frames freed runs: the first frame starts the interval, a frame at
// least the interval after the last release releases once, however long the pause before it.

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "recording/capture/VernaloFreedMemoryRelease.hpp"
#include "support/common/ManualClockFixture.hpp"

namespace vernalo {
namespace {

using std::chrono::milliseconds;

TEST(FreedMemoryReleaseTest, ReleasesAtMostOncePerIntervalOfProcessedFrames) {
  struct Step {
    milliseconds before;  // clock advance before the frame
    int releases;         // releases after the frame
  };
  const std::vector<Step> steps{
      {milliseconds(0), 0},       // the first frame starts the interval
      {milliseconds(9'999), 0},   // just short of it
      {milliseconds(1), 1},       // 10 s after the first frame
      {milliseconds(0), 1},       // a frame at the same time
      {milliseconds(5'000), 1},   // 5 s after the release
      {milliseconds(60'000), 2},  // a long pause: one release, not one per missed interval
      {milliseconds(9'000), 2},   // counted from that release, not from the pause's start
      {milliseconds(1'000), 3},
  };
  testing::ScopedManualClock clock;
  int releases = 0;
  VernaloFreedMemoryRelease release([&releases] { ++releases; });
  for (std::size_t i = 0; i < steps.size(); ++i) {
    clock->advance(steps[i].before);
    release.noteFrameProcessed();
    EXPECT_EQ(releases, steps[i].releases) << "frame " << i;
  }
}

}  // namespace
}  // namespace vernalo
