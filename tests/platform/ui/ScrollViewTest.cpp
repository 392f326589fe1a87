// A pan scrolls a scroll view; lifting with speed lets the content glide, slow down on the display
// link of the manual clock and settle.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "platform/ui/controls/ScrollView.hpp"
#include "support/common/FixtureScreens.hpp"
#include "support/common/TouchTestSupport.hpp"

namespace vernalo::platform {
namespace {

using namespace std::chrono_literals;
using testing::TouchTest;

struct Swipe {
  const char* name;
  double startOffset;  // content offset before the finger goes down
  double step;         // points the finger moves up per frame (negative: down)
  int steps;
  std::chrono::milliseconds restBeforeLift;
  bool glides;
  // Where the content rests, as a range (the list's largest offset is 1487).
  double restLow;
  double restHigh;
};

class ScrollSwipeTest : public TouchTest, public ::testing::WithParamInterface<Swipe> {};

TEST_P(ScrollSwipeTest, ThePanMovesTheOffsetAndTheGlideSettlesOnTheClock) {
  const Swipe& swipe = GetParam();
  auto screen = vernalo::testing::makeListScreen();
  auto& list = *screen.list;
  list.setContentOffset({0, swipe.startOffset});
  ASSERT_EQ(list.maximumContentOffset().y, 1487);

  Point finger{195, 500};
  send(screen.window, TouchPhase::began, {finger});
  EXPECT_TRUE(list.isTracking());
  EXPECT_FALSE(list.isDragging());
  for (int i = 0; i < swipe.steps; ++i) {
    clock->advance(16ms);
    finger.y -= swipe.step;
    send(screen.window, TouchPhase::moved, {finger});
  }
  if (swipe.steps > 0) {
    EXPECT_TRUE(list.isDragging());
    const double dragged = std::clamp(swipe.startOffset + swipe.step * swipe.steps, 0.0, 1487.0);
    EXPECT_DOUBLE_EQ(list.contentOffset().y, dragged);
  }
  clock->advance(swipe.restBeforeLift);
  send(screen.window, TouchPhase::ended, {finger});
  EXPECT_FALSE(list.isTracking());
  EXPECT_FALSE(list.isDragging());
  EXPECT_EQ(list.isDecelerating(), swipe.glides);

  clock->advance(5s);
  EXPECT_FALSE(list.isDecelerating());
  const double rest = list.contentOffset().y;
  EXPECT_GE(rest, swipe.restLow);
  EXPECT_LE(rest, swipe.restHigh);
  EXPECT_EQ(list.contentOffset().x, 0);
  // Settled: more time moves nothing.
  clock->advance(1s);
  EXPECT_EQ(list.contentOffset().y, rest);
}

INSTANTIATE_TEST_SUITE_P(
    Swipes, ScrollSwipeTest,
    ::testing::Values(
        // 20 points a frame is 1250 points a second: it glides on about 600 points.
        Swipe{"Fling", 0, 20, 15, 0ms, true, 850, 950},
        // Fingers that rest before lifting leave no speed: the content stays where it was put.
        Swipe{"DragAndRest", 0, 20, 15, 200ms, false, 300, 300},
        // A fast fling stops at the end of the content.
        Swipe{"FlingToTheEnd", 0, 60, 15, 0ms, true, 1487, 1487},
        // Pulling down at the top: nowhere to go.
        Swipe{"PullAtTheTop", 0, -20, 15, 0ms, true, 0, 0},
        // A tap scrolls nothing.
        Swipe{"Tap", 120, 0, 0, 0ms, false, 120, 120}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TouchTest, AFingerCatchesAGlidingList) {
  auto screen = vernalo::testing::makeListScreen();
  auto& list = *screen.list;
  Point finger{195, 500};
  send(screen.window, TouchPhase::began, {finger});
  for (int i = 0; i < 10; ++i) {
    clock->advance(16ms);
    finger.y -= 25;
    send(screen.window, TouchPhase::moved, {finger});
  }
  send(screen.window, TouchPhase::ended, {finger});
  ASSERT_TRUE(list.isDecelerating());
  clock->advance(100ms);
  const double caught = list.contentOffset().y;
  EXPECT_GT(caught, 250);

  send(screen.window, TouchPhase::began, {{195, 400}});
  EXPECT_FALSE(list.isDecelerating());
  EXPECT_TRUE(list.isTracking());
  send(screen.window, TouchPhase::ended, {{195, 400}});
  clock->advance(1s);
  EXPECT_EQ(list.contentOffset().y, caught);
}

}  // namespace
}  // namespace vernalo::platform
